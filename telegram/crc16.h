#pragma once

#include <cstdint>
#include <string_view>

// The CRC16/ARC of bytes, the checksum a DSMR telegram carries over its text
// from "/" through "!": polynomial 0x8005 taken bit-reflected (0xA001),
// initial value 0, no final XOR. "123456789" gives 0xBB3D, no bytes give 0.
// Reads each byte once, sixteen at a time through tables; any length works.
std::uint16_t crc16arc(std::string_view bytes);
