#include "tools/p1collect/collectedmeter.h"

#include "history/historywriter.h"
#include "telegram/fulltelegram.h"
#include "tools/p1collect/collectorpublisher.h"
#include "tools/p1collect/statewriter.h"
#include "tools/p1read/hadiscovery.h"
#include "web/webhub.h"

#include <QDateTime>

#include <string_view>

namespace {

// How long the diagnostics wait for a telegram's count alone.
constexpr qint64 diagnosticsperiodms = 60 * 1000;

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

CollectedMeter::CollectedMeter(const MeterConfig &config, const ReaderTiming &timing, SilenceWatch &watch,
                               CollectorPublisher &mqtt, Log lines, QObject *parent)
    : QObject(parent),
      meter(config),
      publisher(mqtt),
      log(std::move(lines)),
      opener(config.keys)
{
    const auto telegrams = [this](const QByteArray &block) { taketelegram(block); };
    const auto losses = [this](const QString &reason, int retryms) { lose(reason, retryms); };
    if (config.serial.isEmpty()) {
        bridge = std::make_unique<MeterReader>(config.host, config.port, timing, watch, telegrams, losses, this);
    } else {
        cable = std::make_unique<SerialReader>(config.serial, config.serialformat, timing, watch, telegrams, losses,
                                               [this](const QString &text) { log(QStringLiteral("meter %1: %2").arg(meter.name, text)); }, this);
    }
}

CollectedMeter::~CollectedMeter()
{
    publisher.remove(meter.topic);
    if (web)
        web->removemeter(meter.name);
}

void CollectedMeter::showon(WebHub *hub)
{
    web = hub;
    if (web)
        web->addmeter(meter.name);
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
    if (block.isEmpty()) {
        // A frame that could not be decrypted.
        ++diagnostics.decryptionfailures;
        publishdiagnostics();
        return;
    }
    const FullTelegram telegram = decodetelegram(std::string_view(block.constData(), size_t(block.size())));
    if (!telegram.complete)
        ++incompletecount;
    tellunfinished();
    if (!telegram.complete)
        return;
    ++diagnostics.telegrams;
    if (telegram.crc == CrcStatus::bad) {
        ++badcount;
        ++diagnostics.checksumfailures;
        log(QStringLiteral("meter %1: the telegram at %2 has a bad checksum (%3 sent, %4 computed); not published")
                .arg(meter.name, telegramtime(telegram), hex4(telegram.crcsent), hex4(telegram.crccomputed)));
        publishdiagnostics();
        return;
    }
    const qint64 receivedms = QDateTime::currentMSecsSinceEpoch();
    if (history) {
        history->take(telegram, meter.name, QDateTime::fromMSecsSinceEpoch(receivedms));
        diagnostics.storedropped = qint64(history->counters().dropped);
    }
    adddiscovery(telegram, meterid(telegram));
    // One writer for the thread's meters: those of one second share the
    // text of their "received".
    thread_local StateWriter writer;
    const QByteArray state = writer.payload(telegram, receivedms);
    publisher.publishstate(meter.topic, state);
    if (web)
        web->telegram(meter.name, telegram, state, receivedms);
    ++publishedcount;
    publishdiagnosticsdue(receivedms);
}

void CollectedMeter::lose(const QString &reason, int retryms)
{
    tellunfinished();
    log(QStringLiteral("meter %1: %2; %3 again in %4 ms")
            .arg(meter.name, reason, cable ? QStringLiteral("opening") : QStringLiteral("connecting"))
            .arg(retryms));
    publisher.setoffline(meter.topic);
    if (web)
        web->offline(meter.name, reason, QDateTime::currentMSecsSinceEpoch());
    // The publisher forgot the meter: its discovery goes again with the
    // next telegram.
    discovery.clear();
    ++diagnostics.reconnects;
    diagnostics.lasterror = reason;
    diagnostics.lasterrortime = QDateTime::currentDateTime();
    publishdiagnostics();
}

void CollectedMeter::adddiscovery(const FullTelegram &telegram, const QString &meterid)
{
    if (!discovery.codeschanged(telegram))
        return;
    // The meter and the publisher share the sensors, and the messages are
    // made when sent: a thousand meters hold no payloads of them.
    if (discovery.add(telegram, meterid, meter.topic))
        publisher.setdiscovery(meter.topic, discovery.sensors());
}

void CollectedMeter::publishdiagnostics()
{
    diagnosticssentms = QDateTime::currentMSecsSinceEpoch();
    publisher.publishdiagnostics(meter.topic, diagnosticspayload(diagnostics));
    if (web)
        web->counters(meter.name, {diagnostics.checksumfailures, diagnostics.decryptionfailures,
                                   diagnostics.reconnects, diagnostics.storedropped});
}

void CollectedMeter::publishdiagnosticsdue(qint64 nowms)
{
    if (diagnosticssentms < 0 || nowms - diagnosticssentms >= diagnosticsperiodms)
        publishdiagnostics();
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
