#include "tools/p1collect/collectedmeter.h"

#include "history/historywriter.h"
#include "telegram/fulltelegram.h"
#include "tools/p1collect/collectorpublisher.h"
#include "tools/p1collect/statewriter.h"
#include "tools/p1read/hadiscovery.h"

#include <QDateTime>

#include <string_view>

namespace {

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString telegramtime(const FullTelegram &telegram)
{
    if (telegram.time.valid)
        return isotext(telegram.time);
    return telegram.time.raw.isEmpty() ? QStringLiteral("no time") : telegram.time.raw;
}

} // namespace

CollectedMeter::CollectedMeter(const MeterConfig &config, const ReaderTiming &timing, CollectorPublisher &mqtt,
                               Log lines, QObject *parent)
    : QObject(parent),
      meter(config),
      publisher(mqtt),
      log(std::move(lines)),
      opener(config.keys)
{
    const auto telegrams = [this](const QByteArray &block) { taketelegram(block); };
    const auto losses = [this](const QString &reason, int retryms) { lose(reason, retryms); };
    if (config.serial.isEmpty()) {
        bridge = std::make_unique<MeterReader>(config.host, config.port, timing, telegrams, losses, this);
    } else {
        cable = std::make_unique<SerialReader>(config.serial, config.serialformat, timing, telegrams, losses,
                                               [this](const QString &text) { log(QStringLiteral("meter %1: %2").arg(meter.name, text)); }, this);
    }
}

CollectedMeter::~CollectedMeter()
{
    publisher.setoffline(meter.topic);
}

void CollectedMeter::start()
{
    if (cable)
        cable->start();
    else
        bridge->start();
}

void CollectedMeter::taketelegram(const QByteArray &item)
{
    const OpenedItem opened = opener.open(item);
    if (!opened.warning.isEmpty())
        log(QStringLiteral("meter %1: %2").arg(meter.name, opened.warning));
    const QByteArray &block = opened.telegram;
    const FullTelegram telegram = decodetelegram(std::string_view(block.constData(), size_t(block.size())));
    if (!telegram.complete)
        ++incompletecount;
    tellunfinished();
    if (!telegram.complete)
        return;
    if (telegram.crc == CrcStatus::bad) {
        ++badcount;
        log(QStringLiteral("meter %1: the telegram at %2 has a bad checksum (%3 sent, %4 computed); not published")
                .arg(meter.name, telegramtime(telegram), hex4(telegram.crcsent), hex4(telegram.crccomputed)));
        return;
    }
    const qint64 receivedms = QDateTime::currentMSecsSinceEpoch();
    if (history)
        history->take(telegram, meter.name, QDateTime::fromMSecsSinceEpoch(receivedms));
    adddiscovery(telegram, meterid(telegram));
    // One writer for the thread's meters: those of one second share the
    // text of their "received".
    thread_local StateWriter writer;
    publisher.publishstate(meter.topic, writer.payload(telegram, receivedms));
    ++publishedcount;
}

void CollectedMeter::lose(const QString &reason, int retryms)
{
    tellunfinished();
    log(QStringLiteral("meter %1: %2; %3 again in %4 ms")
            .arg(meter.name, reason, cable ? QStringLiteral("opening") : QStringLiteral("connecting"))
            .arg(retryms));
    publisher.setoffline(meter.topic);
    // The publisher forgot the meter: its discovery goes again with the
    // next telegram.
    discovery.clear();
}

void CollectedMeter::adddiscovery(const FullTelegram &telegram, const QString &meterid)
{
    if (discovery.codeschanged(telegram) && discovery.add(discoverymessages(telegram, meterid, meter.topic)))
        publisher.setdiscovery(meter.topic, discovery.messages());
}

void CollectedMeter::tellunfinished()
{
    const quint64 now = unfinished();
    if (now == unfinishedtold)
        return;
    log(QStringLiteral("meter %1: %2 telegram(s) dropped unfinished (cut short, too long or incomplete); not published")
            .arg(meter.name)
            .arg(now - unfinishedtold));
    unfinishedtold = now;
}
