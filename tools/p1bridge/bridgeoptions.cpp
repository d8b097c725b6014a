/*
 * Turns p1bridge's command line into a BridgeOptions and makes the help text from the same table
 * of options, so that what is parsed and what is described come from one place.
 * bridgecommandline() builds that table; the functions in it take one option each and write its
 * value straight into the caller's BridgeOptions through a reference, so that object has to live
 * as long as the table is used. Only after the whole line was read does consistent() compare the
 * options with one another, and it relies on values that stand for "not given", such as an empty
 * text, a baud below 0 or a count of 0.
 */
#include "tools/p1bridge/bridgeoptions.h"

#include "decryption/cipheredframe.h"
#include "decryption/frameencryptor.h"

#include "tools/p1bridge/bridgesamples.h"
#include "tools/p1bridge/linepacing.h"
#include "tools/p1bridge/meterload.h"
#include "tools/p1bridge/simulatedclock.h"
#include "tools/exitcodes.h"

#include <charconv>

namespace {

// A whole decimal number from lowest to highest, or nothing.
bool readwhole(const QString &text, long lowest, long highest, long &value)
{
    // The bytes stay in a variable because from_chars() works on plain pointers: end and stop both
    // point into digits, which has to outlive the comparison below.
    const QByteArray digits = text.toLatin1();
    const char *end = digits.constData() + digits.size();
    // from_chars() takes a minus sign but no plus sign and no leading blanks, so "+5" and " 5"
    // fail. A number too large for a long comes back as a failure, not as a wrapped value.
    const auto [stop, failure] = std::from_chars(digits.constData(), end, value);
    // stop has to be at the end, or "12x" would pass as 12. The range is tested after value was
    // written: "70000" read as a port returns false yet leaves 70000 in value, so callers hand in
    // a local variable and copy it only on true.
    return !digits.isEmpty() && failure == std::errc() && stop == end && value >= lowest
        && value <= highest;
}

// Takes a numeric address, or localhost as the one name: setAddress() parses the text and looks
// nothing up, so another host name gives false.
bool readhost(const QString &text, QHostAddress &host)
{
    if (text == QLatin1String("localhost")) {
        host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return host.setAddress(text);
}

// Sets period to 0 or to a length from shortestperiod to longestperiod; otherwise returns false
// and leaves period as it was. 0 is let in apart from the range because it means telegrams back to
// back, not a length of time.
bool readperiod(const QString &text, double &period)
{
    bool ok = false;
    const double seconds = text.trimmed().isEmpty() ? -1 : text.toDouble(&ok);
    if (!ok || !(seconds == 0 || (seconds >= shortestperiod && seconds <= longestperiod)))
        return false;
    period = seconds;
    return true;
}

// Sets text to value unless value is empty.
bool readtext(const QString &option, const QString &value, QString &text, QString &error)
{
    // An empty text is how consistent() recognises an option that was not given. Were "--encrypt="
    // accepted as it is, the telegrams would go out unencrypted without a word.
    if (value.isEmpty()) {
        error = QStringLiteral("%1: the value is empty").arg(option);
        return false;
    }
    text = value;
    return true;
}

// Lets 0 through, with which the system picks a free port. port is left as it was when the value
// is refused.
bool readport(const QString &value, quint16 &port, QString &error)
{
    long whole = 0;
    if (readwhole(value, 0, 65535, whole)) {
        // The range makes this cast exact: 65535 is the largest quint16, and 65536, which the cast
        // would turn into 0, was refused above.
        port = quint16(whole);
        return true;
    }
    error = QStringLiteral("--port: '%1' is not a port number from 0 to 65535").arg(value);
    return false;
}

// Sets baud to 0, which sends each telegram at once, or to a speed within the bounds. A baud below
// 0 is the mark for "not given", so 0 remains a choice of its own.
bool readbaud(const QString &value, int &baud, QString &error)
{
    long whole = 0;
    // Two ranges, since the speeds between 0 and lowestbaud are refused. The second call parses
    // the text anew, so what the first left in whole does not matter.
    if (readwhole(value, 0, 0, whole) || readwhole(value, lowestbaud, highestbaud, whole)) {
        baud = int(whole);
        return true;
    }
    error = QStringLiteral("--baud: '%1' is not 0 or a line speed from %2 to %3").arg(value).arg(lowestbaud).arg(highestbaud);
    return false;
}

// Starts at 1 because a chunk of 0 stands for no --chunk at all.
bool readchunk(const QString &value, int &chunk, QString &error)
{
    long whole = 0;
    if (readwhole(value, 1, largestchunk, whole)) {
        chunk = int(whole);
        return true;
    }
    error = QStringLiteral("--chunk: '%1' is not a number of bytes from 1 to %2").arg(value).arg(largestchunk);
    return false;
}

// Starts at 1 because 0 means no limit: both consistent() and BridgeClients::telegramends() act on
// closeafter only when it is above 0.
bool readcloseafter(const QString &value, int &closeafter, QString &error)
{
    long whole = 0;
    if (readwhole(value, 1, mostclosings, whole)) {
        closeafter = int(whole);
        return true;
    }
    error = QStringLiteral("--close-after: '%1' is not a number of telegrams from 1 to %2").arg(value).arg(mostclosings);
    return false;
}

// An option that takes no value and sets flag.
std::function<bool(const QString &, QString &)> setting(bool &flag)
{
    // The capture refers to the caller's bool, not to the parameter, so the function still works
    // after setting() has returned, as long as the BridgeOptions lives. Giving the option twice
    // changes nothing more.
    return [&flag](const QString &, QString &) {
        flag = true;
        return true;
    };
}

QString synopsis()
{
    // The status comes from exitstatus::done, so the help follows when that constant changes. In
    // this text a percent sign before a digit would be taken as another place marker for arg().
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
        "current local time, the energy registers count on from the bridge's\n"
        "start whether or not a client is connected, the powers, voltages and\n"
        "currents vary as a household's with solar panels (feeding in by\n"
        "daylight only), the gas reading and its time change on each whole\n"
        "hour, as a gas meter reports, and the CRC is recomputed.\n"
        "On a Dutch meter tariff 1 is the low rate (23:00 to 07:00 and\n"
        "weekends), on a Belgian meter tariff 2 is. Connections,\n"
        "disconnections and what clients send are logged on standard error.\n"
        "SIGINT or SIGTERM stops it (exit status %1). Every option may be\n"
        "given as --option VALUE or --option=VALUE.\n").arg(exitstatus::done);
}

QString epilogue()
{
    // arg() replaces the lowest-numbered marker left, so the three calls have to stay in the order
    // of the numbers in the text; swapped, the help would tell the wrong status for an outcome.
    return QStringLiteral(
               "Exit status:\n"
               "  %1  stopped by a signal; --help, --version, --list\n"
               "  %2  no telegram to send: none are built in\n"
               "  %3  bad usage (an unknown option, a bad value, an unknown meter,\n"
               "     --data without telegrams), or it cannot listen or open the\n"
               "     serial line\n")
        .arg(exitstatus::done)
        .arg(exitstatus::notelegram)
        .arg(exitstatus::failed);
}

// The options on what the simulated meter sends and how fast. The lambdas hold options by
// reference and run later, when a command line is parsed, not while this list is made.
QVector<ToolOption> meteroptions(BridgeOptions &options)
{
    return {
        {{QStringLiteral("meter")}, QStringLiteral("NAME"),
         QStringLiteral("the meter to simulate (default %1), by the names --list shows").arg(defaultmetername),
         [&options](const QString &value, QString &error) {
             // Any text but an empty one passes: whether a meter of that name exists is not
             // decided here.
             return readtext(QStringLiteral("--meter"), value, options.meter, error);
         }},
        {{QStringLiteral("list")}, QString(), QStringLiteral("list the meters and exit"), setting(options.list)},
        {{QStringLiteral("period")}, QStringLiteral("SECONDS"),
         QStringLiteral("start telegrams on wall-clock multiples of SECONDS (default 1, as a DSMR 5 meter; 10 "
                        "as DSMR 2.2 to 4.2 meters; fractions from %1 allowed). A telegram that outlasts the "
                        "period delays the next to the first multiple after it. 0 sends telegrams back to back "
                        "as fast as the line allows, to measure throughput").arg(shortestperiod),
         [&options](const QString &value, QString &error) {
             if (readperiod(value, options.period))
                 return true;
             error = QStringLiteral("--period: '%1' is not 0 or a number of seconds from %2 to %3")
                         .arg(value).arg(shortestperiod).arg(longestperiod);
             return false;
         }},
        {{QStringLiteral("start")}, QStringLiteral("YYYY-MM-DDThh:mm"),
         QStringLiteral("the simulated meter's clock starts at this Amsterdam time instead of now; its "
                        "telegrams carry that time (S or W as it falls), its tariff follows it"),
         [&options](const QString &value, QString &error) {
             // consistent() takes a valid start as the sign that --start was given.
             if (readsimulatedstart(value, options.start))
                 return true;
             error = QStringLiteral("--start: '%1' is no Amsterdam time as YYYY-MM-DDThh:mm").arg(value);
             return false;
         }},
        {{QStringLiteral("speed")}, QStringLiteral("N"),
         QStringLiteral("the simulated meter's clock runs N times as fast as the wall clock (default 1, up to "
                        "%1), its registers rising as fast: with --period 1 --speed 900 each telegram is a "
                        "quarter hour later than the one before, so a day takes 96 s")
             .arg(fastestclock),
         [&options](const QString &value, QString &error) {
             bool ok = false;
             const double speed = value.toDouble(&ok);
             // Fractions such as 1.5 pass, but nothing below 1, so the simulated clock cannot run
             // slower than the wall clock. "nan" fails the comparisons and ends at the error.
             if (ok && speed >= 1 && speed <= fastestclock) {
                 options.speed = speed;
                 return true;
             }
             error = QStringLiteral("--speed: '%1' is not a number from 1 to %2").arg(value).arg(fastestclock);
             return false;
         }},
        {{QStringLiteral("load")}, QStringLiteral("KW"),
         QStringLiteral("the simulated household draws KW kW (such as 2.5, 0 to %1), all on L1, and its panels "
                        "give nothing: the import registers, 1-0:1.7.0 and a Belgian meter's 1-0:1.4.0 and "
                        "1-0:1.6.0 follow it")
             .arg(largestload),
         [&options](const QString &value, QString &error) {
             // Stored before it is tested, so a value that does not read also replaces the load of
             // an earlier --load; options.load is of use only after true.
             options.load = readload(value);
             if (options.load)
                 return true;
             error = QStringLiteral("--load: '%1' is not a load in kW from 0 to %2").arg(value).arg(largestload);
             return false;
         }},
        {{QStringLiteral("load-file")}, QStringLiteral("FILE"),
         QStringLiteral("as --load, the load read from FILE (a number of kW, such as 2.5) before each "
                        "telegram, so that a new load written into it holds from the next telegram on; it "
                        "must read at the start, and while it does not later the last load stays (with "
                        "--load, that load until it first reads)"),
         [&options](const QString &value, QString &error) {
             // Only the path is checked and kept; the file is not opened here, so a missing one
             // goes unnoticed at this point.
             if (value.isEmpty()) {
                 error = QStringLiteral("--load-file needs a file");
                 return false;
             }
             options.loadfile = value;
             return true;
         }},
        {{QStringLiteral("baud")}, QStringLiteral("N"),
         QStringLiteral("the line's speed: each telegram goes out at N/%1 bytes a second (default %2 for a "
                        "meter that sends a CRC, as DSMR 4 and 5 meters do, %3 for one without, as DSMR 2.2 "
                        "and 3 meters); 0 sends each telegram at once")
             .arg(bitsperbyte).arg(newmeterbaud).arg(oldmeterbaud),
         [&options](const QString &value, QString &error) { return readbaud(value, options.baud, error); }},
        {{QStringLiteral("chunk")}, QStringLiteral("N"),
         QStringLiteral("pass on what the line carries in pieces of N bytes, the last of a telegram shorter, "
                        "as a bridge that buffers does (default: what the line carried, every %1 ms)")
             .arg(pacingtick),
         [&options](const QString &value, QString &error) { return readchunk(value, options.chunk, error); }},
        {{QStringLiteral("delimiter")}, QString(), QStringLiteral("end each telegram with \">\""),
         setting(options.delimiter)},
        {{QStringLiteral("encrypt")}, QStringLiteral("KEYFILE"),
         QStringLiteral("send each telegram as an encrypting meter of Luxembourg or Austria does: as one binary "
                        "frame (DLMS general-glo-ciphering, AES-128-GCM, security byte 0x30), the frame counter "
                        "rising by one a frame from the current Unix time on. KEYFILE's first line is the "
                        "32-hexadecimal-digit encryption key, its optional second line the authentication key "
                        "(16 zero bytes when absent), as p1read --key-file reads them. The frames' 0xFF bytes go doubled "
                        "only with --telnet, as from a serial server in Telnet mode; without it they go as they are, "
                        "as from a raw TCP gateway"),
         [&options](const QString &value, QString &error) {
             // The value is the path of the key file, not a key, and nothing is read from the file
             // here.
             return readtext(QStringLiteral("--encrypt"), value, options.encrypt, error);
         }},
        {{QStringLiteral("system-title")}, QStringLiteral("TEXT"),
         QStringLiteral("with --encrypt, the meter's system title: 8 printable ASCII characters or 16 "
                        "hexadecimal digits (default %1)").arg(QString::fromLatin1(defaultsystemtitle())),
         [&options](const QString &value, QString &error) {
             const std::optional<QByteArray> title = parsesystemtitle(value);
             if (!title)
                 error = QStringLiteral("--system-title: '%1' is neither 8 printable ASCII characters nor 16 "
                                        "hexadecimal digits").arg(value);
             // A title that does not parse is stored as empty, the same as none given; the error
             // set above and the false below are what tell the two apart.
             options.systemtitle = title.value_or(QByteArray());
             return bool(title);
         }},
    };
}

// The options on where the telegrams go and to whom. bridgecommandline() joins them to
// meteroptions() under one heading, so the split between the two lists does not show in the table.
QVector<ToolOption> serveroptions(BridgeOptions &options)
{
    return {
        {{QStringLiteral("telnet")}, QString(),
         QStringLiteral("act as a serial server in Telnet mode: send option negotiations on connect, double "
                        "0xFF data bytes and log the client's answers"),
         setting(options.telnet)},
        {{QStringLiteral("once")}, QString(), QStringLiteral("send each client one whole telegram, then no more"),
         setting(options.once)},
        {{QStringLiteral("close-after")}, QStringLiteral("N"),
         QStringLiteral("close each connection after N whole telegrams"),
         [&options](const QString &value, QString &error) {
             return readcloseafter(value, options.closeafter, error);
         }},
        {{QStringLiteral("host")}, QStringLiteral("ADDR"),
         QStringLiteral("listen on this IP address (default 127.0.0.1)"),
         [&options](const QString &value, QString &error) {
             if (readhost(value, options.host))
                 return true;
             error = QStringLiteral("--host: '%1' is not an IP address").arg(value);
             return false;
         }},
        {{QStringLiteral("port")}, QStringLiteral("N"),
         QStringLiteral("listen on this port (default 2323); 0 picks a free one. The first line on standard "
                        "output names the address: \"p1bridge: listening on 127.0.0.1:2323\""),
         [&options](const QString &value, QString &error) { return readport(value, options.port, error); }},
        {{QStringLiteral("serial")}, QStringLiteral("PATH"),
         QStringLiteral("write the telegrams to a serial line instead of serving TCP: to the terminal at PATH "
                        "(a serial port, set to --baud, 7E1 for a meter without CRC, 8N1 otherwise), or, when "
                        "nothing is at PATH, to a new pseudo-terminal whose far end PATH then links to, for a "
                        "serial server such as ser2net to open; what is sent while no program has it open is "
                        "lost, as on a line with no receiver. The first line on standard output names it: "
                        "\"p1bridge: writing to PATH (/dev/pts/3)\""),
         [&options](const QString &value, QString &error) {
             // Only the path is kept here. That --serial excludes the options on clients and on
             // several meters is for consistent() to say, as those may come later on the line.
             return readtext(QStringLiteral("--serial"), value, options.serial, error);
         }},
        {{QStringLiteral("meters")}, QStringLiteral("N"),
         QStringLiteral("serve N meters from one process (up to %1), each on its own port from --port-base "
                        "on, each its own meter: its own equipment identifier and register 1-0:1.8.1, and its "
                        "own phase: meter i starts its telegrams i/N of the period after the whole period, as "
                        "real meters each send at a moment of their own")
             .arg(largestfleet),
         [&options](const QString &value, QString &error) {
             bool number = false;
             // Written before the range is tested: "5x" leaves 0 here, the mark for no --meters,
             // and a number above largestfleet stays as it is. The value counts only when true is
             // returned.
             options.meters = value.toInt(&number);
             if (number && options.meters >= 1 && options.meters <= largestfleet)
                 return true;
             error = QStringLiteral("--meters: '%1' is not a number from 1 to %2").arg(value).arg(largestfleet);
             return false;
         }},
        {{QStringLiteral("port-base")}, QStringLiteral("P"),
         QStringLiteral("the port of the first of --meters; the others follow it"),
         [&options](const QString &value, QString &error) { return readport(value, options.portbase, error); }},
        {{QStringLiteral("aligned")}, QString(),
         QStringLiteral("with --meters, start every meter's telegrams at the same moment, on the whole period: "
                        "the worst case for a reader of them all"),
         setting(options.aligned)},
        {{QStringLiteral("sent-times")}, QStringLiteral("FILE"),
         QStringLiteral("with --meters, write a line per telegram to FILE when its last byte was handed to the "
                        "system: \"PORT SHOWN SENT\", SHOWN the telegram's own time and SENT that moment, in "
                        "seconds since the epoch; for measuring a reader's delay"),
         [&options](const QString &value, QString &error) {
             // The file is not opened here, and the option stands only together with --meters,
             // which consistent() checks.
             return readtext(QStringLiteral("--sent-times"), value, options.senttimes, error);
         }},
        {{QStringLiteral("data")}, QStringLiteral("PATH"),
         QStringLiteral("take the meters from the telegram_NAME.txt files of directory PATH, or the one file "
                        "PATH, instead of the built-in ones"),
         [&options](const QString &value, QString &error) {
             // A directory and a single file are taken alike, as a path; which of the two it is
             // plays no part here.
             return readtext(QStringLiteral("--data"), value, options.data, error);
         }},
    };
}

// Whether the options make sense together; a message in error when not.
bool consistent(const BridgeOptions &options, QString &error)
{
    // Only the first conflict found is told: --once with --close-after 3 and --serial names the
    // first two. error has to be empty on entry, as it alone decides the result below. The meters
    // need portbase to portbase + meters - 1: from 65000 on, 536 meters end at port 65535 and fit,
    // 537 would need 65536. A portbase of 0 counts as not given, so --meters refuses it. Period 0
    // with baud 0 is refused because nothing would then pace the telegrams.
    if (!options.systemtitle.isEmpty() && options.encrypt.isEmpty())
        error = QStringLiteral("--system-title needs --encrypt");
    else if (options.once && options.closeafter > 0)
        error = QStringLiteral("--once and --close-after cannot be used together");
    else if (options.period == 0 && options.baud == 0)
        error = QStringLiteral("--period 0 sends telegrams back to back at the line's speed; it needs a --baud other than 0");
    else if ((options.meters > 0) != (options.portbase > 0))
        error = QStringLiteral("--meters and --port-base go together");
    else if (options.meters > 0 && int(options.portbase) + options.meters - 1 > 65535)
        error = QStringLiteral("--port-base %1 leaves no room for %2 meters below port 65536").arg(options.portbase).arg(options.meters);
    else if (!options.senttimes.isEmpty() && options.meters == 0)
        error = QStringLiteral("--sent-times records the telegrams of --meters; it needs --meters");
    else if (options.aligned && options.meters == 0)
        error = QStringLiteral("--aligned starts the telegrams of --meters together; it needs --meters");
    else if (options.meters > 0 && !options.serial.isEmpty())
        error = QStringLiteral("--meters serves TCP; it cannot be used with --serial");
    else if (!options.serial.isEmpty() && (options.telnet || options.once || options.closeafter > 0))
        error = QStringLiteral("--serial writes to one line, not to clients: --telnet, --once and --close-after cannot be used with it");
    // Leaving here lets the lines below count on the rules above, for instance that --sent-times
    // and --aligned come with --meters.
    if (!error.isEmpty())
        return false;
    // Whether an option that shapes the simulation was given, told by a value other than its "not
    // given" one; "--period 1" and "--speed 1" therefore go unnoticed. A new simulation option has
    // to be added here. --system-title, --port-base, --sent-times and --aligned need no test, as
    // by now they imply --encrypt or --meters. --telnet, --host and --port are left out and so do
    // not count as simulating.
    const bool simulating = !options.meter.isEmpty() || options.list || options.period != 1.0 || options.baud >= 0
        || options.chunk > 0 || options.delimiter || options.once || options.closeafter > 0
        || !options.serial.isEmpty() || !options.data.isEmpty() || options.meters > 0
        || !options.encrypt.isEmpty() || options.start.isValid() || options.speed != 1 || options.load
        || !options.loadfile.isEmpty();
    // The relay's options are judged last, once the others agree, and their verdict becomes the
    // result.
    return relayconsistent(options.relay, simulating, error);
}

}

