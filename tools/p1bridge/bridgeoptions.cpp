#include "tools/p1bridge/bridgeoptions.h"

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

bool takesvalue(const QString &name)
{
    static const QStringList names = {"host", "port", "period", "chunk", "close-after", "data"};
    return names.contains(name);
}

bool setflag(const QString &name, BridgeOptions &options)
{
    if (name == QLatin1String("help"))
        options.help = true;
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

bool setvalue(const QString &name, const QString &value, BridgeOptions &options, QString &error)
{
    const QString quoted = QLatin1Char('\'') + value + QLatin1Char('\'');
    long whole = 0;
    if (name == QLatin1String("host")) {
        if (readhost(value, options.host))
            return true;
        error = QStringLiteral("--host: %1 is not an IP address").arg(quoted);
    } else if (name == QLatin1String("port")) {
        if (readwhole(value, 0, 65535, whole)) {
            options.port = quint16(whole);
            return true;
        }
        error = QStringLiteral("--port: %1 is not a port number from 0 to 65535").arg(quoted);
    } else if (name == QLatin1String("period")) {
        bool ok = false;
        const double seconds = value.trimmed().isEmpty() ? 0 : value.toDouble(&ok);
        if (ok && seconds >= 0.01 && seconds <= 86400) {
            options.period = seconds;
            return true;
        }
        error = QStringLiteral("--period: %1 is not a number of seconds from 0.01 to 86400").arg(quoted);
    } else if (name == QLatin1String("chunk")) {
        if (readwhole(value, 1, 1 << 20, whole)) {
            options.chunk = int(whole);
            return true;
        }
        error = QStringLiteral("--chunk: %1 is not a number of bytes from 1 to 1048576").arg(quoted);
    } else if (name == QLatin1String("close-after")) {
        if (readwhole(value, 1, 1000000000, whole)) {
            options.closeafter = int(whole);
            return true;
        }
        error = QStringLiteral("--close-after: %1 is not a number of telegrams from 1 to 1000000000").arg(quoted);
    } else if (name == QLatin1String("data")) {
        if (!value.isEmpty()) {
            options.data = value;
            return true;
        }
        error = QStringLiteral("--data: the path is empty");
    }
    return false;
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
    if (options.once && options.closeafter > 0) {
        error = QStringLiteral("--once and --close-after cannot be used together");
        return false;
    }
    return true;
}

QString bridgehelp()
{
    return QStringLiteral(
        "Usage: p1bridge [options]\n"
        "\n"
        "A simulated DSMR P1 meter bridge. It listens on a TCP port and serves\n"
        "every client, each on its own from its connection on, the sample\n"
        "telegrams in turn, one every period, the first at once. The telegrams\n"
        "are live: the timestamps show the current local time, the energy\n"
        "registers and the gas reading count up, the powers, voltages and\n"
        "currents vary, and the CRC is recomputed. Connections, disconnections\n"
        "and what clients send are logged on standard error. SIGINT or SIGTERM\n"
        "stops it (exit status 0).\n"
        "\n"
        "Options:\n"
        "  --host ADDR        listen on this IP address (default 127.0.0.1)\n"
        "  --port N           listen on this port (default 2323); 0 picks a free\n"
        "                     one. The first line on standard output names the\n"
        "                     address: \"p1bridge: listening on 127.0.0.1:2323\"\n"
        "  --period SECONDS   time between two telegrams (default 1, as a\n"
        "                     DSMR 5 meter; 10 for older meters; fractions allowed)\n"
        "  --telnet           act as a serial server in Telnet mode: send option\n"
        "                     negotiations on connect, double 0xFF data bytes and\n"
        "                     log the client's answers\n"
        "  --delimiter        end each telegram with \">\"\n"
        "  --chunk N          send each telegram in pieces of N bytes, 20 ms apart\n"
        "  --once             send one telegram to each client, then stay idle\n"
        "  --close-after N    close each connection after N telegrams\n"
        "  --data PATH        serve the telegram_*.txt files of directory PATH in\n"
        "                     name order, or the one file PATH, instead of the\n"
        "                     built-in sample telegrams\n"
        "  --list             list the sample telegrams and exit\n"
        "  -h, --help         show this help and exit\n"
        "\n"
        "Exit status: 0 when stopped by a signal, 1 when it cannot listen or has\n"
        "no telegrams, 2 for an unknown option or a bad value.\n");
}
