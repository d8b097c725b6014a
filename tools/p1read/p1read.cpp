#include "tools/p1read/p1read.h"

#include "telegram/telegramblock.h"
#include "telegram/telegramfields.h"
#include "tools/p1read/exitcodes.h"
#include "tools/p1read/optionvalues.h"
#include "tools/p1read/mqttfollow.h"
#include "tools/p1read/printtelegram.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// More than this is no capture; refusing it keeps memory in bounds.
constexpr qint64 largestcapture = 256 * 1024 * 1024;

// Reads all of device, a file or pipe, into capture; false with a reason in
// error when it cannot be read or is too large.
bool readwhole(QIODevice &device, QByteArray &capture, QString &error)
{
    capture.clear();
    char chunk[65536];
    for (;;) {
        const qint64 count = device.read(chunk, sizeof chunk);
        if (count < 0) {
            error = device.errorString();
            return false;
        }
        if (count == 0)
            return true;  // a file or pipe gives nothing only at its end
        if (capture.size() + count > largestcapture) {
            error = QStringLiteral("larger than %1 MiB").arg(largestcapture / (1024 * 1024));
            return false;
        }
        capture.append(chunk, static_cast<int>(count));
    }
}

bool readstandardinput(QByteArray &capture, QString &error)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

bool readfile(const QString &path, QByteArray &capture, QString &error)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

bool fromstandardinput(const P1readOptions &options)
{
    return !options.filegiven || options.file == QLatin1String("-");
}

QString inputname(const P1readOptions &options)
{
    return fromstandardinput(options) ? QStringLiteral("standard input") : QLatin1Char('\'') + options.file + QLatin1Char('\'');
}

bool isfulloption(const QString &argument)
{
    return argument == QLatin1String("--all") || argument == QLatin1String("--csv")
        || argument == QLatin1String("--fields") || argument == QLatin1String("--drop-bad");
}

bool takefulloption(const QStringList &arguments, int &at, FullOptions &full, QString &error)
{
    const QString &option = arguments.at(at);
    if (option == QLatin1String("--all")) {
        full.all = true;
    } else if (option == QLatin1String("--csv")) {
        full.form = FullForm::csv;
    } else if (option == QLatin1String("--drop-bad")) {
        full.dropbad = true;
    } else {
        QString list;
        if (!takevalue(arguments, at, list, error))
            return false;
        full.fields = list.split(QLatin1Char(','));
        for (const QString &field : qAsConst(full.fields)) {
            if (!isfield(field)) {
                error = QStringLiteral("unknown field '%1' in --fields; give OBIS codes such as 1-0:1.8.1, "
                                       "or gas, time, meter, crc").arg(field);
                return false;
            }
        }
    }
    return true;
}

// Checks that the --all options go together with the rest.
bool checkfulloptions(P1readOptions &options, QString &error)
{
    FullOptions &full = options.full;
    const bool csv = full.form == FullForm::csv;
    const char *needsall = csv ? "--csv" : full.dropbad ? "--drop-bad" : !full.fields.isEmpty() ? "--fields" : nullptr;
    if (!full.all && needsall) {
        error = QStringLiteral("option '%1' needs '--all'").arg(QLatin1String(needsall));
        return false;
    }
    if (!full.fields.isEmpty() && !csv) {
        error = QStringLiteral("option '--fields' needs '--csv'");
        return false;
    }
    if (csv && options.form == OutputForm::json) {
        error = QStringLiteral("options '--csv' and '--json' cannot go together");
        return false;
    }
    if (full.all && options.mqtt.enabled) {
        error = QStringLiteral("option '--all' cannot go with '--mqtt', which always publishes every reading");
        return false;
    }
    if (full.all && options.form == OutputForm::json)
        full.form = FullForm::json;
    return true;
}

}  // namespace

bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error)
{
    bool optionsended = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool isoption = !optionsended && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-");
        if (isoption) {
            if (argument == QLatin1String("--")) {
                optionsended = true;
            } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
                options.help = true;
            } else if (argument == QLatin1String("--version")) {
                options.version = true;
            } else if (argument == QLatin1String("--json")) {
                options.form = OutputForm::json;
            } else if (isfulloption(argument)) {
                if (!takefulloption(arguments, i, options.full, error))
                    return false;
            } else if (isliveoption(argument)) {
                if (!takeliveoption(arguments, i, options.live, error))
                    return false;
            } else if (ismqttoption(argument)) {
                if (!takemqttoption(arguments, i, options.mqtt, error))
                    return false;
            } else {
                error = QStringLiteral("unknown option '%1'").arg(argument);
                return false;
            }
            continue;
        }
        if (options.filegiven) {
            const QString what = options.live.connect ? QStringLiteral("port") : QStringLiteral("file");
            error = QStringLiteral("more than one %1 given: '%2' and '%3'").arg(what, options.file, argument);
            return false;
        }
        options.filegiven = true;
        options.file = argument;
    }
    if (!checkliveoptions(options.live, options.filegiven, options.file, error))
        return false;
    if (!checkfulloptions(options, error))
        return false;
    if (options.mqtt.enabled && options.form != OutputForm::tab) {
        error = QStringLiteral("option '--json' cannot go with '--mqtt', which prints nothing");
        return false;
    }
    return checkmqttoptions(options.mqtt, options.live.connect, options.live.follow, error);
}

