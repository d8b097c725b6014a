#include "meterlink/telegramreader.h"

#include "telegram/telegramblock.h"

#include <QDeadlineTimer>

TelegramReader::TelegramReader(MeterSource &source, const MeterTimings &timings)
    : connection(source), capturems(timings.capturems)
{
}

QByteArray TelegramReader::readtelegram()
{
    if (assembler.waiting() == 0)
        readcapture();
    while (assembler.waiting() > 0) {
        const QByteArray item = assembler.takeoldest();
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
    assembler.feed(connection.readwaiting());
    assembler.keepnewest();
}

void TelegramReader::dropwaiting()
{
    assembler.dropwaiting();
}

bool TelegramReader::ended() const
{
    return connection.peerclosed() && assembler.waiting() == 0;
}

void TelegramReader::readcapture()
{
    const QDeadlineTimer window(capturems);
    for (;;) {
        const QByteArray arrival = connection.readarrival(window);
        if (arrival.isEmpty() || assembler.feed(arrival) > 0 || arrival.endsWith('>'))
            return;
    }
}

TelegramWait waitfortelegram(TelegramReader &reader, qint64 giveupms, QByteArray &block,
                             const std::function<bool()> &betweencaptures)
{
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
