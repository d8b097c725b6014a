/*
 * Turns the relay's command line options into RelaySettings. The handlers built by
 * relayoptiongroup() check each value and store it in the caller's RelayOptions, along with flags
 * for which options were given. Once all are read, relayconsistent() judges the combination from
 * those flags, and relaysettings() adds the listening address and mode to a copy of the settings.
 */
#include "tools/p1bridge/relayoptions.h"

#include "meterlink/serialformat.h"

namespace {

constexpr int mostclients = 1000;
// In seconds: one day.
constexpr int longestsilence = 86400;

// Writes count only on success, so a refused value leaves the earlier one in place. toInt()
// rejects empty text, letters and numbers too large for an int, but takes a leading plus sign,
// which is therefore tested apart: '+5' is refused where '5' passes.
bool readcount(const QString &option, const QString &value, int lowest, int highest, int &count, QString &error)
{
    bool ok = false;
    const int whole = value.toInt(&ok);
    if (ok && whole >= lowest && whole <= highest && !value.startsWith(QLatin1Char('+'))) {
        count = whole;
        return true;
    }
    error = QStringLiteral("%1: '%2' is not a whole number from %3 to %4").arg(option, value).arg(lowest).arg(highest);
    return false;
}

} // namespace

// The handlers keep references to options and its settings, so options must outlive the group
// returned. The defaults in the help texts are read from settings during this call; it has to come
// before parsing, or they would show values already given.
OptionGroup relayoptiongroup(RelayOptions &options)
{
    RelaySettings &settings = options.settings;
    QVector<ToolOption> entries = {
        {{QStringLiteral("from-serial")}, QStringLiteral("DEVICE"),
         QStringLiteral("read a real meter through its serial cable (/dev/ttyUSB0, COM3) and serve its "
                        "telegrams, instead of simulating one"),
         [&options, &settings](const QString &value, QString &error) {
             // An empty device must not get through: serverelay() reads it as there being no
             // serial line.
             if (value.isEmpty()) {
                 error = QStringLiteral("--from-serial: the value is empty");
                 return false;
             }
             options.fromserial = true;
             settings.upstream.device = value;
             return true;
         }},
        {{QStringLiteral("serial-format")}, QStringLiteral("FORMAT"),
         QStringLiteral("the cable's format: 115200-8N1 (DSMR 4 and 5, the default), 9600-7E1 (DSMR 2.2 and "
                        "3.0) or auto (start at 115200-8N1, try the other after %1 s of bytes without a whole "
                        "telegram, and back; the format found is logged)").arg(formatswitchms / 1000),
         [&options, &settings](const QString &value, QString &error) {
             const std::optional<SerialFormat> format = serialformatnamed(value);
             if (!format) {
                 error = QStringLiteral("--serial-format: '%1' is not 115200-8N1, 9600-7E1 or auto").arg(value);
                 return false;
             }
             // Kept apart from the format itself, because the default format may also be given
             // explicitly, and relayconsistent() must still notice it without --from-serial.
             options.formatgiven = true;
             settings.upstream.format = *format;
             return true;
         }},
        {{QStringLiteral("from")}, QStringLiteral("HOST:PORT"),
         QStringLiteral("read another bridge (a dongle that takes one client; PORT 23 when left out) and "
                        "serve its telegrams, instead of simulating a meter"),
         [&options, &settings](const QString &value, QString &error) {
             // The parser's message names no option, so the option is put in front. The flag is
             // set only once the place has been read.
             if (!parseupstreambridge(value, settings.upstream, error)) {
                 error = QStringLiteral("--from: ") + error;
                 return false;
             }
             options.frombridge = true;
             return true;
         }},
        {{QStringLiteral("max-clients")}, QStringLiteral("N"),
         QStringLiteral("serve at most N clients at once (default %1); more are logged and closed")
             .arg(settings.clientlimits.maxclients),
         [&options, &settings](const QString &value, QString &error) {
             // Records that a limit was given even when it equals the default, which the number
             // alone could not tell.
             options.limitsgiven = true;
             return readcount(QStringLiteral("--max-clients"), value, 1, mostclients, settings.clientlimits.maxclients, error);
         }},
        {{QStringLiteral("silence")}, QStringLiteral("SECONDS"),
         QStringLiteral("count the meter as lost after SECONDS without a whole telegram (default %1)")
             .arg(settings.upstreamlimits.silencems / 1000),
         [&options, &settings](const QString &value, QString &error) {
             options.limitsgiven = true;
             int seconds = 0;
             // Read into a local first, as the limit is kept in milliseconds: 90 is stored as
             // 90000, and a refused value leaves the limit alone.
             if (!readcount(QStringLiteral("--silence"), value, 1, longestsilence, seconds, error))
                 return false;
             settings.upstreamlimits.silencems = qint64(seconds) * 1000;
             return true;
         }},
    };
    // The numbers come from the limits in force: 16 waiting telegrams, and 60000 ms shown as 60 s.
    // The division drops any part of a second.
    const QString note = QStringLiteral(
        "  Each client gets whole telegrams, byte for byte as the meter sent them,\n"
        "  from the next one after it connected. A client that does not keep up\n"
        "  loses its oldest waiting telegrams (at most %1 wait) and one that takes\n"
        "  nothing for %2 s is disconnected. A lost meter (cable unplugged, bridge\n"
        "  gone or silent) is tried again after 1, 2, 4 ... 60 s while the clients\n"
        "  stay connected. --host, --port and --telnet apply; the meter options\n"
        "  do not.\n")
                             .arg(settings.clientlimits.queuetelegrams)
                             .arg(settings.clientlimits.stallms / 1000);
    return {QStringLiteral("A real bridge: one meter, many readers:"), entries, note};
}

bool relaying(const RelayOptions &options)
{
    return options.fromserial || options.frombridge;
}

// Reports the first broken rule only, in the order tested; two sources at once come before
// everything else. The result is taken from error itself, so error must be empty on entry: a
// message left in it would count as a broken rule.
bool relayconsistent(const RelayOptions &options, bool simulating, QString &error)
{
    if (options.fromserial && options.frombridge)
        error = QStringLiteral("--from-serial and --from cannot be used together");
    else if (options.formatgiven && !options.fromserial)
        error = QStringLiteral("--serial-format needs --from-serial");
    else if (options.limitsgiven && !relaying(options))
        error = QStringLiteral("--max-clients and --silence need --from-serial or --from");
    else if (relaying(options) && simulating)
        error = QStringLiteral("--from-serial and --from relay a real meter: the options of the simulated meter cannot be used with them");
    return error.isEmpty();
}

// Works on a copy, leaving options as parsed. Host, port and telnet from the arguments replace
// whatever the settings held.
RelaySettings relaysettings(const RelayOptions &options, const QHostAddress &host, quint16 port, bool telnet)
{
    RelaySettings settings = options.settings;
    settings.host = host;
    settings.port = port;
    settings.telnet = telnet;
    return settings;
}
