#include "tools/p1bridge/p1bridge.h"

#include "decryption/cipheredframe.h"
#include "decryption/frameencryptor.h"
#include "decryption/keyfile.h"
#include "tools/p1bridge/bridgeclients.h"
#include "tools/p1bridge/bridgelog.h"
#include "tools/p1bridge/meterload.h"
#include "tools/p1bridge/bridgeoptions.h"
#include "tools/exitcodes.h"
#include "tools/gatherwaits.h"
#include "tools/p1bridge/linepacing.h"
#include "tools/p1bridge/linestarts.h"
#include "tools/p1bridge/meterfleet.h"
#include "tools/p1bridge/meterline.h"
#include "tools/p1bridge/relayserve.h"
#include "tools/p1bridge/senttimes.h"
#include "tools/p1bridge/serialline.h"
#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTcpServer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// How long a fleet's events gather before each wait of the event loop (see
// gatherbeforewaits()): 1000 meters each at its own phase woke it 1000
// times a second to poll 2000 sockets, which took the bridge from 11 % of a
// core (all sending at once) to 37 %, beside the collector it serves.
// Telegrams start up to this much later than their phase, and a paced line
// hands over what it carried in steps of this much more than its tick.
constexpr int fleetgatherms = 5;

// The fleet's telegrams start together in turns (see LineStarts), each up
// to a turn after its phase: one wake-up, and one poll of every socket, for
// the telegrams of 10 ms rather than one for each meter's. A poll costs
// about a microsecond per socket, two sockets per meter: beyond 2000 meters
// the turns grow (25 ms at 5000 meters) so that the polls of a second cost
// no more than at 2000, and every turn starts a fortieth of the second's
// telegrams at most.
int fleetslicems(int meters)
{
    return std::clamp(meters / 200, 10, 25);
}

void printline(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// What --list prints: a line per meter, "dsmr50  telegram_dsmr50.txt,
// 913 bytes, 115200 baud (default)". Returns the exit status.
int listmeters(const QVector<SampleTelegram> &samples)
{
    const SampleTelegram *chosen = findmeter(samples, QString());
    QString list;
    for (const SampleTelegram &sample : samples)
        list += QStringLiteral("%1  %2, %3 bytes, %4 baud%5\n")
                    .arg(metername(sample.name), -8)
                    .arg(sample.name)
                    .arg(sample.bytes.size())
                    .arg(meterbaud(sample.bytes))
                    .arg(&sample == chosen ? QStringLiteral(" (default)") : QString());
    QString error;
    if (writestandardoutput(list, error))
        return exitstatus::done;
    bridgelog(QStringLiteral("cannot write to standard output: %1").arg(error));
    return exitstatus::failed;
}

// What turns each telegram into a frame.
using Framing = std::function<QByteArray(const QByteArray &)>;

// The load of --load and --load-file, one for every line of the bridge.
std::shared_ptr<MeterLoad> meterload(const BridgeOptions &options)
{
    if (!options.load && options.loadfile.isEmpty())
        return nullptr;
    return std::make_shared<MeterLoad>(options.load, options.loadfile, [](const QString &text) { bridgelog(text); });
}

LineSettings linesettings(const BridgeOptions &options, const SampleTelegram &meter, const Framing &frame)
{
    LineSettings settings;
    if (const std::shared_ptr<MeterLoad> load = meterload(options))
        settings.load = [load]() { return load->next(); };
    settings.frame = frame;
    settings.period = options.period;
    settings.baud = options.baud < 0 ? meterbaud(meter.bytes) : options.baud;
    settings.chunk = options.chunk;
    settings.delimiter = options.delimiter;
    settings.start = options.start;
    settings.speed = options.speed;
    return settings;
}

// How the meter sends, for the log: "meter dsmr50 (telegram_dsmr50.txt),
// a telegram every 1 s at 115200 baud".
QString linedescription(const SampleTelegram &meter, const LineSettings &settings)
{
    const QString when = settings.period > 0 ? QStringLiteral("a telegram every %1 s").arg(settings.period)
                                             : QStringLiteral("telegrams back to back");
    const QString speed = settings.baud > 0 ? QStringLiteral("at %1 baud").arg(settings.baud)
                                            : QStringLiteral("each at once");
    return QStringLiteral("meter %1 (%2), %3 %4").arg(metername(meter.name), meter.name, when, speed);
}

// Warns when a telegram takes longer on the line than the period.
void checkperiod(const MeterLine &line, const LineSettings &settings)
{
    const double seconds = double(linetime(line.telegramsize(), settings.baud)) / 1e6;
    if (settings.period > 0 && seconds > settings.period)
        bridgelog(QStringLiteral("a telegram takes %1 s at %2 baud, longer than the period of %3 s; "
                                 "each starts at the first multiple of the period after the one before")
                      .arg(seconds, 0, 'f', 2)
                      .arg(settings.baud)
                      .arg(settings.period));
}

QString listenfailure(const QTcpServer &server)
{
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("address in use");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("no such address on this machine");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permission denied");
    default:
        return server.errorString();
    }
}

