#include "telegram/utf8.h"

namespace {

// The length of the well-formed sequence that starts bytes, or 0 when none does.
std::size_t sequencesize(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return 1;
    std::size_t size = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        size = 2, code = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, code = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return size;
}

bool isascii(std::string_view bytes)
{
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

bool isutf8(std::string_view bytes)
{
    // Nearly every text a meter sends is ASCII: told in one pass without
    // decoding it character by character (the meter serial of the
    // benchmark's telegram: some 60 instructions instead of 230).
    if (isascii(bytes))
        return true;
    while (!bytes.empty()) {
        const std::size_t size = sequencesize(bytes);
        if (size == 0)
            return false;
        bytes.remove_prefix(size);
    }
    return true;
}

std::size_t firstcharactersize(std::string_view text)
{
    const std::size_t size = sequencesize(text);
    return size == 0 ? 1 : size;
}

std::size_t lastcharactersize(std::string_view text)
{
    for (std::size_t size = 2; size <= 4 && size <= text.size(); ++size) {
        const std::string_view tail = text.substr(text.size() - size);
        if (sequencesize(tail) == size)
            return size;
    }
    return 1;
}

QString utf8text(std::string_view bytes)
{
    // Nearly every text of a telegram is ASCII, which reads the same as
    // Latin-1 and takes the shorter way.
    if (isascii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
    // QString::fromUtf8 drops a leading byte-order mark; the text keeps it.
    constexpr std::string_view byteordermark = "\xEF\xBB\xBF";
    if (bytes.substr(0, byteordermark.size()) == byteordermark) {
        bytes.remove_prefix(byteordermark.size());
        return QChar(0xFEFF) + QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    }
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}
