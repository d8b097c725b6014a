/*
 * Turns the bytes of a MeterSource into telegram blocks. readcapture() feeds arrivals to the
 * stream, nextitem() takes finished items back out, and readtelegram() opens them until one
 * qualifies as a block; waitfortelegram() repeats that. Each time handed to the stream comes from
 * monotonicms(), so a stream kept over several readers sees one clock.
 */
#include "meterlink/telegramreader.h"

#include "telegram/telegramblock.h"

#include <QDeadlineTimer>

namespace {

// A stream of data bytes that never goes silent.
MeterStreamSettings plainstream()
{
    MeterStreamSettings settings;
    settings.telnet = false;
    settings.silencems = -1;
    return settings;
}

} // namespace

qint64 monotonicms()
{
    return QDeadlineTimer::current().deadline();
}

qint64 retrywait(MeterStream &stream)
{
    stream.end();
    MeterStream::Event event;
    while (stream.next(event)) {
        if (event.kind == MeterStream::EventKind::retry)
            return event.count;
    }
    // Reached when the ended stream holds no retry event, for example because an earlier call
    // already took it.
    return stream.settings().firstretryms;
}

TelegramReader::TelegramReader(MeterSource &source, const MeterTimings &timings)
    : connection(source),
      capturems(timings.capturems),
      ownstream(std::make_unique<MeterStream>(plainstream())),
      stream(*ownstream)
{
    stream.begin(monotonicms());
}

TelegramReader::TelegramReader(MeterSource &source, MeterStream &meterstream, const MeterTimings &timings)
    : connection(source), capturems(timings.capturems), stream(meterstream)
{
    stream.begin(monotonicms());
}

QByteArray TelegramReader::nextitem()
{
    MeterStream::Event event;
    while (stream.next(event)) {
        if (event.kind == MeterStream::EventKind::dropped)
            droppedcount += quint64(event.count);
        if (event.kind == MeterStream::EventKind::telegram || event.kind == MeterStream::EventKind::frame)
            return std::move(event.bytes);
    }
    return QByteArray();
}

QByteArray TelegramReader::readtelegram()
{
    if (stream.itemswaiting() == 0)
        readcapture();
    // An item that cannot be opened or is no block is passed over, so a good telegram behind it
    // still comes out in this call.
    while (stream.itemswaiting() > 0) {
        const QByteArray item = nextitem();
        OpenedItem opened = opener->open(item);
        if (opened.telegram.isEmpty() && TelegramAssembler::isframe(item))
            ++failedframes;
        if (!opened.warning.isEmpty() && warnings)
            warnings(opened.warning);
        if (istelegramblock(opened.telegram)) {
            encryption = std::move(opened.encryption);
            return std::move(opened.telegram);
        }
    }
    return QByteArray();
}

void TelegramReader::usekeys(const std::optional<FrameKeys> &keys, std::function<void(const QString &)> warn)
{
    // Items are opened only when readtelegram() takes them, so frames already waiting in the
    // stream meet the new keys too.
    opener = std::make_unique<FrameOpener>(keys);
    warnings = std::move(warn);
}

const std::optional<FrameEncryption> &TelegramReader::lastencryption() const
{
    return encryption;
}

qint64 TelegramReader::framesfailed() const
{
    return failedframes;
}

void TelegramReader::skiptonewest()
{
    stream.take(connection.readwaiting(), monotonicms());
    stream.dropwaiting(false);
}

void TelegramReader::dropwaiting()
{
    stream.dropwaiting(true);
}

bool TelegramReader::ended() const
{
    return connection.peerclosed() && stream.itemswaiting() == 0;
}

bool TelegramReader::silent()
{
    if (!stream.running())
        return true;
    // take() runs only when bytes come, so without this tick a quiet line would never reach the
    // limit.
    stream.tick(monotonicms());
    return !stream.running();
}

void TelegramReader::readcapture()
{
    // One deadline covers the whole capture, so trickling bytes do not extend it: with 1000 ms, an
    // arrival at 900 ms leaves 100 ms for the next.
    const QDeadlineTimer window(capturems);
    for (;;) {
        const QByteArray arrival = connection.readarrival(window);
        if (arrival.isEmpty())
            return;
        stream.take(arrival, monotonicms());
        if (stream.itemswaiting() > 0 || arrival.endsWith('>'))
            return;
    }
}

TelegramWait waitfortelegram(TelegramReader &reader, qint64 giveupms, QByteArray &block,
                             const std::function<bool()> &betweencaptures)
{
    // The limit is checked only after a read, so 0 still reads one capture, and 2500 with captures
    // of 1000 ms can end near 3000.
    const QDeadlineTimer giveup(giveupms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(giveupms));
    for (;;) {
        block = reader.readtelegram();
        if (!block.isEmpty())
            return TelegramWait::telegram;
        if (reader.ended())
            return TelegramWait::peerclosed;
        if (giveup.hasExpired())
            return TelegramWait::timedout;
        if (betweencaptures && !betweencaptures())
            return TelegramWait::cancelled;
    }
}
