#include "telegram/crc16.h"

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
