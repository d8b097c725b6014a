/*
 * Encrypts a plaintext with AES-128-GCM and wraps the result in a frame, for tests to compare with
 * or to feed to a decoder. referenceframe() does all the work and returns an empty array when an
 * OpenSSL step fails; the key functions supply fixed values for it.
 */
#include "referenceframe.h"

#include <openssl/evp.h>

#include <QtEndian>

#include <memory>

namespace {

unsigned char *bytesof(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

const unsigned char *bytesof(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

}  // namespace

QByteArray referenceframe(const QByteArray &plaintext, const QByteArray &encryptionkey,
                          const QByteArray &authenticationkey, const QByteArray &systemtitle,
                          quint32 framecounter, char securitybyte)
{
    char counter[4];
    qToBigEndian(framecounter, counter);
    // The IV is the title followed by the counter, most significant byte first: 12 bytes for a
    // title of 8.
    const QByteArray iv = systemtitle + QByteArray(counter, 4);
    const QByteArray aad = securitybyte + authenticationkey;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray ciphertext(plaintext.size() + 16, '\0'), tag(16, '\0');
    int written = 0, finalwritten = 0;
    // The order matters: the cipher is chosen first so that the IV length can be set before the
    // key and IV go in, the AAD precedes the plaintext, and the tag exists only after the final
    // step.
    const bool encrypted = EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesof(encryptionkey), bytesof(iv)) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &written, bytesof(aad), aad.size()) == 1
        && EVP_EncryptUpdate(context.get(), bytesof(ciphertext), &written, bytesof(plaintext), plaintext.size()) == 1
        && EVP_EncryptFinal_ex(context.get(), bytesof(ciphertext) + written, &finalwritten) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    if (!encrypted)
        return QByteArray();
    ciphertext.resize(written + finalwritten);
    // Counts the security byte, the counter, the ciphertext and the cut tag. GCM keeps the
    // plaintext's size, so 100 bytes give 117, sent as 0x00 0x75. Two bytes hold at most 65535, so
    // a plaintext may have up to 65518.
    const int length = 1 + 4 + ciphertext.size() + 12;
    return "\xDB\x08" + systemtitle + '\x82' + char(length >> 8) + char(length & 0xFF) + securitybyte
        + QByteArray(counter, 4) + ciphertext + tag.left(12);
}

QByteArray testencryptionkey()
{
    return QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
}

QByteArray testauthenticationkey()
{
    return QByteArray::fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
}

QByteArray otherkey()
{
    return QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
}
