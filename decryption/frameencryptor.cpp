/*
 * Builds encrypted frames in the byte layout that parsecipheredframe() reads. Each call takes the
 * next counter value, encrypts the telegram under a vector made from title and counter, and joins
 * header, ciphertext and tag.
 */
#include "decryption/frameencryptor.h"

#include "decryption/cipheredframe.h"

#include <QtEndian>

namespace {

constexpr char securitybyte = 0x30;
constexpr int keybytes = 16;

std::string_view viewof(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

FrameEncryptor::FrameEncryptor(const FrameKeys &keys, const QByteArray &systemtitle, quint32 firstcounter)
    : cipher(keys.encryption)
    , authenticationkey(keys.authentication.isEmpty() ? QByteArray(keybytes, '\0') : keys.authentication)
    , title(systemtitle)
    , counter(firstcounter)
{
}

QByteArray FrameEncryptor::encrypt(const QByteArray &telegram)
{
    // Refused input returns before the counter is touched, so it uses up no counter value.
    if (telegram.size() > maxtelegrambytes || title.size() != int(systemtitlebytes))
        return QByteArray();
    // The counter moves on even when encryption then fails. GCM must not use a vector twice with
    // the same key, and title and key stay fixed here.
    const quint32 framecounter = counter++;
    const QByteArray aad = securitybyte + authenticationkey;
    QByteArray ciphertext, tag;
    const FrameIv iv = frameiv(viewof(title), framecounter);
    if (!cipher.encrypt(std::string_view(iv.data(), iv.size()), viewof(aad), viewof(telegram), ciphertext, tag))
        return QByteArray();
    // A telegram of 100 bytes gives 117, written below as 0x00 0x75, in a frame of 130 bytes.
    const int length = 1 + 4 + ciphertext.size() + int(frametagbytes);
    QByteArray frame;
    frame.reserve(13 + length);
    frame += "\xDB\x08" + title + '\x82' + char(length >> 8) + char(length & 0xFF) + securitybyte;
    char counterbytes[4];
    qToBigEndian(framecounter, counterbytes);
    frame.append(counterbytes, 4);
    frame += ciphertext + tag;
    return frame;
}

quint32 FrameEncryptor::nextcounter() const
{
    return counter;
}

QByteArray defaultsystemtitle()
{
    return QByteArrayLiteral("SAG10010");
}