QString p1readhelp()
{
    return QStringLiteral(
        "Usage: p1read [--json] [FILE]\n"
        "       p1read [--json] --connect HOST [PORT] [--wait SECONDS]\n"
        "       p1read [--json] --connect HOST [PORT] --follow [--interval N]\n"
        "       p1read --all [--json | --csv [--fields LIST]] [--drop-bad] [FILE]\n"
        "       p1read --all [...] --connect HOST [PORT] [--follow [--interval N]]\n"
        "       p1read --connect HOST [PORT] --follow --mqtt BROKER[:PORT] [MQTT OPTIONS]\n"
        "Shows a captured DSMR P1 telegram as the Kestrum window would show it,\n"
        "or, with --all, every reading of every telegram.\n"
        "\n"
        "Reads FILE, or standard input when FILE is absent or \"-\", whole, as one\n"
        "capture. A capture is a telegram block when it begins with \"/\" and is\n"
        "longer than 100 bytes. Its lines are walked up to the \"!\" line, and each\n"
        "thing the window would show is printed on a line of its own, in order:\n"
        "  MType<TAB>meter type                   the meter type is set\n"
        "  NN<TAB>description<TAB>value<TAB>unit  row NN (01 to 26) is filled\n"
        "A backslash, tab, carriage return and line feed inside a text are\n"
        "written as \\\\, \\t, \\r and \\n, any other control character as \\xHH.\n"
        "Output is UTF-8.\n"
        "\n"
        "Every reading (--all):\n"
        "  --all       decode every line of every whole telegram in FILE (a raw\n"
        "              log: any number of telegrams, junk before and between them\n"
        "              skipped, CR LF or LF line ends) or from the bridge, with\n"
        "              the checksum checked, and print one line per reading:\n"
        "                OBIS<TAB>name<TAB>value<TAB>unit\n"
        "              a blank line between telegrams, e.g.\n"
        "                1-0:1.8.1<TAB>Energy imported, tariff 1<TAB>4512.337<TAB>kWh\n"
        "              Times are ISO 8601 with their offset (S +02:00, W +01:00).\n"
        "  --all --json\n"
        "              one JSON object per telegram and line, e.g.\n"
        "                {\"crc\":\"ok\",\"mbus\":[{\"channel\":1,\"id\":\"G001\",\n"
        "                \"medium\":\"gas\",\"time\":\"2026-12-14T08:00:00+01:00\",\n"
        "                \"type\":3,\"unit\":\"m3\",\"value\":3217.654}],\"meter\":\"ISK5\\\\2M550T\",\n"
        "                \"readings\":{\"1-0:1.8.1\":{\"name\":\"energy_import_t1\",\n"
        "                \"unit\":\"kWh\",\"value\":4512.337},...},\n"
        "                \"time\":\"2026-12-14T08:00:05+01:00\"}\n"
        "              crc is \"ok\", \"bad\" or \"absent\" (DSMR 2.2 and 3.0 send none);\n"
        "              time is null when the meter's is impossible or all zero;\n"
        "              read from a bridge, \"received\" is when it was complete\n"
        "  --all --csv a header line, then one line per telegram, e.g.\n"
        "                time,1-0:1.8.1,1-0:1.8.2,1-0:2.8.1,1-0:2.8.2,0-0:96.14.0,...\n"
        "                2026-12-14T08:00:05+01:00,4512.337,3301.12,0,0,1,...\n"
        "              the first column is the receive time when reading a bridge;\n"
        "              the others are the energy registers, the tariff, power in\n"
        "              both directions and gas (the first M-Bus gas channel)\n"
        "  --fields LIST\n"
        "              with --csv, the columns after the first: OBIS codes and\n"
        "              gas, gas_time, time, meter, crc, separated by commas\n"
        "  --drop-bad  leave out telegrams whose checksum is wrong; without it\n"
        "              they are shown with crc \"bad\". Either way a warning on\n"
        "              standard error names the meter and time.\n"
        "              A telegram cut short is never shown. Exit status 0 when at\n"
        "              least one telegram was decoded, 1 when none.\n"
        "  Append a log: p1read --all --csv --connect meter.local --follow \\\n"
        "                  --interval 60 | tail -n +2 >> meter.csv\n"
        "\n"
        "Options:\n"
        "  --json      print one JSON object per block instead:\n"
        "              {\"meter\": \"...\", \"rows\": [{\"row\": 1, \"description\": \"...\",\n"
        "              \"value\": ..., \"unit\": \"...\"}]}, a number value as a JSON\n"
        "              number, a text value as a string\n"
        "  -h, --help  print this help and exit\n"
        "  --version   print the version and exit\n"
        "  --          end of options: a FILE beginning with \"-\" follows\n"
        "\n"
        "Reading a meter bridge:\n"
        "  --connect HOST [PORT]\n"
        "              connect to the bridge as the window's Telnet client does\n"
        "              (PORT: a number or a service name, 23 when absent or\n"
        "              empty), wait for the first whole telegram block (from a\n"
        "              \"/\" line through the line after its \"!\" line; a telegram\n"
        "              already under way at connecting is skipped), print it\n"
        "              and exit\n"
        "  --wait SECONDS\n"
        "              give up when no telegram block came within SECONDS\n"
        "              (default %1; with --follow: none by default, counted\n"
        "              afresh after each block)\n"
        "  --follow    keep reading as the window's continuous scan does: print\n"
        "              each whole telegram block, a blank line between blocks\n"
        "              (with --json one object per line), until SIGINT or\n"
        "              SIGTERM (exit 0) or the bridge closes (exit 4); output is\n"
        "              flushed after each block. A telegram cut short is never\n"
        "              printed.\n"
        "  --interval N\n"
        "              with --follow, pause N whole seconds after each read \n"
        "              (default 0: every telegram the meter sends is printed,\n"
        "              once, in order). After a pause the newest whole telegram\n"
        "              that arrived during it is printed and the older ones are\n"
        "              skipped, so a line is never N seconds stale.\n"
        "\n"
        "Publishing to an MQTT broker (with --connect and --follow):\n"
        "  --mqtt BROKER[:PORT]\n"
        "              decode every telegram that --follow reads with the full\n"
        "              decoder and publish it to the broker (PORT 1883, 8883\n"
        "              with --mqtt-tls; an IPv6 address in brackets) instead of\n"
        "              printing it. Retained, QoS 1:\n"
        "                PREFIX/state   the telegram as one JSON object: meter,\n"
        "                               crc, time, readings (by OBIS code, each\n"
        "                               with value and unit), mbus, received\n"
        "                PREFIX/status  \"online\"; \"offline\" on stopping and\n"
        "                               as the broker's last will\n"
        "                homeassistant/sensor/METERID_CODE/config\n"
        "                               Home Assistant discovery, a sensor per\n"
        "                               reading, all of one device per meter;\n"
        "                               sent on each connection and when new\n"
        "                               readings appear\n"
        "              A telegram with a bad checksum is not published. Nothing\n"
        "              is printed on standard output; faults go to standard\n"
        "              error. A broker or bridge that cannot be reached, goes\n"
        "              away or refuses is tried again after 1, 2, 4 ... up to\n"
        "              60 s, and so is a bridge silent for --wait seconds (60\n"
        "              when not given): p1read keeps running until SIGINT or\n"
        "              SIGTERM, then publishes \"offline\" and exits 0.\n"
        "  --topic PREFIX\n"
        "              the topic prefix (default kestrum/METERID, METERID the\n"
        "              meter's equipment identifier, letters, digits, _ and -)\n"
        "  --mqtt-user NAME\n"
        "              log in to the broker as NAME; the password is the first\n"
        "              line of --mqtt-password-file PATH, else the environment\n"
        "              variable KESTRUM_MQTT_PASSWORD (never an argument)\n"
        "  --mqtt-password-file PATH\n"
        "  --mqtt-tls  connect with TLS; the broker's certificate and host name\n"
        "              are always checked, against the system's CA store or\n"
        "  --mqtt-cafile PATH\n"
        "              the CA certificate (PEM) that signed it\n"
        "Home Assistant needs only its MQTT integration on the same broker.\n"
        "Watch what is published with:\n"
        "  mosquitto_sub -h BROKER -v -t 'kestrum/#' -t 'homeassistant/sensor/#'\n"
        "\n"
        "Exit status: 0 the block was shown (or --follow was stopped by a\n"
        "signal), 1 the input is not a telegram block, 2 bad usage, the input\n"
        "could not be read or the connection could not be made, 3 no telegram\n"
        "block within --wait, 4 the bridge closed the connection.\n").arg(defaultwaitseconds);
}