// Builds the table that both parsebridgeoptions() and bridgehelp() use, so a new option added to
// one of the lists is parsed and described alike. The result holds references into options and
// must not be used after options is gone.
ToolCommandLine bridgecommandline(BridgeOptions &options)
{
    return {QStringLiteral("p1bridge"), synopsis(),
            {{QStringLiteral("Options:"), meteroptions(options) + serveroptions(options), QString()},
             relayoptiongroup(options.relay)},
            epilogue()};
}

// Fills options from arguments. Values are written while the line is read, so after false options
// may hold part of them and should not be used; error then tells why. The caller passes an empty
// error, which consistent() depends on.
bool parsebridgeoptions(const QStringList &arguments, BridgeOptions &options, QString &error)
{
    CommandLineRequest request;
    if (!parsecommandline(bridgecommandline(options), arguments, request, error))
        return false;
    options.help = request.help;
    options.version = request.version;
    // Help and version leave before the options are compared, so "--help --once --close-after 2"
    // is not refused for its conflict. --list has no such exit: it goes through the checks and
    // counts there as an option of the simulation.
    if (options.help || options.version)
        return true;
    // p1bridge takes options only; a stray word, such as a value whose option was forgotten, is
    // refused by name instead of being ignored.
    if (!request.positional.isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'").arg(request.positional.first());
        return false;
    }
    // Comes last because a conflict can be judged only when all options are in, whatever their
    // order on the line.
    return consistent(options, error);
}

QString bridgehelp()
{
    // The table cannot be built without an object for its functions to refer to. This local one
    // lives until the text is made, and the QString returned keeps no reference to it.
    BridgeOptions unused;
    return helptext(bridgecommandline(unused));
}
