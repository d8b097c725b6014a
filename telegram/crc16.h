#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The CRC16/ARC of bytes, the checksum a DSMR telegram carries over its text
// from "/" through "!": polynomial 0x8005 taken bit-reflected (0xA001),
// initial value 0, no final XOR. "123456789" gives 0xBB3D, no bytes give 0.
// Reads each byte once, sixteen at a time through tables; any length works.
std::uint16_t crc16arc(std::string_view bytes);

// Reads the CRC a telegram sends after its "!": 1 to 4 hexadecimal digits,
// either case. False, crc unchanged, for anything else.
bool readsentcrc(std::string_view digits, std::uint16_t &crc);

// crc as the four hexadecimal digits a telegram writes after its "!", in
// upper case, or in lower case when lowercase.
std::string crctext(std::uint16_t crc, bool lowercase = false);
