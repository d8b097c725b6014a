#include "tools/p1collect/p1collect.h"

#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/collector.h"
#include "tools/p1collect/exitcodes.h"
#include "tools/p1collect/filelimit.h"
#include "tools/p1collect/hangupsignal.h"
#include "tools/p1collect/shard.h"
#include "tools/p1read/mqtttopics.h"
#include "tools/stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <QSysInfo>

#include <csignal>
#include <mutex>

namespace {

// No telegram from a meter this long: its bridge is connected to again.
constexpr int defaultsilenceseconds = 60;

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

// Reads the command line into options; false with the status to exit with
// when the program should end now (help, version, bad usage).
bool readoptions(const QCoreApplication &app, CollectOptions &options, int &status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads many meters through their Telnet bridges in one process and publishes each to MQTT "
        "as p1read --follow --mqtt does. SIGHUP reloads the configuration file."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The configuration file (INI)."), QStringLiteral("FILE"));
    const QCommandLineOption shard(QStringLiteral("shard"),
                                   QStringLiteral("Read only the meters whose name's FNV-1a hash is K modulo N."),
                                   QStringLiteral("K/N"));
    const QCommandLineOption silence(QStringLiteral("silence"),
                                     QStringLiteral("Connect again to a bridge that sent no telegram this long (default %1).")
                                         .arg(defaultsilenceseconds),
                                     QStringLiteral("SECONDS"));
    parser.addOptions({config, shard, silence});
    status = p1collectusage;
    if (!parser.parse(app.arguments())) {
        logline(parser.errorText() + QStringLiteral(" (see --help)"));
        return false;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        QTextStream out(stdout);
        out << (parser.isSet(help) ? parser.helpText() : QStringLiteral("p1collect %1\n").arg(app.applicationVersion()));
        status = p1collectstopped;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        logline(QStringLiteral("unexpected argument '%1' (see --help)").arg(parser.positionalArguments().constFirst()));
        return false;
    }
    if (!parser.isSet(config)) {
        logline(QStringLiteral("--config FILE is needed (see --help)"));
        return false;
    }
    options.config = parser.value(config);
    QString error;
    if (parser.isSet(shard) && !parseshard(parser.value(shard), options.shard, error)) {
        logline(error);
        return false;
    }
    if (parser.isSet(silence)) {
        bool number = false;
        options.silenceseconds = parser.value(silence).toInt(&number);
        if (!number || options.silenceseconds < 1 || options.silenceseconds > 24 * 3600) {
            logline(QStringLiteral("--silence '%1': give seconds from 1 to 86400").arg(parser.value(silence)));
            return false;
        }
    }
    return true;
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

} // namespace

int runp1collect(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("p1collect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUM_VERSION));
    CollectOptions options;
    int status = p1collectusage;
    if (!readoptions(app, options, status))
        return status;
    const FileLimit limit = raisefilelimit();
    if (!limit.error.isEmpty())
        logline(QStringLiteral("cannot raise the open-file limit (%1): %2").arg(limit.now).arg(limit.error));
    CollectorConfig config;
    if (!readconfig(options, limit, config))
        return p1collectusage;
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write is a failed write, not the end
#endif
    ReaderTiming timing;
    timing.silencems = options.silenceseconds * 1000;
    const QString statustopic = config.mqtt.statustopic.isEmpty() ? defaultstatustopic(options.shard)
                                                                  : config.mqtt.statustopic;
    Collector collector(options.shard, statustopic, timing, 1000, logline);
    QString error;
    const bool reloadable = callonhangup(&app, [&options, &limit, &collector] {
        logline(QStringLiteral("SIGHUP: reading %1 again").arg(options.config));
        CollectorConfig reloaded;
        if (!readconfig(options, limit, reloaded)) {
            logline(QStringLiteral("%1 is not applied; the configuration in force stays").arg(options.config));
            return;
        }
        QString failure;
        if (!collector.apply(reloaded, failure))
            logline(failure);
        logline(QStringLiteral("reading %1 meters").arg(collector.meternames().size()));
    }, error);
    if (!reloadable) {
        logline(error);
        return p1collectfailed;
    }
    quitonstopsignals(app, [](const char *signal) {
        logline(QStringLiteral("%1: stopping; every meter's status goes offline").arg(QLatin1String(signal)));
    });
    if (!collector.apply(config, error)) {
        logline(error);
        return p1collectfailed;
    }
    logline(QStringLiteral("reading %1 of the %2 meters of %3 (shard %4/%5; open-file limit %6; status at %7)")
                .arg(collector.meternames().size())
                .arg(config.meters.size())
                .arg(options.config)
                .arg(options.shard.index)
                .arg(options.shard.count)
                .arg(limit.now)
                .arg(statustopic));
    app.exec();
    return p1collectstopped;
}
