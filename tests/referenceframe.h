#pragma once

#include <QByteArray>

// The tests' own reference for encrypted frames, straight from OpenSSL's
// EVP calls: the frame of plaintext as a meter with these keys sends it
// (0xDB 0x08, title, 0x82, length, security byte, counter, AES-128-GCM
// ciphertext, the tag cut to 12 bytes; the AAD the security byte and the
// authentication key).
QByteArray referenceframe(const QByteArray &plaintext, const QByteArray &encryptionkey,
                          const QByteArray &authenticationkey, const QByteArray &systemtitle,
                          quint32 framecounter, char securitybyte = 0x30);

// Keys of a test meter and of another, as bytes and as a key file holds
// them.
QByteArray testencryptionkey();
QByteArray testauthenticationkey();
QByteArray otherkey();
