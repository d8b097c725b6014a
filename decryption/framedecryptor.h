#pragma once

#include "decryption/framekeys.h"
#include "decryption/gcmcipher.h"

#include <QByteArray>

#include <string_view>

// What decrypting one frame gave.
struct DecryptedFrame {
    enum class Outcome {
        telegram,              // the plaintext is a telegram
        notaframe,             // the bytes are not a frame
        authenticationfailed,  // the tag does not match: wrong authentication key or corrupted frame
        notatelegram,          // the plaintext does not begin with a "/" line: wrong key?
    };
    Outcome outcome = Outcome::notaframe;
    // For a telegram: the plaintext, ending in a line feed (CR LF added when
    // the frame ended it right after the CRC).
    QByteArray telegram;
    QByteArray systemtitle;  // 8 bytes, for all but notaframe
    quint32 framecounter = 0;
    bool authenticated = false;  // the tag was checked and matched
};

// Decrypts encrypted frames (see cipheredframe.h) with a meter's keys:
// AES-128-GCM, the IV the system title and frame counter, the additional
// authenticated data the security byte and the authentication key. With an
// authentication key the tag is checked and a frame that fails it gives no
// plaintext; without one, the frame is decrypted unchecked, and the
// telegram's own CRC is what is left to vouch for it. A plaintext that does
// not begin with a line of printable ASCII that begins with "/" is not a
// telegram; whether it is one whole and right is for the decoder and its
// CRC check.
//
// Decrypting a frame allocates nothing once the telegram of the frame before
// has been let go of: the plaintext's buffer and the system title are kept
// and shared with the result (so keeping a result is safe, it only makes
// the next frame take a new buffer).
class FrameDecryptor {
public:
    explicit FrameDecryptor(const FrameKeys &keys);

    DecryptedFrame decrypt(std::string_view frame);

private:
    // The system title as bytes: the one of the frame before when it is the same.
    const QByteArray &titleof(std::string_view systemtitle);
    // plaintext ready to take count bytes and a line end without allocating,
    // when it is no longer shared with a result.
    void makeroom(std::size_t count);

    GcmCipher cipher;
    QByteArray authenticationkey;
    QByteArray authenticateddata;  // the security byte's room, then the authentication key
    QByteArray title;
    QByteArray plaintext;
};
