#pragma once

#include "decryption/frameopener.h"
#include "meterlink/MeterConnection.h"
#include "meterlink/metersource.h"
#include "meterlink/metertimings.h"
#include "meterlink/meterstream.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Reads whole telegram blocks from a meter connection or cable: the one read
// loop of the window's scans and of p1read. Captures still last at most
// about 1 second each (timings.capturems) and end early at ">", and now also
// as soon as a telegram is complete; a telegram cut by the end of a capture
// is completed from the next one, and only whole telegrams that qualify as
// telegram blocks come out. Encrypted frames in the stream are decrypted
// once keys are given (see FrameOpener); without keys they give nothing.
// The source must outlive the reader.
//
// The bytes go through a MeterStream: its own, or one the caller keeps
// over the connections of a meter (p1read --reconnect), which then also
// keeps the silence and the back-off. A source gives data bytes (a
// MeterConnection has taken the Telnet commands out), so the stream must
// not filter Telnet itself.
class TelegramReader {
public:
    explicit TelegramReader(MeterSource &source, const MeterTimings &timings = {});
    // Reads source through stream, which must outlive the reader; a
    // connection of stream begins now.
    TelegramReader(MeterSource &source, MeterStream &stream, const MeterTimings &timings = {});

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

    // Whether the stream's silence limit has passed without a whole
    // telegram or frame; the stream's connection is over then.
    bool silent();

    // Telegrams and frames dropped so far by this reader's stream.
    quint64 dropped() const { return droppedcount; }

private:
    // Reads one capture into the assembler: it ends when a telegram has
    // completed, after a ">", after the capture time, or when the peer has
    // closed.
    void readcapture();

    // Hands out the stream's events up to its first telegram or frame.
    QByteArray nextitem();

    MeterSource &connection;
    const int capturems;
    std::unique_ptr<MeterStream> ownstream;
    MeterStream &stream;
    quint64 droppedcount = 0;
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

// Now on the monotonic clock that the blocking readers give their streams,
// in milliseconds.
qint64 monotonicms();

// The wait before connecting again that stream asks for once its
// connection ended (ending it when it still runs); the events before it
// are dropped.
qint64 retrywait(MeterStream &stream);

// Reads until a whole telegram block comes into block, the peer closes,
// giveupms milliseconds pass (a negative number: no limit) or, between two
// captures, betweencaptures (when given) returns false.
TelegramWait waitfortelegram(TelegramReader &reader, qint64 giveupms, QByteArray &block,
                             const std::function<bool()> &betweencaptures = {});
