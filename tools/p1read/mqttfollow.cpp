#include "tools/p1read/mqttfollow.h"

#include "history/historywriter.h"
#include "meterlink/telegramreader.h"
#include "publish/meterpublication.h"
#include "publish/statewriter.h"
#include "telegram/fulltelegram.h"
#include "tools/exitcodes.h"
#include "tools/p1read/livelink.h"
#include "tools/p1read/mqttpublisher.h"
#include "tools/stopsignals.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <mutex>
#include <string_view>

namespace {

// Lines to standard error, whole, from any thread.
class LineLog {
public:
    explicit LineLog(QTextStream &stream) : err(stream) {}

    void write(const QString &line)
    {
        const std::lock_guard<std::mutex> guard(lock);
        err << line << '\n';
        err.flush();
    }

private:
    std::mutex lock;
    QTextStream &err;
};

// The broker settings that mqtt asks for, the password read; false with a
// reason in error when a file cannot be read.
bool brokersettings(const MqttOptions &mqtt, BrokerSettings &settings, QString &error)
{
    settings.brokers = {BrokerAddress{mqtt.host, mqttport(mqtt)}};
    settings.user = mqtt.user;
    settings.tls = mqtt.tls;
    settings.cafile = mqtt.cafile;
    QFile cafile(mqtt.cafile);
    if (!mqtt.cafile.isEmpty() && !cafile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the CA file '%1': %2").arg(mqtt.cafile, cafile.errorString());
        return false;
    }
    return readmqttpassword(mqtt, settings.password, settings.passwordgiven, error);
}

// Turns the telegrams of one meter into what the publisher sends, through
// the publication that p1collect's meters use too.
class MeterPublishing {
public:
    MeterPublishing(MqttPublisher &mqttpublisher, const QString &topic, LineLog &lines, HistoryWriter *history,
                    const MeterZone &zone, StateShown stateshown, const MeterPublication::CostTracking &costs,
                    DiagnosticsShown diagnosticsshown)
        : publisher(mqttpublisher), log(lines), publication(topic, 0, writer), decoder(zone), shown(std::move(stateshown)),
          showndiagnostics(std::move(diagnosticsshown))
    {
        publication.trackcosts(costs);
        if (history) {
            publication.keepin([history](const FullTelegram &telegram, qint64 receivedms) {
                history->take(telegram, QString(), std::int64_t(receivedms));
                const HistoryWriter::Counters counters = history->counters();
                return MeterPublication::Kept{counters.dropped, counters.future};
            });
        }
    }

    // Writes a warning about what came from the bridge.
    void warn(const QString &warning) { log.write(QStringLiteral("p1read: ") + warning); }

    // Publishes the telegram block; false with a reason in error when the
    // publisher cannot be started.
    bool take(const QByteArray &block, QString &error)
    {
        const FullTelegram telegram = decoder.decode(std::string_view(block.constData(), size_t(block.size())));
        const MeterPublication::Moment now = momentnow();
        const MeterPublication::Messages messages = publication.take(telegram, now);
        switch (messages.verdict) {
        case MeterPublication::Verdict::unfinished: return true;
        case MeterPublication::Verdict::badchecksum:
            log.write(QStringLiteral("p1read: the telegram of %1 %2").arg(telegram.meter, badchecksumnote(telegram)));
            publishdiagnostics(messages.diagnostics);
            return true;
        case MeterPublication::Verdict::published: break;
        }
        // The broker is first contacted when the prefix is known.
        if (!publisher.started() && !publisher.start(publication.prefix(), error))
            return false;
        if (messages.discovery)
            publisher.setdiscovery(messages.discovery);
        publisher.publishstate(messages.state);
        if (shown)
            shown(telegram, messages.state, QDateTime::fromMSecsSinceEpoch(now.wallms));
        publishdiagnostics(messages.diagnostics);
        return true;
    }

    // Counts encrypted frames that gave no telegram.
    void framesfailed(qint64 count) { publishdiagnostics(publication.framesfailed(count, momentnow())); }

    // Counts telegrams the link dropped unfinished.
    void telegramsdropped(qint64 count) { publishdiagnostics(publication.telegramsdropped(count, momentnow())); }

