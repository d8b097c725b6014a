/*
 * Turns one encrypted frame into a telegram or an outcome that says why there is none. The frame
 * is parsed, its vector built and its ciphertext decrypted, with the tag checked when an
 * authentication key is held. What comes out must then begin like a telegram before it is handed
 * on. The title, plaintext and authenticated data buffers are members reused from frame to frame,
 * so calls on one object must not overlap.
 */
#include "decryption/framedecryptor.h"

#include "decryption/cipheredframe.h"

namespace {

// Whether plaintext begins as a telegram does: a "/" line of printable
// ASCII. A wrong key gives a "/" first once in 256 frames; this line makes
// that far rarer.
bool beginsastelegram(const QByteArray &plaintext)
{
    if (!plaintext.startsWith('/'))
        return false;
    for (const char byte : plaintext) {
        // The first line feed settles it, so later bytes are not looked at; text without a line
        // feed falls through to false.
        if (byte == '\n')
            return true;
        if ((byte < 0x20 || byte > 0x7E) && byte != '\r')
            return false;
    }
    return false;
}

}  // namespace

// The leading zero byte only holds the place of the security byte, which decrypt() writes for each
// frame. Without an authentication key the array stays empty and is not used.
FrameDecryptor::FrameDecryptor(const FrameKeys &keys)
    : cipher(keys.encryption)
    , authenticationkey(keys.authentication)
    , authenticateddata(keys.authentication.isEmpty() ? QByteArray() : '\0' + keys.authentication)
{
}

const QByteArray &FrameDecryptor::titleof(std::string_view systemtitle)
{
    if (std::string_view(title.constData(), std::size_t(title.size())) != systemtitle)
        title = QByteArray(systemtitle.data(), int(systemtitle.size()));
    return title;
}

void FrameDecryptor::makeroom(std::size_t count)
{
    // Writing to a buffer a result still holds would copy it first.
    if (!plaintext.isDetached())
        plaintext = QByteArray();
    // The two extra bytes are for the CR LF that decrypt() may append.
    plaintext.reserve(int(count) + 2);
}

DecryptedFrame FrameDecryptor::decrypt(std::string_view frame)
{
    DecryptedFrame decrypted;
    const std::optional<CipheredFrame> parts = parsecipheredframe(frame);
    if (!parts)
        return decrypted;
    // Title and counter are filled in before decryption, so a failed outcome still carries them
    // for a warning.
    decrypted.systemtitle = titleof(parts->systemtitle);
    decrypted.framecounter = parts->framecounter;
    const FrameIv ivbytes = frameiv(parts->systemtitle, parts->framecounter);
    const std::string_view iv(ivbytes.data(), ivbytes.size());
    makeroom(parts->ciphertext.size());
    if (!authenticationkey.isEmpty()) {
        // The security byte comes from the frame and may differ between frames, while the key
        // after it stays put.
        authenticateddata[0] = char(parts->securitybyte);
        if (!cipher.decrypt(iv, std::string_view(authenticateddata.constData(), std::size_t(authenticateddata.size())),
                            parts->ciphertext, parts->tag, plaintext)) {
            decrypted.outcome = DecryptedFrame::Outcome::authenticationfailed;
            return decrypted;
        }
        decrypted.authenticated = true;
    } else if (!cipher.decryptunchecked(iv, parts->ciphertext, plaintext)) {
        decrypted.outcome = DecryptedFrame::Outcome::notatelegram;
        return decrypted;
    }
    if (!beginsastelegram(plaintext)) {
        decrypted.outcome = DecryptedFrame::Outcome::notatelegram;
        return decrypted;
    }
    // This has to follow the decryption, since the tag covers the ciphertext without the added
    // line end.
    if (!plaintext.endsWith('\n'))
        plaintext += "\r\n";
    // The assignment shares the buffer. While the caller keeps the telegram, makeroom() gives the
    // next frame a new one.
    decrypted.telegram = plaintext;
    decrypted.outcome = DecryptedFrame::Outcome::telegram;
    return decrypted;
}
