/*
 * Turns hexadecimal text into bytes through a 256-entry table built at compile time: DecodedHex
 * picks the buffer, decodehex checks and fills it.
 */
#include "telegram/hexbytes.h"

namespace {

// hexdigitvalue of every byte, looked up.
struct HexValues {
    signed char of[256];
};

constexpr HexValues makehexvalues()
{
    HexValues values = {};
    for (int byte = 0; byte < 256; ++byte)
        values.of[byte] = static_cast<signed char>(hexdigitvalue(static_cast<char>(byte)));
    return values;
}

constexpr HexValues hexvalues = makehexvalues();

}  // namespace

bool decodehex(std::string_view hex, char *bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // The cast keeps a byte above 0x7F from becoming a negative index where char is signed.
        const int high = hexvalues.of[static_cast<unsigned char>(hex[i])];
        const int low = hexvalues.of[static_cast<unsigned char>(hex[i + 1])];
        // A bad digit's -1 makes the OR negative; "4B" passes and gives 4 * 16 + 11 = 75.
        if ((high | low) < 0)
            return false;
        bytes[i / 2] = static_cast<char>(high * 16 + low);
    }
    return true;
}

DecodedHex::DecodedHex(std::string_view hex)
{
    const std::size_t size = hex.size() / 2;
    char *bytes = shortbytes;
    if (size > sizeof shortbytes) {
        longbytes.resize(static_cast<int>(size));
        bytes = longbytes.data();
    }
    isvalid = decodehex(hex, bytes);
    decoded = std::string_view(bytes, size);
}
