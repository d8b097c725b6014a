#include "tools/p1read/mqttfollow.h"

#include "history/historywriter.h"
#include "meterlink/telegramreader.h"
#include "telegram/fulltelegram.h"
#include "tools/backoff.h"
#include "tools/exitcodes.h"
#include "tools/p1read/hadiscovery.h"
#include "tools/p1read/livelink.h"
#include "tools/p1read/discoverysensors.h"
#include "tools/p1read/mqttdiagnostics.h"
#include "tools/p1read/mqttpublisher.h"
#include "tools/stopsignals.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <map>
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

// "at TIME" of a telegram, for messages.
QString telegramtime(const FullTelegram &telegram)
{
    if (telegram.time.valid)
        return isotext(telegram.time);
    return telegram.time.raw.isEmpty() ? QStringLiteral("no time") : telegram.time.raw;
}

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// Turns the telegrams of one meter into what the publisher sends.
class MeterPublishing {
public:
    MeterPublishing(MqttPublisher &mqttpublisher, const QString &topic, LineLog &lines, HistoryWriter *history,
                    StateShown stateshown)
        : publisher(mqttpublisher), prefix(topic), log(lines), store(history), shown(std::move(stateshown))
    {
    }

    // Writes a warning about what came from the bridge.
    void warn(const QString &warning) { log.write(QStringLiteral("p1read: ") + warning); }

    // Publishes the telegram block; false with a reason in error when the
    // publisher cannot be started.
    bool take(const QByteArray &block, QString &error)
    {
        const FullTelegram telegram = decodetelegram(std::string_view(block.constData(), size_t(block.size())));
        if (!telegram.complete)
            return true;
        ++diagnostics.telegrams;
        if (telegram.crc == CrcStatus::bad) {
            ++diagnostics.checksumfailures;
            log.write(QStringLiteral("p1read: the telegram of %1 at %2 has a bad checksum (%3 sent, %4 computed); not published")
                          .arg(telegram.meter, telegramtime(telegram), hex4(telegram.crcsent), hex4(telegram.crccomputed)));
            publishdiagnostics();
            return true;
        }
        const QDateTime received = QDateTime::currentDateTime();
        if (store) {
            store->take(telegram, QString(), received);
            diagnostics.storedropped = store->counters().dropped;
        }
        if (meter.isEmpty())
            meter = meterid(telegram);
        if (!publisher.started()) {
            if (prefix.isEmpty())
                prefix = defaulttopicprefix(meter);
            if (!publisher.start(prefix, error))
                return false;
        }
        adddiscovery(telegram);
        const QByteArray state = statepayload(telegram, received);
        publisher.publishstate(state);
        if (shown)
            shown(telegram, state, received);
        publishdiagnostics();
        return true;
    }

    // Counts encrypted frames that gave no telegram.
    void framesfailed(qint64 count)
    {
        if (count <= 0)
            return;
        diagnostics.decryptionfailures += count;
        publishdiagnostics();
    }

    // Counts an attempt to open the link again after it was lost or could
    // not be opened, and keeps why.
    void linklost(const QString &why)
    {
        ++diagnostics.reconnects;
        diagnostics.lasterror = why;
        diagnostics.lasterrortime = QDateTime::currentDateTime();
        publishdiagnostics();
    }

private:
    // Sends the discovery messages again when telegram has readings not seen
    // before; those seen before stay.
    void adddiscovery(const FullTelegram &telegram)
    {
        if (!discovery.codeschanged(telegram))
            return;
        if (discovery.add(telegram, meter, prefix))
            publisher.setdiscovery(discovery.sensors());
    }

    // Publishes the diagnostics once the publisher runs.
    void publishdiagnostics()
    {
        if (publisher.started())
            publisher.publishdiagnostics(diagnosticspayload(diagnostics));
    }

    MqttPublisher &publisher;
    QString prefix;
    LineLog &log;
    HistoryWriter *store;
    StateShown shown;
    LinkDiagnostics diagnostics;
    QString meter;
    DiscoverySensors discovery;
};

enum class BridgeEnd { stopped, closed, silent, failed };

// Publishes the telegrams of connection until a stop, the bridge closing or
// going silent for silencems; gottelegram tells whether one came.
BridgeEnd followbridge(MeterSource &source, const LiveOptions &live, qint64 silencems,
                       MeterPublishing &publishing, bool &gottelegram, QString &error)
{
    TelegramReader reader(source);
    reader.usekeys(live.keys, [&publishing](const QString &warning) { publishing.warn(warning); });
    QDeadlineTimer silence(silencems);
    qint64 framesfailed = 0;
    while (!stoprequested()) {
        const QByteArray block = reader.readtelegram();
        publishing.framesfailed(reader.framesfailed() - framesfailed);
        framesfailed = reader.framesfailed();
        if (!block.isEmpty()) {
            gottelegram = true;
            if (!publishing.take(block, error))
                return BridgeEnd::failed;
            silence.setRemainingTime(silencems);
        }
        if (stoprequested())
            break;
        if (reader.ended())
            return BridgeEnd::closed;
        if (silence.hasExpired())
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
               const StateShown &shown)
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
    MeterPublishing publishing(publisher, mqtt.topic, log, store, shown);
    if (!mqtt.topic.isEmpty() && !publisher.start(mqtt.topic, error)) {
        log.write(QStringLiteral("p1read: ") + error);
        return exitstatus::failed;
    }
    const QString meter = livename(live);
    const int silence = live.waitgiven ? live.waitseconds : defaultsilenceseconds;
    const LiveLink::Notice notice = [&log](const QString &text) { log.write(QStringLiteral("p1read: ") + text); };
    Backoff backoff;
    while (!stoprequested()) {
        LiveLink link(live, notice);
        QString why = link.error();
        if (link.isopen()) {
            bool gottelegram = false;
            const BridgeEnd end = followbridge(link.source(), live, qint64(silence) * 1000, publishing, gottelegram, error);
            if (end == BridgeEnd::failed) {
                log.write(QStringLiteral("p1read: ") + error);
                return exitstatus::failed;
            }
            if (end == BridgeEnd::stopped)
                break;
            if (gottelegram)
                backoff.reset();
            why = end == BridgeEnd::closed ? link.endtext()
                                           : QStringLiteral("no telegram from %1 within %2 s").arg(meter).arg(silence);
        }
        publishing.linklost(why);
        const int seconds = backoff.next();
        log.write(QStringLiteral("p1read: %1; %2 again in %3 s")
                      .arg(why, live.serial ? QStringLiteral("opening") : QStringLiteral("connecting"))
                      .arg(seconds));
        pauseunlessstopped(seconds);
    }
    publisher.stop();
    return exitstatus::done;
}
