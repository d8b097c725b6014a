#pragma once

#include "decryption/framekeys.h"
#include "decryption/gcmcipher.h"
#include "telegram/telegramassembler.h"

#include <QByteArray>

// Wraps telegrams into encrypted frames (see cipheredframe.h) as an
// encrypting meter sends them: security byte 0x30, AES-128-GCM with the
// meter's keys, the frame counter rising by one with every frame. Without an
// authentication key, the tag is made with one of 16 zero bytes (a reader
// without the key does not check it).
class FrameEncryptor {
public:
    // The longest telegram a frame holds: the frame stays within what a
    // reader's assembler keeps.
    static constexpr int maxtelegrambytes = int(TelegramAssembler::maxtelegrambytes
        - TelegramAssembler::frameheaderbytes - TelegramAssembler::frameminimumlength);

    // systemtitle: 8 bytes.
    FrameEncryptor(const FrameKeys &keys, const QByteArray &systemtitle, quint32 firstcounter);

    // The frame of telegram, with the next frame counter; empty when the
    // telegram is too long or OpenSSL refuses.
    QByteArray encrypt(const QByteArray &telegram);
    // The frame counter the next frame gets.
    quint32 nextcounter() const;

private:
    GcmCipher cipher;
    QByteArray authenticationkey;
    QByteArray title;
    quint32 counter;
};

// The system title of a simulated meter when none is given.
QByteArray defaultsystemtitle();
