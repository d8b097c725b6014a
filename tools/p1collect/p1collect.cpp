#include "tools/p1collect/p1collect.h"

#include "history/historywriter.h"
#include "publish/topics.h"
#include "tools/commandline.h"
#include "tools/exitcodes.h"
#include "tools/gatherwaits.h"
#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/collector.h"
#include "tools/p1collect/filelimit.h"
#include "tools/p1collect/hangupsignal.h"
#include "tools/p1collect/servicenotifier.h"
#include "tools/p1collect/shard.h"
#include "tools/stopsignals.h"
#include "web/webserver.h"
#include "web/webtariffs.h"

#include <QCoreApplication>
#include <QTextStream>

#include <QSysInfo>

#include <csignal>
#include <mutex>
#include <optional>

namespace {

// No telegram from a meter this long: its bridge is connected to again.
constexpr int defaultsilenceseconds = 60;

// How long the telegrams of the meters gather before each wait of the event
// loop (see gatherbeforewaits()). At 1000 meters each sending at its own
// moment of the second it took the collector from 260 to 213 us of
// processor time a telegram (poll() of every socket on each of 1000 waits a
// second was a third of its time). Qt's other event dispatcher
// (QT_NO_GLIB=1, QEventDispatcherUNIX) gave nothing there: 305 us against
// 275-290, as it polls every socket on each wait too.
constexpr int gatherms = 5;

struct CollectOptions {
    QString config;
    Shard shard;
    int silenceseconds = defaultsilenceseconds;
};

QTextStream &errors()
{
    static QTextStream stream(stderr);
    return stream;
}

// One whole line on standard error, from any thread.
void logline(const QString &line)
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    errors() << "p1collect: " << line << '\n';
    errors().flush();
}

// The collector's own status topic: kestrum/p1collect/HOST/status, with
// "-K-of-N" after HOST for a shard.
QString defaultstatustopic(const Shard &shard)
{
    QString name = topicname(QSysInfo::machineHostName());
    if (shard.count > 1)
        name += QStringLiteral("-%1-of-%2").arg(shard.index).arg(shard.count);
    return QStringLiteral("kestrum/p1collect/%1/status").arg(name);
}

// p1collect's command line, setting options.
ToolCommandLine collectcommandline(CollectOptions &options)
{
    const QString synopsis = QStringLiteral(
        "Usage: p1collect --config FILE [--shard K/N] [--silence SECONDS]\n"
        "Reads many meters through their Telnet bridges or serial cables in one\n"
        "process, encrypted ones with their keys, and publishes each to MQTT as\n"
        "p1read --follow --mqtt does, all over one connection.\n"
        "SIGHUP reads FILE again: added meters start, removed ones stop, unchanged\n"
        "ones keep their links. SIGINT or SIGTERM stop it.\n");
    QVector<ToolOption> table = {
        {{QStringLiteral("config")}, QStringLiteral("FILE"),
         QStringLiteral("the configuration: an INI file with [mqtt] and one [meter/NAME] section per meter"),
         [&options](const QString &value, QString &error) {
             options.config = value;
             if (value.isEmpty())
                 error = QStringLiteral("--config: no file named");
             return !value.isEmpty();
         }},
        {{QStringLiteral("shard")}, QStringLiteral("K/N"),
         QStringLiteral("read only the meters whose name's FNV-1a hash (32 bits, of its UTF-8 bytes) is K modulo "
                        "N, so that N collectors split one file without overlap"),
         [&options](const QString &value, QString &error) { return parseshard(value, options.shard, error); }},
        {{QStringLiteral("silence")}, QStringLiteral("SECONDS"),
         QStringLiteral("connect again to a bridge that sent no whole telegram this long (default %1)")
             .arg(defaultsilenceseconds),
         [&options](const QString &value, QString &error) {
             bool number = false;
             options.silenceseconds = value.toInt(&number);
             if (number && options.silenceseconds >= 1 && options.silenceseconds <= 24 * 3600)
                 return true;
             error = QStringLiteral("--silence: '%1' is not a number of seconds from 1 to 86400").arg(value);
             return false;
         }},
    };
    return {QStringLiteral("p1collect"), synopsis, {{QStringLiteral("Options:"), table, QString()}}, QString()};
}

// Reads the command line into options; the exit status when the program is
// to end now (help, version, bad usage).
std::optional<int> readoptions(const QCoreApplication &app, CollectOptions &options)
{
    CommandLineRequest request;
    QString error;
    const ToolCommandLine line = collectcommandline(options);
    bool parsed = parsecommandline(line, app.arguments().mid(1), request, error);
    if (parsed && !request.help && !request.version) {
        if (!request.positional.isEmpty())
            error = QStringLiteral("unexpected argument '%1'").arg(request.positional.constFirst());
        else if (options.config.isEmpty())
            error = QStringLiteral("--config FILE is needed");
        parsed = error.isEmpty();
    }
    return answercommandline(line, parsed, request, error);
}

// The meters of config in shard.
quint64 shardmeters(const CollectorConfig &config, const Shard &shard)
{
    quint64 count = 0;
    for (const MeterConfig &meter : config.meters)
        count += shard.holds(meter.name) ? 1 : 0;
    return count;
}

// Reads the configuration; false after telling every problem.
bool readconfig(const CollectOptions &options, const FileLimit &limit, CollectorConfig &config)
{
    const QStringList problems = readcollectorconfig(options.config, config);
    for (const QString &warning : config.warnings)
        logline(QStringLiteral("warning: ") + warning);
    for (const QString &problem : problems)
        logline(problem);
    if (!problems.isEmpty())
        return false;
    const quint64 meters = shardmeters(config, options.shard);
    if (meters > mostmeters(limit)) {
        logline(QStringLiteral("%1: %2 meters in this shard, but the open-file limit %4 lets this process read "
                               "at most %3; raise the hard limit (ulimit -Hn) or split them with --shard")
                    .arg(options.config)
                    .arg(meters)
                    .arg(mostmeters(limit))
                    .arg(limit.now));
        return false;
    }
    return true;
}

