#pragma once

#include "decryption/framedecryptor.h"
#include "decryption/framekeys.h"
#include "decryption/warninglimiter.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// How a telegram came: the frame it was decrypted from.
struct FrameEncryption {
    QString systemtitle;  // as systemtitletext() shows it
    quint32 framecounter = 0;
    bool authenticated = false;
};

// What one item of the assembler gives to decode.
struct OpenedItem {
    // The telegram to decode; empty when there is none to show.
    QByteArray telegram;
    // For a telegram decrypted from a frame.
    std::optional<FrameEncryption> encryption;
    // A warning to pass on; empty when there is none (or it was given about
    // the same meter less than a minute ago).
    QString warning;
};

// Turns the items a TelegramAssembler gives into telegrams to decode, for
// every front end: a telegram passes as it is; a frame is decrypted with the
// meter's keys when there are keys (see FrameDecryptor). A frame that fails
// shows nothing, with a warning naming the meter's system title (and the
// frame counter where authentication failed); a frame with no keys to read
// it shows nothing either. Warnings about one meter's frames go out at most
// once a minute for each kind, never a flood.
class FrameOpener {
public:
    // keys: none when no key file was given.
    explicit FrameOpener(const std::optional<FrameKeys> &keys,
                         WarningLimiter::Clock clock = &std::chrono::steady_clock::now);
    ~FrameOpener();
    FrameOpener(const FrameOpener &) = delete;
    FrameOpener &operator=(const FrameOpener &) = delete;

    OpenedItem open(const QByteArray &item);

private:
    OpenedItem openframe(const QByteArray &frame);
    // warning, when one about subject may go out now.
    QString limited(const QByteArray &subject, const QString &warning);

    std::unique_ptr<FrameDecryptor> decryptor;  // null without keys
    WarningLimiter limiter;
};
