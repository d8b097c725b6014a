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
    std::size_t hash = bytes.size();
    for (const char c : bytes)
        hash = hash * 31 + static_cast<unsigned char>(c);
    KeptText &slot = slots[(hash ^ hash >> 7) % slotcount];
    if (!slot.bytes.same(bytes)) {
        slot.text = make(bytes);
        slot.bytes.keep(bytes);
    }
    return slot.text;
}