void logstop(const char *signal, const MeterLine &line)
{
    bridgelog(QStringLiteral("stopping on %1 after %2")
                  .arg(QLatin1String(signal), telegramcount(line.telegrams())));
}

// Serves meter to TCP clients until a stop signal.
int servetcp(QCoreApplication &app, const BridgeOptions &options, const SampleTelegram &meter, const Framing &frame)
{
    QTcpServer server;
    const QString address = addresstext(options.host, options.port);
    if (!server.listen(options.host, options.port)) {
        bridgelog(QStringLiteral("cannot listen on %1: %2").arg(address, listenfailure(server)));
        return exitstatus::failed;
    }
    printline(QStringLiteral("p1bridge: listening on %1")
                  .arg(addresstext(server.serverAddress(), server.serverPort())));
    const LineSettings settings = linesettings(options, meter, frame);
    bridgelog(QStringLiteral("serving %1%2")
                  .arg(linedescription(meter, settings),
                       options.telnet ? QStringLiteral(", in Telnet mode") : QString()));
    BridgeClients clients(server, options);
    MeterLine line(meter.bytes, settings, clients.lineoutput());
    checkperiod(line, settings);
    line.start();
    quitonstopsignals(app, [&](const char *signal) {
        logstop(signal, line);
        server.close();
        clients.abortall();
    });
    return app.exec();
}

// Serves options.meters meters made from meter, each on its own port from
// options.portbase, until a stop signal.
int servefleet(QCoreApplication &app, const BridgeOptions &options, const SampleTelegram &meter,
               const Framing &frame)
{
    struct FleetMeter {
        QTcpServer server;
        std::unique_ptr<BridgeClients> clients;
        std::unique_ptr<MeterLine> line;
    };
    const LineSettings settings = linesettings(options, meter, frame);
    SentTimes sent;
    QString error;
    if (!options.senttimes.isEmpty() && !sent.open(options.senttimes, error)) {
        bridgelog(QStringLiteral("--sent-times: ") + error);
        return exitstatus::failed;
    }
    // Made before the meters, which it starts.
    LineStarts starts(fleetslicems(options.meters));
    std::vector<std::unique_ptr<FleetMeter>> fleet;
    for (int index = 0; index < options.meters; ++index) {
        auto one = std::make_unique<FleetMeter>();
        const quint16 port = quint16(options.portbase + index);
        if (!one->server.listen(options.host, port)) {
            bridgelog(QStringLiteral("cannot listen on %1: %2").arg(addresstext(options.host, port), listenfailure(one->server)));
            return exitstatus::failed;
        }
        one->clients = std::make_unique<BridgeClients>(one->server, options);
        LineOutput output = one->clients->lineoutput();
        if (sent.isopen())
            output.telegramends = [ends = output.telegramends, &sent, port, line = one.get()]() {
                ends();
                sent.record(port, line->line->telegramtime());
            };
        LineSettings own = settings;
        if (!options.aligned)
            own.phase = fleetphase(index, options.meters, settings.period);
        one->line = std::make_unique<MeterLine>(fleetmeter(meter.bytes, index), own, std::move(output));
        one->line->startwith(starts);
        fleet.push_back(std::move(one));
    }
    printline(QStringLiteral("p1bridge: listening on %1 to %2")
                  .arg(addresstext(options.host, options.portbase))
                  .arg(int(options.portbase) + options.meters - 1));
    bridgelog(QStringLiteral("serving %1 meters like %2, %3")
                  .arg(options.meters)
                  .arg(linedescription(meter, settings),
                       options.aligned ? QStringLiteral("all at once") : QStringLiteral("each at its own phase of the period")));
    for (const auto &one : fleet)
        one->line->start();
    gatherbeforewaits(fleetgatherms);
    quitonstopsignals(app, [&](const char *signal) {
        bridgelog(QStringLiteral("stopping %1 meters on %2").arg(fleet.size()).arg(QLatin1String(signal)));
        for (const auto &one : fleet) {
            one->server.close();
            one->clients->abortall();
        }
    });
    return app.exec();
}

