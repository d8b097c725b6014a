#include "tools/p1bridge/bridgeoptions.h"

#include "tools/p1bridge/bridgesamples.h"
#include "tools/p1bridge/linepacing.h"

#include <charconv>

namespace {

// A whole decimal number from lowest to highest, or nothing.
bool readwhole(const QString &text, long lowest, long highest, long &value)
{
    const QByteArray digits = text.toLatin1();
    const char *end = digits.constData() + digits.size();
    const auto [stop, failure] = std::from_chars(digits.constData(), end, value);
    return !digits.isEmpty() && failure == std::errc() && stop == end && value >= lowest
        && value <= highest;
}

bool readhost(const QString &text, QHostAddress &host)
{
    if (text == QLatin1String("localhost")) {
        host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return host.setAddress(text);
}

bool readperiod(const QString &text, double &period)
{
    bool ok = false;
    const double seconds = text.trimmed().isEmpty() ? -1 : text.toDouble(&ok);
    if (!ok || !(seconds == 0 || (seconds >= shortestperiod && seconds <= longestperiod)))
        return false;
    period = seconds;
    return true;
}

bool takesvalue(const QString &name)
{
    static const QStringList names = {"host", "port", "meter", "period", "baud", "chunk",
                                      "close-after", "serial", "data"};
    return names.contains(name);
}

bool setflag(const QString &name, BridgeOptions &options)
{
    if (name == QLatin1String("help"))
        options.help = true;
    else if (name == QLatin1String("version"))
        options.version = true;
    else if (name == QLatin1String("list"))
        options.list = true;
    else if (name == QLatin1String("telnet"))
        options.telnet = true;
    else if (name == QLatin1String("delimiter"))
        options.delimiter = true;
    else if (name == QLatin1String("once"))
        options.once = true;
    else
        return false;
    return true;
}

// Sets a number option; false with a message when value is out of its bounds.
bool setnumber(const QString &name, const QString &value, BridgeOptions &options, QString &error)
{
    const QString quoted = QLatin1Char('\'') + value + QLatin1Char('\'');
    long whole = 0;
    if (name == QLatin1String("port")) {
        if (readwhole(value, 0, 65535, whole)) {
            options.port = quint16(whole);
            return true;
        }
        error = QStringLiteral("--port: %1 is not a port number from 0 to 65535").arg(quoted);
    } else if (name == QLatin1String("period")) {
        if (readperiod(value, options.period))
            return true;
        error = QStringLiteral("--period: %1 is not 0 or a number of seconds from %2 to %3")
                    .arg(quoted).arg(shortestperiod).arg(longestperiod);
    } else if (name == QLatin1String("baud")) {
        if (readwhole(value, 0, 0, whole) || readwhole(value, lowestbaud, highestbaud, whole)) {
            options.baud = int(whole);
            return true;
        }
        error = QStringLiteral("--baud: %1 is not 0 or a line speed from %2 to %3")
                    .arg(quoted).arg(lowestbaud).arg(highestbaud);
    } else if (name == QLatin1String("chunk")) {
        if (readwhole(value, 1, largestchunk, whole)) {
            options.chunk = int(whole);
            return true;
        }
        error = QStringLiteral("--chunk: %1 is not a number of bytes from 1 to %2").arg(quoted).arg(largestchunk);
    } else if (name == QLatin1String("close-after")) {
        if (readwhole(value, 1, mostclosings, whole)) {
            options.closeafter = int(whole);
            return true;
        }
        error = QStringLiteral("--close-after: %1 is not a number of telegrams from 1 to %2")
                    .arg(quoted).arg(mostclosings);
    }
    return false;
}

bool setvalue(const QString &name, const QString &value, BridgeOptions &options, QString &error)
{
    if (name == QLatin1String("host")) {
        if (readhost(value, options.host))
            return true;
        error = QStringLiteral("--host: '%1' is not an IP address").arg(value);
        return false;
    }
    QString *text = name == QLatin1String("meter") ? &options.meter
        : name == QLatin1String("serial")          ? &options.serial
        : name == QLatin1String("data")            ? &options.data
                                                   : nullptr;
    if (!text)
        return setnumber(name, value, options, error);
    if (value.isEmpty()) {
        error = QStringLiteral("--%1: the value is empty").arg(name);
        return false;
    }
    *text = value;
    return true;
}

// Whether the options make sense together; a message in error when not.
bool consistent(const BridgeOptions &options, QString &error)
{
    if (options.once && options.closeafter > 0)
        error = QStringLiteral("--once and --close-after cannot be used together");
    else if (options.period == 0 && options.baud == 0)
        error = QStringLiteral("--period 0 sends telegrams back to back at the line's speed; it needs a --baud other than 0");
    else if (!options.serial.isEmpty() && (options.telnet || options.once || options.closeafter > 0))
        error = QStringLiteral("--serial writes to one line, not to clients: --telnet, --once and --close-after cannot be used with it");
    return error.isEmpty();
}

}

bool parsebridgeoptions(const QStringList &arguments, BridgeOptions &options, QString &error)
{
    for (int index = 0; index < arguments.size(); ++index) {
        const QString &argument = arguments[index];
        if (argument == QLatin1String("-h")) {
            options.help = true;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2) {
            error = argument.startsWith(QLatin1Char('-'))
                ? QStringLiteral("unknown option '%1'").arg(argument)
                : QStringLiteral("unexpected argument '%1'").arg(argument);
            return false;
        }
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        if (takesvalue(name)) {
            QString value;
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (index + 1 < arguments.size()) {
                value = arguments[++index];
            } else {
                error = QStringLiteral("--%1 needs a value").arg(name);
                return false;
            }
            if (!setvalue(name, value, options, error))
                return false;
        } else if (equals >= 0 && setflag(name, options)) {
            error = QStringLiteral("--%1 takes no value").arg(name);
            return false;
        } else if (!setflag(name, options)) {
            error = QStringLiteral("unknown option '%1'").arg(argument.left(equals < 0 ? -1 : equals));
            return false;
        }
    }
    return consistent(options, error);
}

QString bridgehelp()
{
    return QStringLiteral(
        "Usage: p1bridge [options]\n"
        "\n"
        "A simulated DSMR P1 meter behind a network bridge. It simulates one\n"
        "meter and serves its telegrams on a TCP port to every client, as a\n"
        "serial splitter would: the clients connected at a moment all get the\n"
        "same bytes at the same moment, and a client that connects while a\n"
        "telegram is under way gets the rest of it. Telegrams start on\n"
        "wall-clock multiples of the period and go out at the line's speed,\n"
        "as a meter sends them. They are live: the timestamps show the\n"
        "current local time, the energy registers and the gas reading count\n"
        "on from the bridge's start whether or not a client is connected,\n"
        "the powers, voltages and currents vary, and the CRC is recomputed.\n"
        "On a Dutch meter tariff 1 is the low rate (23:00 to 07:00 and\n"
        "weekends), on a Belgian meter tariff 2 is. Connections,\n"
        "disconnections and what clients send are logged on standard error.\n"
        "SIGINT or SIGTERM stops it (exit status 0).\n"
        "\n"
        "Options:\n"
        "  --meter NAME       the meter to simulate, by the name --list shows\n"
        "                     (default %1)\n"
        "  --list             list the meters and exit\n"
        "  --period SECONDS   start telegrams on wall-clock multiples of SECONDS\n"
        "                     (default 1, as a DSMR 5 meter; 10 as DSMR 2.2 to\n"
        "                     4.2 meters; fractions from %2 allowed). A telegram\n"
        "                     that outlasts the period delays the next to the\n"
        "                     first multiple after it. 0 sends telegrams back\n"
        "                     to back as fast as the line allows, to measure\n"
        "                     throughput\n"
        "  --baud N           the line's speed: each telegram goes out at N/%3\n"
        "                     bytes a second (default %4 for a meter that\n"
        "                     sends a CRC, as DSMR 4 and 5 meters do, %5 for\n"
        "                     one without, as DSMR 2.2 and 3 meters); 0 sends\n"
        "                     each telegram at once\n"
        "  --chunk N          pass on what the line carries in pieces of N\n"
        "                     bytes, the last of a telegram shorter, as a bridge\n"
        "                     that buffers does (default: what the line carried,\n"
        "                     every %6 ms)\n"
        "  --delimiter        end each telegram with \">\"\n"
        "  --telnet           act as a serial server in Telnet mode: send option\n"
        "                     negotiations on connect, double 0xFF data bytes and\n"
        "                     log the client's answers\n"
        "  --once             send each client one whole telegram, then no more\n"
        "  --close-after N    close each connection after N whole telegrams\n"
        "  --host ADDR        listen on this IP address (default 127.0.0.1)\n"
        "  --port N           listen on this port (default 2323); 0 picks a free\n"
        "                     one. The first line on standard output names the\n"
        "                     address: \"p1bridge: listening on 127.0.0.1:2323\"\n"
        "  --serial PATH      write the telegrams to a serial line instead of\n"
        "                     serving TCP: to the terminal at PATH (a serial\n"
        "                     port, set to --baud, 7E1 for a meter without CRC,\n"
        "                     8N1 otherwise), or, when nothing is at PATH, to a\n"
        "                     new pseudo-terminal whose far end PATH then links\n"
        "                     to, for a serial server such as ser2net to open;\n"
        "                     what is sent while no program has it open is lost,\n"
        "                     as on a line with no receiver. The first line on\n"
        "                     standard output names it: \"p1bridge: writing to\n"
        "                     PATH (/dev/pts/3)\"\n"
        "  --data PATH        take the meters from the telegram_NAME.txt files\n"
        "                     of directory PATH, or the one file PATH, instead\n"
        "                     of the built-in ones\n"
        "  --version          show the version and exit\n"
        "  -h, --help         show this help and exit\n"
        "\n"
        "Exit status: 0 when stopped by a signal, 1 when it cannot listen, cannot\n"
        "open the serial line or has no telegrams, 2 for an unknown option, a bad\n"
        "value or an unknown meter.\n")
        .arg(defaultmetername)
        .arg(shortestperiod)
        .arg(bitsperbyte)
        .arg(newmeterbaud)
        .arg(oldmeterbaud)
        .arg(pacingtick);
}