int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    QByteArray capture;
    QString error;
    if (fromstandardinput(options)) {
        if (!readstandardinput(capture, error)) {
            err << "p1read: cannot read standard input: " << error << '\n';
            return p1readfailed;
        }
    } else if (!readfile(options.file, capture, error)) {
        err << "p1read: cannot read '" << options.file << "': " << error << '\n';
        return p1readfailed;
    }
    if (options.full.all) {
        FullPrinter printer(options.full, false, out, err);
        if (printtelegrams(capture, printer) > 0)
            return p1readshown;
        err << "p1read: no whole telegram in " << inputname(options) << '\n';
        return p1readnoblock;
    }
    if (!istelegramblock(capture)) {
        err << "p1read: not a telegram block\n";
        return p1readnoblock;
    }
    printtelegramblock(capture, options.form, out);
    return p1readshown;
}

int runp1read(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUM_VERSION));
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QTextStream err(stderr);
    err.setCodec("UTF-8");

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    P1readOptions options;
    QString error;
    if (!parsep1readoptions(arguments, options, error)) {
        err << "p1read: " << error << "\nTry 'p1read --help'.\n";
        return p1readfailed;
    }
    if (options.help) {
        out << p1readhelp();
        return p1readshown;
    }
    if (options.version) {
        out << "p1read " << QCoreApplication::applicationVersion() << '\n';
        return p1readshown;
    }
    if (options.mqtt.enabled)
        return p1readmqtt(options.live, options.mqtt, err);
    if (options.live.connect && options.full.all) {
        FullPrinter printer(options.full, true, out, err);
        return p1readlive(options.live, [&printer](const QByteArray &block) {
            printer.print(block, QDateTime::currentDateTime());
        }, err);
    }
    if (options.live.connect)
        return p1readlive(options.live, blockprinter(options.form, out), err);
    return p1readcapture(options, out, err);
}
