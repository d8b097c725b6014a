#include "telegram/crc16.h"

#include "telegram/hexbytes.h"

#include <array>

namespace {

// Slicing by sixteen: table k gives the CRC of a byte followed by k zero
// bytes, so sixteen bytes are folded into the CRC with sixteen independent
// lookups instead of a chain of sixteen.
constexpr int slices = 16;
using Tables = std::array<std::array<std::uint16_t, 256>, slices>;

constexpr Tables maketables()
{
    Tables tables = {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < slices; ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const unsigned previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

constexpr Tables tables = maketables();

unsigned byteat(const unsigned char *bytes, int at)
{
    return bytes[at];
}

}  // namespace

std::uint16_t crc16arc(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t size = text.size();
    unsigned crc = 0;
    while (size >= slices) {
        // The CRC so far meets the first two bytes of the block.
        const unsigned first = byteat(bytes, 0) ^ (crc & 0xFFu);
        const unsigned second = byteat(bytes, 1) ^ (crc >> 8);
        unsigned folded = tables[15][first] ^ tables[14][second];
        for (int at = 2; at < slices; ++at)
            folded ^= tables[slices - 1 - at][byteat(bytes, at)];
        crc = folded;
        bytes += slices;
        size -= slices;
    }
    for (; size > 0; --size, ++bytes)
        crc = (crc >> 8) ^ tables[0][(crc ^ *bytes) & 0xFFu];
    return static_cast<std::uint16_t>(crc);
}

bool readsentcrc(std::string_view digits, std::uint16_t &crc)
{
    if (digits.empty() || digits.size() > 4)
        return false;
    unsigned value = 0;
    for (const char c : digits) {
        const int digit = hexdigitvalue(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    crc = static_cast<std::uint16_t>(value);
    return true;
}

std::string crctext(std::uint16_t crc, bool lowercase)
{
    const char *const digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text(4, '0');
    for (int at = 3; at >= 0; --at, crc = static_cast<std::uint16_t>(crc >> 4))
        text[static_cast<std::size_t>(at)] = digits[crc & 0xFu];
    return text;
}
