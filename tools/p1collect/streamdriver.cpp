/*
 * Joins a MeterStream, which decides what the bytes and the clock mean, to the event loop, which
 * supplies both. Bytes, losses and silence deadlines go into the stream, and deliver() then turns
 * the events it queued into callbacks. A retry event closes the device and starts the back-off
 * timer, whose timeout calls reopen.
 */
#include "tools/p1collect/streamdriver.h"

#include <QIODevice>

MeterStreamSettings readerstreamsettings(const ReaderTiming &timing, bool telnet)
{
    MeterStreamSettings settings;
    settings.telnet = telnet;
    settings.silencems = timing.silencems;
    settings.firstretryms = timing.backoffunitms;
    // Widened before multiplying, so that a large unit cannot overflow int; 1000 ms gives 60000.
    settings.longestretryms = std::int64_t(timing.backoffunitms) * 60;
    return settings;
}

StreamDriver::StreamDriver(const QString &metername, const MeterStreamSettings &settings, SilenceWatch &silencewatch,
                           TelegramTaker telegramtaker, LossTaker losstaker, std::function<void()> closer,
                           std::function<void()> reopen)
    : name(metername),
      stream(settings),
      watch(silencewatch),
      ontelegram(std::move(telegramtaker)),
      onlost(std::move(losstaker)),
      close(std::move(closer))
{
    retry.setSingleShot(true);
    QObject::connect(&retry, &QTimer::timeout, &retry, std::move(reopen));
}

StreamDriver::~StreamDriver()
{
    // The armed call captures this, so it must not outlive the driver.
    watch.disarm(this);
}

void StreamDriver::begin()
{
    stream.begin(watch.nowms());
    armsilence();
}

void StreamDriver::take(const QByteArray &bytes, QIODevice *answerto)
{
    stream.take(bytes, watch.nowms());
    if (stream.owesrefusals()) {
        // Bytes still unsent on the device are passed in to bound the answer. Without a device the
        // refusals are still taken from the stream, and then discarded.
        const QByteArray refusals = stream.takerefusals(answerto ? answerto->bytesToWrite() : 0);
        if (answerto && !refusals.isEmpty())
            answerto->write(refusals);
    }
    deliver();
}

void StreamDriver::lose(const QString &reason)
{
    // Closing a device can make it report a loss of its own, which must not end the stream a
    // second time.
    if (closingnow || !stream.running())
        return;
    stream.end();
    deliver(reason);
}

void StreamDriver::armsilence()
{
    // A telegram costs no new deadline: the watch is armed once per
    // silence limit at most, and then looks at when the last one came.
    const qint64 deadlinems = stream.deadlinems();
    if (deadlinems < 0)
        watch.disarm(this);
    else
        watch.arm(this, deadlinems, [this] { silenceended(); });
}

void StreamDriver::silenceended()
{
    // The watch removed this entry before calling, so a stream that still runs after the tick has
    // to be armed again.
    stream.tick(watch.nowms());
    if (stream.running())
        armsilence();
    deliver();
}

void StreamDriver::deliver(const QString &reason)
{
    QString why = reason;
    MeterStream::Event event;
    while (stream.next(event)) {
        switch (event.kind) {
        case MeterStream::EventKind::telegram:
        case MeterStream::EventKind::frame:
            ontelegram(event.bytes);
            break;
        case MeterStream::EventKind::dropped:
            droppedcount += quint64(event.count);
            break;
        case MeterStream::EventKind::silent:
            // Replaces the caller's reason, so a retry event later in the same queue reports the
            // silence.
            why = QStringLiteral("no telegram from %1 within %2 ms").arg(name).arg(event.count);
            break;
        case MeterStream::EventKind::retry:
            watch.disarm(this);
            closingnow = true;
            close();
            closingnow = false;
            // The back-off already runs when onlost is told of the loss.
            retry.start(int(event.count));
            onlost(why, int(event.count));
            break;
        }
    }
}