    // Counts an attempt to open the link again after it was lost or could
    // not be opened, and keeps why.
    void linklost(const QString &why) { publishdiagnostics(publication.linklost(why, momentnow())); }

private:
    // Publishes the diagnostics once the publisher runs, and shows them.
    void publishdiagnostics(const QByteArray &payload)
    {
        if (payload.isEmpty())
            return;
        if (publisher.started())
            publisher.publishdiagnostics(payload);
        if (showndiagnostics)
            showndiagnostics(publication.diagnostics());
    }

    MqttPublisher &publisher;
    LineLog &log;
    StateWriter writer;
    MeterPublication publication;
    TelegramDecoder decoder;  // the meter's, in its zone
    StateShown shown;
    DiagnosticsShown showndiagnostics;
};

enum class BridgeEnd { stopped, closed, silent, failed };

// Publishes the telegrams of source until a stop, the bridge closing or
// the silence limit of stream.
BridgeEnd followbridge(MeterSource &source, MeterStream &stream, const LiveOptions &live,
                       MeterPublishing &publishing, QString &error)
{
    TelegramReader reader(source, stream);
    reader.usekeys(live.keys, [&publishing](const QString &warning) { publishing.warn(warning); });
    qint64 framesfailed = 0;
    qint64 dropped = 0;
    while (!stoprequested()) {
        const QByteArray block = reader.readtelegram();
        publishing.framesfailed(reader.framesfailed() - framesfailed);
        framesfailed = reader.framesfailed();
        publishing.telegramsdropped(qint64(reader.dropped()) - dropped);
        dropped = qint64(reader.dropped());
        if (!block.isEmpty() && !publishing.take(block, error))
            return BridgeEnd::failed;
        if (stoprequested())
            break;
        if (reader.ended())
            return BridgeEnd::closed;
        if (reader.silent())
            return BridgeEnd::silent;
        if (live.intervalseconds > 0) {
            pauseunlessstopped(live.intervalseconds);
            reader.skiptonewest();
        }
    }
    return BridgeEnd::stopped;
}

} // namespace

int p1readmqtt(const LiveOptions &live, const MqttOptions &mqtt, QTextStream &err, HistoryWriter *store,
               const MeterZone &zone, const StateShown &shown, const MeterPublication::CostTracking &costs,
               const DiagnosticsShown &diagnosticsshown)
{
    BrokerSettings settings;
    QString error;
    if (!brokersettings(mqtt, settings, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    catchstopsignals();
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a broker gone mid-write is a failed write, not the end
#endif
    LineLog log(err);
    MqttPublisher publisher(settings, [&log](const QString &line) { log.write(line); });
    MeterPublishing publishing(publisher, mqtt.topic, log, store, zone, shown, costs, diagnosticsshown);
    if (!mqtt.topic.isEmpty() && !publisher.start(mqtt.topic, error)) {
        log.write(QStringLiteral("p1read: ") + error);
        return exitstatus::failed;
    }
    const QString meter = livename(live);
    const int silence = live.waitgiven ? live.waitseconds : defaultsilenceseconds;
    const LiveLink::Notice notice = [&log](const QString &text) { log.write(QStringLiteral("p1read: ") + text); };
    MeterStreamSettings streamsettings;
    streamsettings.telnet = false;  // the link gives data bytes
    streamsettings.silencems = qint64(silence) * 1000;
    MeterStream stream(streamsettings);
    while (!stoprequested()) {
        stream.begin(monotonicms());
        LiveLink link(live, notice);
        QString why = link.error();
        if (link.isopen()) {
            const BridgeEnd end = followbridge(link.source(), stream, live, publishing, error);
            if (end == BridgeEnd::failed) {
                log.write(QStringLiteral("p1read: ") + error);
                return exitstatus::failed;
            }
            if (end == BridgeEnd::stopped)
                break;
            why = end == BridgeEnd::closed ? link.endtext()
                                           : QStringLiteral("no telegram from %1 within %2 s").arg(meter).arg(silence);
        }
        publishing.linklost(why);
        const qint64 seconds = retrywait(stream) / 1000;
        log.write(QStringLiteral("p1read: %1; %2 again in %3 s")
                      .arg(why, live.serial ? QStringLiteral("opening") : QStringLiteral("connecting"))
                      .arg(seconds));
        pauseunlessstopped(int(seconds));
    }
    publisher.stop();
    return exitstatus::done;
}