// Reads the key file of --encrypt into frame, which then encrypts each
// telegram as a frame of the next counter; false after logging what is
// wrong with the file.
bool framing(const BridgeOptions &options, Framing &frame)
{
    const KeyFile keyfile = readkeyfile(options.encrypt);
    for (const QString &warning : keyfile.warnings)
        bridgelog(QStringLiteral("warning: ") + warning);
    if (!keyfile.error.isEmpty()) {
        bridgelog(keyfile.error);
        return false;
    }
    const QByteArray title = options.systemtitle.isEmpty() ? defaultsystemtitle() : options.systemtitle;
    const auto firstcounter = quint32(QDateTime::currentSecsSinceEpoch());
    const auto encryptor = std::make_shared<FrameEncryptor>(keyfile.keys, title, firstcounter);
    frame = [encryptor](const QByteArray &telegram) { return encryptor->encrypt(telegram); };
    bridgelog(QStringLiteral("encrypting every telegram as a frame of system title %1, frame counters from %2 on")
                  .arg(systemtitletext(std::string_view(title.constData(), std::size_t(title.size()))))
                  .arg(firstcounter));
    return true;
}

// Writes meter's telegrams to the serial line options.serial until a stop
// signal.
int writeserial(QCoreApplication &app, const BridgeOptions &options, const SampleTelegram &meter, const Framing &frame)
{
    const LineSettings settings = linesettings(options, meter, frame);
    SerialLine serial;
    QString error;
    if (!serial.open(options.serial, settings.baud, !haschecksum(meter.bytes) && !frame, error)) {
        bridgelog(error);
        return exitstatus::failed;
    }
    printline(QStringLiteral("p1bridge: writing to %1 (%2)").arg(options.serial, serial.device()));
    bridgelog(QStringLiteral("writing %1").arg(linedescription(meter, settings)));
    MeterLine line(meter.bytes, settings, serial.lineoutput());
    checkperiod(line, settings);
    line.start();
    quitonstopsignals(app, [&](const char *signal) { logstop(signal, line); });
    return app.exec();
}

}

int runp1bridge(int argc, char **argv, const QVector<SampleTelegram> &builtin)
{
    QCoreApplication app(argc, argv);
    BridgeOptions options;
    QString error;
    const bool parsed = parsebridgeoptions(app.arguments().mid(1), options, error);
    CommandLineRequest request;
    request.help = options.help;
    request.version = options.version;
    if (const std::optional<int> status = answercommandline(bridgecommandline(options), parsed, request, error))
        return *status;
    if (relaying(options.relay))
        return serverelay(app, relaysettings(options.relay, options.host, options.port, options.telnet));
    QVector<SampleTelegram> samples = builtin;
    if (!options.data.isEmpty()) {
        samples = readsampletelegrams(options.data, error);
        if (samples.isEmpty()) {
            bridgelog(QStringLiteral("--data: ") + error);
            return exitstatus::failed;
        }
    }
    if (samples.isEmpty()) {
        bridgelog(QStringLiteral("no sample telegrams are built in; name some with --data PATH"));
        return exitstatus::notelegram;
    }
    if (options.list) {
        return listmeters(samples);
    }
    const SampleTelegram *meter = findmeter(samples, options.meter);
    if (!meter) {
        bridgelog(QStringLiteral("--meter: no meter '%1'; 'p1bridge --list' shows the meters").arg(options.meter));
        return exitstatus::failed;
    }
    Framing frame;
    if (!options.encrypt.isEmpty() && !framing(options, frame))
        return exitstatus::failed;
    if (!MeterLoad(options.load, options.loadfile, nullptr).check(error)) {
        bridgelog(QStringLiteral("--load-file: ") + error);
        return exitstatus::failed;
    }
    if (options.meters > 0)
        return servefleet(app, options, *meter, frame);
    return options.serial.isEmpty() ? servetcp(app, options, *meter, frame) : writeserial(app, options, *meter, frame);
}
