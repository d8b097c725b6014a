#pragma once

#include "meterlink/meterstream.h"
#include "tools/p1collect/silencewatch.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <functional>

class QIODevice;

// How long a meter reader waits, injectable so that tests need not wait.
struct ReaderTiming {
    int silencems = 60 * 1000;  // no whole telegram this long: connect again
    int backoffunitms = 1000;   // one step of the back-off: 1, 2, 4 ... 60 units
};

// The stream settings of a reader with timing; telnet for a bridge.
MeterStreamSettings readerstreamsettings(const ReaderTiming &timing, bool telnet);

// Drives a MeterStream from the event loop, for a reader of a bridge or a
// cable: the reader hands in what its device read, and the driver hands
// each whole telegram or frame to ontelegram, counts the dropped, keeps the
// silence with the thread's SilenceWatch (which it must outlive) and, when
// the connection is over, calls close (the device must let go at once),
// then onlost with the reason and the wait, and reopen after the wait.
class StreamDriver {
public:
    using TelegramTaker = std::function<void(const QByteArray &telegram)>;
    // reason says what ended the connection; retryms is the wait before the
    // next attempt.
    using LossTaker = std::function<void(const QString &reason, int retryms)>;

    // name is the meter's address, for messages.
    StreamDriver(const QString &name, const MeterStreamSettings &settings, SilenceWatch &watch,
                 TelegramTaker ontelegram, LossTaker onlost, std::function<void()> close,
                 std::function<void()> reopen);
    ~StreamDriver();

    StreamDriver(const StreamDriver &) = delete;
    StreamDriver &operator=(const StreamDriver &) = delete;

    // A connection attempt begins (the silence counts from now).
    void begin();
    // The bytes so far make no telegram with those to come (see
    // MeterStream::cut).
    void cut() { stream.cut(); deliver(); }
    // Bytes the device read; refusals owed go back through answerto (the
    // Telnet bridge's socket) as far as their bound leaves room.
    void take(const QByteArray &bytes, QIODevice *answerto = nullptr);
    // The connection failed or ended because of reason; nothing when none
    // runs (a second report of one loss, or one while closing).
    void lose(const QString &reason);

    // Whether close is running: the device's signals then tell nothing new.
    bool closing() const { return closingnow; }
    // Telegrams and frames dropped so far, over every connection.
    quint64 dropped() const { return droppedcount; }

private:
    void armsilence();
    void silenceended();
    // Hands out the events that wait; reason is why a retry that comes
    // among them is due, unless a silence says otherwise.
    void deliver(const QString &reason = QString());

    const QString name;
    MeterStream stream;
    SilenceWatch &watch;
    TelegramTaker ontelegram;
    LossTaker onlost;
    std::function<void()> close;
    QTimer retry;  // the back-off before the next attempt: in the timer list only while it runs
    quint64 droppedcount = 0;
    bool closingnow = false;
};
