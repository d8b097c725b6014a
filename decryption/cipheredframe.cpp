/*
 * Takes an encrypted frame apart by fixed offsets and converts system titles between bytes and
 * text. The parser checks the fixed bytes and the length field before it cuts the frame into
 * views, so no cut can run past the end. The initialisation vector is built from two of those
 * parts, the title and the frame counter.
 */
#include "decryption/cipheredframe.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr std::size_t headerbytes = 13;
constexpr std::size_t securityat = 13;
constexpr std::size_t counterat = 14;
constexpr std::size_t ciphertextat = 18;

bool printable(char byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

bool hexdigit(char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

}  // namespace

std::optional<CipheredFrame> parsecipheredframe(std::string_view frame)
{
    // The shortest frame accepted has 18 + 12 = 30 bytes, which leaves an empty ciphertext. The
    // check comes first because the reads below index without bounds checks.
    if (frame.size() < ciphertextat + frametagbytes)
        return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(frame[at]); };
    const std::size_t length = std::size_t(byte(11)) << 8 | byte(12);
    // With 100 bytes of ciphertext the length field holds 1 + 4 + 100 + 12 = 117, and the frame
    // must have 13 + 117 = 130 bytes; trailing bytes are refused too.
    if (byte(0) != 0xDB || byte(1) != systemtitlebytes || byte(10) != 0x82 || frame.size() != headerbytes + length)
        return std::nullopt;
    CipheredFrame parts;
    parts.systemtitle = frame.substr(2, systemtitlebytes);
    parts.securitybyte = byte(securityat);
    parts.framecounter = qFromBigEndian<quint32>(frame.data() + counterat);
    parts.ciphertext = frame.substr(ciphertextat, frame.size() - ciphertextat - frametagbytes);
    parts.tag = frame.substr(frame.size() - frametagbytes);
    return parts;
}

FrameIv frameiv(std::string_view systemtitle, quint32 framecounter)
{
    FrameIv iv{};
    // A longer title is cut and a shorter one leaves zeros, so the counter starts at byte 8 either
    // way.
    std::copy_n(systemtitle.begin(), std::min(systemtitle.size(), systemtitlebytes), iv.begin());
    qToBigEndian(framecounter, iv.data() + systemtitlebytes);
    return iv;
}

QString systemtitletext(std::string_view systemtitle)
{
    const QByteArray title(systemtitle.data(), int(systemtitle.size()));
    for (const char byte : title) {
        if (!printable(byte))
            return QString::fromLatin1(title.toHex().toUpper());
    }
    return QString::fromLatin1(title);
}

std::optional<QByteArray> parsesystemtitle(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    // toLatin1() replaces characters it cannot hold, and the replacement could pass as printable;
    // comparing the round trip refuses such text.
    if (QString::fromLatin1(latin) != text)
        return std::nullopt;
    // The two forms differ in length, so 8 hexadecimal digits such as "12345678" are taken as
    // characters.
    if (latin.size() == int(systemtitlebytes) && std::all_of(latin.begin(), latin.end(), printable))
        return latin;
    if (latin.size() == int(2 * systemtitlebytes) && std::all_of(latin.begin(), latin.end(), hexdigit))
        return QByteArray::fromHex(latin);
    return std::nullopt;
}
