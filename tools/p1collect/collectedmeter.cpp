/*
 * Takes one meter from its link to its outputs: it opens and decodes what the reader delivers and
 * passes the result to MQTT, the web pages and the history store. The constructor makes one
 * reader, for the network or for a serial device, and start() sets it going. From then on
 * taketelegram() handles each item and lose() each broken link. Both ask publication what to send
 * and hand its diagnostics to publishdiagnostics().
 */
#include "tools/p1collect/collectedmeter.h"

#include "history/historywriter.h"
#include "telegram/fulltelegram.h"
#include "tools/p1collect/collectorpublisher.h"
#include "web/webcounters.h"

#include <QDateTime>

#include <string_view>

namespace {

// How long the diagnostics wait for a telegram's count alone.
constexpr qint64 diagnosticsperiodms = 60 * 1000;

} // namespace

CollectedMeter::CollectedMeter(const MeterConfig &config, const ReaderTiming &timing, SilenceWatch &watch,
                               StateWriter &writer, CollectorPublisher &mqtt, Log lines, QObject *parent)
    : QObject(parent),
      meter(config),
      publisher(mqtt),
      log(std::move(lines)),
      opener(config.keys),
      publication(config.topic, diagnosticsperiodms, writer),
      decoder(config.zone)
{
    publication.trackcosts({config.tariffdata, config.zone.timezone(), config.peakwarning});
    const auto telegrams = [this](const QByteArray &block) { taketelegram(block); };
    const auto losses = [this](const QString &reason, int retryms) { lose(reason, retryms); };
    // The configuration gives either a host or a serial device, so one of bridge and cable stays
    // null; start() and lose() tell the kind of link by that.
    if (config.serial.isEmpty()) {
        bridge = std::make_unique<MeterReader>(config.host, config.port, timing, watch, telegrams, losses, this);
    } else {
        cable = std::make_unique<SerialReader>(config.serial, config.serialformat, timing, watch, telegrams, losses,
                                               [this](const QString &text) { log(QStringLiteral("meter %1: %2").arg(meter.name, text)); }, this);
    }
}

// Takes the meter off the publisher and the web pages, so both must still exist at this point.
CollectedMeter::~CollectedMeter()
{
    publisher.remove(meter.topic);
    if (web)
        web->removemeter(meter.name);
}

// With null the meter skips its web calls from here on.
void CollectedMeter::showon(WebHub *hub)
{
    web = hub;
    if (web)
        web->addmeter(meter.name);
}

// Goes to publication only; the link and the counters carry on undisturbed.
void CollectedMeter::usetariff(std::shared_ptr<const Tariff> tariff)
{
    publication.usetariff(std::move(tariff));
}

void CollectedMeter::start()
{
    if (cable)
        cable->start();
    else
        bridge->start();
}

void CollectedMeter::keepin(HistoryWriter *store)
{
    if (!store) {
        publication.keepin(nullptr);
        return;
    }
    const QString name = meter.name;
    const MeterZone zone = meter.zone;
    // Name and zone are captured as copies, so the function does not reach back into this object.
    // The store is captured as a pointer and must outlive its use here, or be taken away first
    // with keepin(nullptr).
    publication.keepin([store, name, zone](const FullTelegram &telegram, qint64 receivedms) {
        store->take(telegram, name, std::int64_t(receivedms), zone);
        const HistoryWriter::Counters counters = store->counters();
        return MeterPublication::Kept{counters.dropped, counters.future};
    });
}

void CollectedMeter::taketelegram(const QByteArray &item)
{
    const OpenedItem opened = opener.open(item);
    if (!opened.warning.isEmpty())
        log(QStringLiteral("meter %1: %2").arg(meter.name, opened.warning));
    // block refers into opened, and the decoder below is given a view of the same bytes, so opened
    // has to stay alive until then.
    const QByteArray &block = opened.telegram;
    if (block.isEmpty()) {
        // A frame that could not be decrypted.
        publishdiagnostics(publication.framesfailed(1, momentnow()));
        return;
    }
    const FullTelegram telegram = decoder.decode(std::string_view(block.constData(), size_t(block.size())));
    if (!telegram.complete)
        ++incompletecount;
    // Earlier losses are told before this telegram is taken, so their diagnostics go out ahead of
    // its state.
    tellunfinished();
    const MeterPublication::Moment now = momentnow();
    const MeterPublication::Messages messages = publication.take(telegram, now);
    switch (messages.verdict) {
    // Nothing is sent for it here, not even diagnostics; a telegram with a bad checksum still gets
    // to them below.
    case MeterPublication::Verdict::unfinished: return;
    case MeterPublication::Verdict::badchecksum:
        ++badcount;
        log(QStringLiteral("meter %1: the telegram %2").arg(meter.name, badchecksumnote(telegram)));
        break;
    case MeterPublication::Verdict::published:
        // Discovery goes before the state, so that a receiver knows the meter when its first
        // values arrive.
        if (messages.discovery)
            publisher.setdiscovery(meter.topic, messages.discovery);
        publisher.publishstate(meter.topic, messages.state);
        if (web)
            web->telegram(meter.name, telegram, messages.state, now.wallms);
        ++publishedcount;
        break;
    }
    publishdiagnostics(messages.diagnostics);
}

// Losses still untold are reported first, while the link counts as up; the meter is then set
// offline before the diagnostics about the lost link go out.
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
    publication.forget();
    publishdiagnostics(publication.linklost(reason, momentnow()));
}

void CollectedMeter::publishdiagnostics(const QByteArray &payload)
{
    // An empty payload means that there is nothing to send now. The web counters are then left
    // alone too, so both show the same moment.
    if (payload.isEmpty())
        return;
    publisher.publishdiagnostics(meter.topic, payload);
    if (web) {
        web->counters(meter.name, webcounters(publication.diagnostics()));
    }
}

// Reports only what was added since the last call: with 3 told and 5 now, it logs and passes on 2.
// The difference is unsigned, so unfinished() must never go down.
void CollectedMeter::tellunfinished()
{
    const quint64 now = unfinished();
    if (now == unfinishedtold)
        return;
    log(QStringLiteral("meter %1: %2 telegram(s) dropped unfinished (cut short, too long or incomplete); not published")
            .arg(meter.name)
            .arg(now - unfinishedtold));
    const qint64 count = qint64(now - unfinishedtold);
    unfinishedtold = now;
    publishdiagnostics(publication.telegramsdropped(count, momentnow()));
}
