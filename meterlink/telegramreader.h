#pragma once

#include "decryption/frameopener.h"
#include "meterlink/MeterConnection.h"
#include "meterlink/metersource.h"
#include "meterlink/metertimings.h"
#include "telegram/telegramassembler.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Reads whole telegram blocks from a meter connection or cable: the one read
// loop of the window's scans and of p1read. Captures still last at most
// about 1 second each (timings.capturems) and end early at ">", and now also
// as soon as a telegram is complete; a telegram cut by the end of a capture
// is completed from the next one, and only whole telegrams that qualify as
// telegram blocks come out. Encrypted frames in the stream are decrypted
// once keys are given (see FrameOpener); without keys they give nothing.
// The source must outlive the reader.
class TelegramReader {
public:
    explicit TelegramReader(MeterSource &source, const MeterTimings &timings = {});

    // Decrypts the frames that come from now on with keys; what goes wrong
    // with them (at most once a minute for each meter) goes to warn. keys
    // none: frames give nothing but the warning.
    void usekeys(const std::optional<FrameKeys> &keys, std::function<void(const QString &)> warn);
    // How the block readtelegram() gave last came: the frame it was
    // decrypted from; none for a plain telegram.
    const std::optional<FrameEncryption> &lastencryption() const;
    // How many encrypted frames came that gave no telegram: no keys, a
    // wrong key, a failed authentication or a frame that is no telegram.
    qint64 framesfailed() const;

    // One pass's read: the oldest whole telegram block that waits; when none
    // waits, reads one capture and gives the oldest block that completed in
    // it. Empty when none did.
    QByteArray readtelegram();

    // Takes in what has arrived by now, without waiting, and keeps only the
    // newest of the whole telegrams that wait, for the next readtelegram.
    void skiptonewest();

    // Drops the whole telegrams that wait; a telegram still arriving stays.
    void dropwaiting();

    // True once the peer has closed the connection and no telegram block
    // waits: no readtelegram will ever give one again.
    bool ended() const;

private:
    // Reads one capture into the assembler: it ends when a telegram has
    // completed, after a ">", after the capture time, or when the peer has
    // closed.
    void readcapture();

    MeterSource &connection;
    const int capturems;
    TelegramAssembler assembler;
    std::unique_ptr<FrameOpener> opener = std::make_unique<FrameOpener>(std::nullopt);
    std::function<void(const QString &)> warnings;
    std::optional<FrameEncryption> encryption;
    qint64 failedframes = 0;
};

// How a wait for a telegram block ended.
enum class TelegramWait {
    telegram,    // a block came
    peerclosed,  // the bridge closed the connection first
    timedout,    // none came in time
    cancelled,   // the caller's check between captures said to stop
};

// Reads until a whole telegram block comes into block, the peer closes,
// giveupms milliseconds pass (a negative number: no limit) or, between two
// captures, betweencaptures (when given) returns false.
TelegramWait waitfortelegram(TelegramReader &reader, qint64 giveupms, QByteArray &block,
                             const std::function<bool()> &betweencaptures = {});
