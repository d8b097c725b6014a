/*
 * Runs AES-128 through OpenSSL in three ways: GCM decryption with the tag checked, GCM encryption,
 * and plain counter mode for reading without a check. The constructor keys one context for each,
 * and a call then sets just the vector, which spares the key setup per frame. The contexts change
 * with each call, so one object must not be used by two threads at once. On failure the outputs
 * are cleared.
 */
#include "decryption/gcmcipher.h"

#include "decryption/cipheredframe.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

constexpr int keybytes = 16;
// GCM's counter mode begins the ciphertext at block counter 2; block 1 is
// for the tag.
constexpr char firstcounterblock[4] = {0, 0, 0, 2};

// Lets unique_ptr release a context through OpenSSL's own function, also on the early returns.
struct ContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char *bytesof(std::string_view bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

unsigned char *bytesof(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

// A context of cipher keyed with key, for encrypting or decrypting; null
// when OpenSSL refuses.
Context keyedcontext(const EVP_CIPHER *cipher, const QByteArray &key, bool encrypting)
{
    Context context(EVP_CIPHER_CTX_new());
    // A key of the wrong length is refused before OpenSSL reads 16 bytes from it. The null context
    // that results makes the later calls fail instead of crash.
    if (!context || key.size() != keybytes
        || EVP_CipherInit_ex(context.get(), cipher, nullptr, bytesof(std::string_view(key.constData(), keybytes)),
                             nullptr, encrypting ? 1 : 0) != 1)
        return nullptr;
    return context;
}

// Runs ciphertext (or plaintext) through context into out; false when
// OpenSSL refuses.
bool update(EVP_CIPHER_CTX *context, std::string_view in, QByteArray &out)
{
    // Output is as long as input in GCM and counter mode, so this size is exact and the written
    // count is checked against it.
    out.resize(int(in.size()));
    int written = 0;
    // Empty input is a success with an empty output, without a call to OpenSSL.
    if (in.empty())
        return true;
    return EVP_CipherUpdate(context, bytesof(out), &written, bytesof(in), int(in.size())) == 1
        && written == int(in.size());
}

bool addaad(EVP_CIPHER_CTX *context, std::string_view aad)
{
    int written = 0;
    // A null output pointer tells OpenSSL that these bytes are authenticated but not encrypted.
    // They must go in after the vector and before the text.
    return EVP_CipherUpdate(context, nullptr, &written, bytesof(aad), int(aad.size())) == 1;
}

bool setiv(EVP_CIPHER_CTX *context, std::string_view iv)
{
    // Null cipher and key keep what the context already has, and -1 keeps its direction. Twelve
    // bytes is GCM's default vector length, so no length needs setting.
    return iv.size() == frameivbytes && EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, bytesof(iv), -1) == 1;
}

}  // namespace

struct GcmCipher::Contexts {
    Context gcmdecrypt;
    Context gcmencrypt;
    Context ctr;
};

GcmCipher::GcmCipher(const QByteArray &key)
    : contexts(std::make_unique<Contexts>())
{
    contexts->gcmdecrypt = keyedcontext(EVP_aes_128_gcm(), key, false);
    contexts->gcmencrypt = keyedcontext(EVP_aes_128_gcm(), key, true);
    // Counter mode XORs the same key stream both ways, so a context set to encrypt also decrypts.
    contexts->ctr = keyedcontext(EVP_aes_128_ctr(), key, true);
}

GcmCipher::~GcmCipher() = default;

bool GcmCipher::decrypt(std::string_view iv, std::string_view aad, std::string_view ciphertext,
                        std::string_view tag, QByteArray &plaintext)
{
    EVP_CIPHER_CTX *context = contexts->gcmdecrypt.get();
    // The control call takes a pointer to non-const data, so the tag is copied out of the view,
    // and only when its size fits.
    char tagcopy[frametagbytes];
    if (tag.size() == frametagbytes)
        std::copy(tag.begin(), tag.end(), tagcopy);
    const bool decrypted = context && tag.size() == frametagbytes && setiv(context, iv)
        && addaad(context, aad) && update(context, ciphertext, plaintext)
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(frametagbytes), tagcopy) == 1;
    int written = 0;
    unsigned char none[16];
    // The tag is compared in this final step, after the plaintext has been written. A mismatch
    // therefore has to clear it below, so that unverified bytes do not reach the caller.
    if (decrypted && EVP_CipherFinal_ex(context, none, &written) == 1)
        return true;
    plaintext.clear();
    return false;
}

bool GcmCipher::decryptunchecked(std::string_view iv, std::string_view ciphertext, QByteArray &plaintext)
{
    EVP_CIPHER_CTX *context = contexts->ctr.get();
    // Counter mode takes a full 16-byte block: the 12-byte vector, then the block counter 00 00 00
    // 02. Starting at 1 would shift the key stream by one block and garble the text.
    char counterblock[16];
    std::copy_n(iv.begin(), std::min(iv.size(), frameivbytes), counterblock);
    std::copy(firstcounterblock, firstcounterblock + 4, counterblock + frameivbytes);
    if (context && iv.size() == frameivbytes
        && EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, reinterpret_cast<unsigned char *>(counterblock), -1) == 1
        && update(context, ciphertext, plaintext))
        return true;
    plaintext.clear();
    return false;
}

bool GcmCipher::encrypt(std::string_view iv, std::string_view aad, std::string_view plaintext,
                        QByteArray &ciphertext, QByteArray &tag)
{
    EVP_CIPHER_CTX *context = contexts->gcmencrypt.get();
    int written = 0;
    unsigned char none[16];
    // The tag gets its 12 bytes beforehand because OpenSSL writes straight into its buffer.
    tag = QByteArray(int(frametagbytes), '\0');
    // The order matters: the tag can be fetched only once the final step has completed it.
    if (context && setiv(context, iv) && addaad(context, aad)
        && update(context, plaintext, ciphertext) && EVP_CipherFinal_ex(context, none, &written) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(frametagbytes), tag.data()) == 1)
        return true;
    ciphertext.clear();
    tag.clear();
    return false;
}