// The history store of [store], started; nullptr without one, or when it
// cannot be opened (told then, and failed set).
std::unique_ptr<HistoryWriter> openstore(const CollectorConfig &config, bool &failed)
{
    failed = false;
    if (config.store.path.isEmpty())
        return nullptr;
    HistoryWriter::Settings settings;
    settings.target = config.store.path;
    settings.keepdays = config.store.keepdays;
    settings.boundbytes = std::size_t(config.store.queuemb) << 20;
    auto store = std::make_unique<HistoryWriter>(settings, logline);
    QString error;
    if (store->start(error))
        return store;
    logline(error);
    failed = true;
    return nullptr;
}

// Each meter's tariff, as the reports price with it: every meter of the
// file, not only this shard's, as shards may keep one store.
WebTariffs::Book tariffbook(const CollectorConfig &config)
{
    WebTariffs::Book book;
    for (const MeterConfig &meter : config.meters)
        book[meter.name] = WebTariffs::MeterTariff{meter.tariff, meter.tariffdata};
    return book;
}

} // namespace

int runp1collect(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("p1collect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUM_VERSION));
    CollectOptions options;
    if (const std::optional<int> status = readoptions(app, options))
        return *status;
    const FileLimit limit = raisefilelimit();
    if (!limit.error.isEmpty())
        logline(QStringLiteral("cannot raise the open-file limit (%1): %2").arg(limit.now).arg(limit.error));
    CollectorConfig config;
    if (!readconfig(options, limit, config))
        return exitstatus::failed;
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write is a failed write, not the end
#endif
    ReaderTiming timing;
    timing.silencems = options.silenceseconds * 1000;
    const QString statustopic = config.mqtt.statustopic.isEmpty() ? defaultstatustopic(options.shard)
                                                                  : config.mqtt.statustopic;
    bool storefailed = false;
    // Made before the collector, so that it outlives every meter.
    const std::unique_ptr<HistoryWriter> store = openstore(config, storefailed);
    if (storefailed)
        return exitstatus::failed;
    // Made before the collector too: the meters show on the hub.
    WebHub webhub(qint64(options.silenceseconds + 30) * 1000);
    std::unique_ptr<WebServer> web;
    const auto tariffs = std::make_shared<WebTariffs>();
    tariffs->set(tariffbook(config));
    if (!config.http.listen.isEmpty()) {
        WebSettings websettings = config.httpsettings;
        websettings.storetarget = config.store.path;
        websettings.tariffs = tariffs;
        web = std::make_unique<WebServer>(webhub, websettings, logline);
        QString failure;
        if (!web->start(failure)) {
            logline(failure);
            return exitstatus::failed;
        }
        logline(QStringLiteral("serving %1").arg(web->address()));
    }
    Collector collector(options.shard, statustopic, timing, 1000, logline);
    collector.keepin(store.get());
    if (web)
        collector.showon(&webhub);
    // Tells systemd when it is ready and how it stands, under a unit of
    // Type=notify; silent otherwise.
    ServiceNotifier notifier([&collector] { return collector.standing(); });
    QString error;
    const CollectorStore storeinforce = config.store;
    const QString httpinforce = config.http.listen + config.http.passwordfile + config.http.certfile + config.http.keyfile
        + QString::number(config.http.open);
    const bool reloadable = callonhangup(&app, [&options, &limit, &collector, &notifier, &tariffs, storeinforce,
                                                httpinforce] {
        logline(QStringLiteral("SIGHUP: reading %1 again").arg(options.config));
        notifier.reloading();
        CollectorConfig reloaded;
        if (!readconfig(options, limit, reloaded)) {
            logline(QStringLiteral("%1 is not applied; the configuration in force stays").arg(options.config));
            notifier.reloaded();
            return;
        }
        if (reloaded.store.path != storeinforce.path || reloaded.store.keepdays != storeinforce.keepdays
            || reloaded.store.queuemb != storeinforce.queuemb)
            logline(QStringLiteral("[store] changed; it takes effect when p1collect starts again"));
        if (reloaded.http.listen + reloaded.http.passwordfile + reloaded.http.certfile + reloaded.http.keyfile
                + QString::number(reloaded.http.open) != httpinforce)
            logline(QStringLiteral("[http] changed; it takes effect when p1collect starts again"));
        QString failure;
        if (!collector.apply(reloaded, failure))
            logline(failure);
        tariffs->set(tariffbook(reloaded));
        logline(QStringLiteral("reading %1 meters").arg(collector.meternames().size()));
        notifier.reloaded();
    }, error);
    if (!reloadable) {
        logline(error);
        return exitstatus::failed;
    }
    quitonstopsignals(app, [&notifier](const char *signal) {
        logline(QStringLiteral("%1: stopping; every meter's status goes offline").arg(QLatin1String(signal)));
        notifier.stopping();
    });
    if (!collector.apply(config, error)) {
        logline(error);
        return exitstatus::failed;
    }
    logline(QStringLiteral("reading %1 of the %2 meters of %3 (shard %4/%5; open-file limit %6; status at %7)")
                .arg(collector.meternames().size())
                .arg(config.meters.size())
                .arg(options.config)
                .arg(options.shard.index)
                .arg(options.shard.count)
                .arg(limit.now)
                .arg(statustopic));
    notifier.start();
    gatherbeforewaits(gatherms);
    app.exec();
    return exitstatus::done;
}
