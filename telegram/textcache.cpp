#include "telegram/textcache.h"

#include <cstring>

bool KeptBytes::same(std::string_view bytes) const
{
    return held && bytes.size() == size && (size == 0 || std::memcmp(kept, bytes.data(), size) == 0);
}

void KeptBytes::keep(std::string_view bytes)
{
    held = bytes.size() <= keptbytesmost;
    if (!held)
        return;
    size = static_cast<std::uint8_t>(bytes.size());
    if (size != 0)
        std::memcpy(kept, bytes.data(), size);
}

QString TextCache::text(std::string_view bytes)
{
    if (bytes.size() > keptbytesmost)
        return make(bytes);
    // The slot by the size, the middle byte and the last two: texts of one
    // kind in a telegram (times, identifiers) differ there. Hashing every
    // byte took 2.6 thousand instructions more a full decode of the
    // benchmark's DSMR 5.0 telegram; so, it takes 29.8 instead of 33.0
    // thousand and 6 allocations instead of 10 (callgrind).
    std::size_t hash = bytes.size();
    const auto byteat = [bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (!bytes.empty())
        hash = (hash * 31 + byteat(bytes.size() - 1)) * 31 + byteat(bytes.size() / 2);
    if (bytes.size() > 1)
        hash = hash * 31 + byteat(bytes.size() - 2);
    KeptText &slot = kept[(hash ^ hash >> 5) % slotcount];
    if (!slot.bytes.same(bytes)) {
        slot.text = make(bytes);
        slot.bytes.keep(bytes);
    }
    return slot.text;
}
