#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

// The parts of an encrypted frame (DLMS general-glo-ciphering) as a meter
// sends it, found without any key:
//
//   offset 0      0xDB
//          1      0x08, the length of the system title
//          2..9   the system title (real meters begin it with the maker's
//                 three letters)
//          10     0x82: two length bytes follow
//          11..12 L, big-endian: 1 + 4 + the ciphertext's length + 12
//          13     the security byte (0x30, some meters 0x20)
//          14..17 the frame counter, big-endian
//          18..   the ciphertext, as long as the plaintext
//          last 12 the AES-GCM tag, cut to 96 bits
//
// The views point into the frame given, which must outlive them. Pure.
struct CipheredFrame {
    std::string_view systemtitle;  // 8 bytes
    unsigned char securitybyte = 0;
    quint32 framecounter = 0;
    std::string_view ciphertext;
    std::string_view tag;          // 12 bytes
};

constexpr std::size_t systemtitlebytes = 8;
constexpr std::size_t frametagbytes = 12;
// The GCM initialisation vector: the system title, then the frame counter.
constexpr std::size_t frameivbytes = systemtitlebytes + 4;

// The parts of frame; none when it is not one: a wrong fixed byte, or a
// length field that does not match its size.
std::optional<CipheredFrame> parsecipheredframe(std::string_view frame);

// The 12-byte initialisation vector of a frame, made without allocating.
using FrameIv = std::array<char, frameivbytes>;
FrameIv frameiv(std::string_view systemtitle, quint32 framecounter);

// A system title as people read it: its 8 characters when each is printable
// ASCII (as "SAG10010"), else its 16 hexadecimal digits.
QString systemtitletext(std::string_view systemtitle);

// The system title that text names: 8 printable ASCII characters, or 16
// hexadecimal digits. None when it is neither.
std::optional<QByteArray> parsesystemtitle(const QString &text);
