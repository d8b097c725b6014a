#pragma once

#include <QByteArray>

#include <memory>
#include <string_view>

// AES-128-GCM with one key, through OpenSSL's EVP interface, as encrypted
// meter frames use it: a 12-byte initialisation vector and a tag cut to 12
// bytes. The key schedule and the contexts are made once; each operation
// only sets the IV, and writes into the outputs given, which allocate
// nothing when they are unshared and hold room enough. An operation that
// OpenSSL refuses returns false and leaves its outputs empty. iv: 12 bytes.
class GcmCipher {
public:
    // key: 16 bytes.
    explicit GcmCipher(const QByteArray &key);
    ~GcmCipher();
    GcmCipher(const GcmCipher &) = delete;
    GcmCipher &operator=(const GcmCipher &) = delete;

    // Decrypts ciphertext and checks tag over aad and the ciphertext:
    // false when the tag does not match.
    bool decrypt(std::string_view iv, std::string_view aad, std::string_view ciphertext, std::string_view tag,
                 QByteArray &plaintext);
    // Decrypts ciphertext without the tag: GCM's counter mode alone
    // (AES-128-CTR from the IV followed by the block counter 2).
    bool decryptunchecked(std::string_view iv, std::string_view ciphertext, QByteArray &plaintext);
    // Encrypts plaintext and makes its 12-byte tag over aad and the
    // ciphertext.
    bool encrypt(std::string_view iv, std::string_view aad, std::string_view plaintext, QByteArray &ciphertext,
                 QByteArray &tag);

private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts;
};
