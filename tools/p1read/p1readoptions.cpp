/*
 * Describes p1read's command line as one table of option groups and turns arguments into a
 * P1readOptions. Each entry pairs its help text with a handler that writes through a reference
 * into the options, so the same table serves parsing and help. The order of the work matters:
 * handlers store single values, takepositional sorts the free arguments, and checkp1readoptions
 * then judges the combinations, as options may be typed in any order. That last step also moves
 * values between the parts of P1readOptions. A failure is false with a message in error.
 */
#include "tools/p1read/p1readoptions.h"

#include "telegram/telegramfields.h"
#include "tools/exitcodes.h"
#include "tools/p1read/optionvalues.h"
#include "tools/p1read/serialoptions.h"

#include <cmath>

namespace {

// An option that takes no value and sets flag.
std::function<bool(const QString &, QString &)> setting(bool &flag)
{
    // The lambda keeps a reference to flag, so the options object must outlive the table that
    // stores the handler. It ignores the value and cannot fail, hence the unnamed parameters.
    return [&flag](const QString &, QString &) {
        flag = true;
        return true;
    };
}

// Splits LIST at its commas and accepts it only when isfield knows every part. The list is stored
// before the check, so after a false return fields still holds the refused names. Spaces are not
// trimmed: "gas, time" gives "gas" and " time", and the second is looked up with its space. An
// empty list gives one empty name, not none, and that goes through isfield too.
bool readfields(const QString &list, QStringList &fields, QString &error)
{
    fields = list.split(QLatin1Char(','));
    for (const QString &field : qAsConst(fields)) {
        if (!isfield(field)) {
            error = QStringLiteral("unknown field '%1' in --fields; give OBIS codes such as 1-0:1.8.1, "
                                   "or gas, time, meter, crc").arg(field);
            return false;
        }
    }
    return true;
}

// Takes only HOST; the optional PORT arrives as a free argument, which takepositional keeps as the
// file and checkliveoptions reads as the port. A second --connect is refused, so a later host does
// not silently replace the first.
bool readconnect(const QString &host, LiveOptions &live, QString &error)
{
    if (live.connect) {
        error = QStringLiteral("option '--connect' given twice");
        return false;
    }
    live.connect = true;
    live.host = host;
    return true;
}

// Sets enabled and keeps the broker as typed before parsebroker splits it into host and port, so
// both stay set when the split fails. The enabled flag doubles as the test for a repeated --mqtt,
// and the later checks read it as the sign that --mqtt was given.
bool readbroker(const QString &broker, MqttOptions &mqtt, QString &error)
{
    if (mqtt.enabled) {
        error = QStringLiteral("option '--mqtt' given twice");
        return false;
    }
    mqtt.enabled = true;
    mqtt.broker = broker;
    return parsebroker(broker, mqtt.host, mqtt.port, error);
}

QString synopsis()
{
    return QStringLiteral(
        "Usage: p1read [--json] [FILE]\n"
        "       p1read [--json] --connect HOST [PORT] [--wait SECONDS]\n"
        "       p1read [--json] --connect HOST [PORT] --follow [--interval N]\n"
        "       p1read --all [--json | --csv [--fields LIST]] [--drop-bad] [FILE]\n"
        "       p1read --all [...] --connect HOST [PORT] [--follow [--interval N]]\n"
        "       p1read --connect HOST [PORT] --follow --mqtt BROKER[:PORT] [MQTT OPTIONS]\n"
        "       p1read [...] --serial DEVICE [--serial-format FORMAT] [--follow ...]\n"
        "       p1read [...] --connect HOST [PORT] --follow --reconnect\n"
        "       p1read --report PERIOD --store PATH|URL [--meter NAME] [--from DATE]\n"
        "              [--to DATE] [--csv | --json] [--svg FILE] [--tariff FILE]\n"
        "       p1read --report capacity --store PATH|URL [--tariff FILE] [--from M --to M]\n"
        "       p1read --report peaks --store PATH|URL --month YYYY-MM [--top N]\n"
        "       p1read [...] --follow --store PATH|URL [--keep-days N] [--store-queue-mb N]\n"
        "       p1read --store PATH|URL [--meter NAME] [--keep-days N] FILE...\n"
        "Shows a captured DSMR P1 telegram as the Kestrum window would show it,\n"
        "or, with --all, every reading of every telegram.\n"
        "\n"
        "Reads FILE, or standard input when FILE is absent or \"-\", whole, as one\n"
        "capture; after \"--\" a FILE may begin with \"-\". A capture is a telegram\n"
        "block when it begins with \"/\" and is longer than 100 bytes. Its lines\n"
        "are walked up to the \"!\" line, and each thing the window would show is\n"
        "printed on a line of its own, in order:\n"
        "  MType<TAB>meter type                   the meter type is set\n"
        "  NN<TAB>description<TAB>value<TAB>unit  row NN (01 to 26) is filled\n"
        "A backslash, tab, carriage return and line feed inside a text are\n"
        "written as \\\\, \\t, \\r and \\n, any other control character as \\xHH.\n"
        "Output is UTF-8. Every option may be given as --option VALUE or\n"
        "--option=VALUE.\n");
}

// Each arg call replaces the lowest-numbered marker left, so the calls must stay in the order of
// %1 to %5. The numbers here follow exitstatus; the help texts of --follow and --mqtt write their
// exit numbers out and have to be changed by hand.
QString epilogue()
{
    return QStringLiteral(
               "Exit status:\n"
               "  %1  the block was shown (with --all: at least one telegram), or\n"
               "     --follow was stopped by a signal; --help, --version\n"
               "  %2  the input is not a telegram block (with --all: holds no whole\n"
               "     telegram)\n"
               "  %3  bad usage, or the input could not be read, the output could\n"
               "     not be written (a full disk) or the connection could not be\n"
               "     made\n"
               "  %4  no telegram block came within --wait\n"
               "  %5  the bridge closed the connection\n"
               "A reader that goes away (p1read --follow | head) ends p1read quietly,\n"
               "by SIGPIPE, as it ends other tools.\n")
        .arg(exitstatus::done)
        .arg(exitstatus::notelegram)
        .arg(exitstatus::failed)
        .arg(exitstatus::notintime)
        .arg(exitstatus::peerclosed);
}

// Each entry gives the option's name, a placeholder for its value (empty when it takes none), the
// help text and the handler. A handler stores the value and returns true, or returns false with a
// message in error. It judges its own option alone, because those further along the command line
// are not known yet; combinations wait for checkp1readoptions.
OptionGroup generaloptions(P1readOptions &options)
{
    return {QStringLiteral("Options:"),
            {{{QStringLiteral("key-file")}, QStringLiteral("PATH"),
              QStringLiteral("decrypt the encrypted frames that meters in Luxembourg and Austria send (DLMS "
                             "general-glo-ciphering, AES-128-GCM), in every mode, with the keys in PATH: its first "
                             "line the 32-hexadecimal-digit encryption key, an optional second line the "
                             "authentication key. With the authentication key, a frame whose tag does not match "
                             "is not shown; without it, the telegram's checksum alone vouches for it. Keep PATH "
                             "readable by its owner only (a warning says when it is not); a key is never printed. "
                             "A frame that cannot be decrypted is warned about at most once a minute per meter."),
              [&options](const QString &value, QString &error) {
                  // The handler deals with the path alone. The keys have a place of their own,
                  // LiveOptions::keys, which the parsing here leaves unset, so it has to be filled
                  // from keyfile before the live mode can decrypt.
                  return readnotempty(QStringLiteral("--key-file"), value, options.keyfile, error);
              }},
             {{QStringLiteral("meter-zone")}, QStringLiteral("ZONE"),
              QStringLiteral("the time zone the meter's clock keeps, as an IANA name (default Europe/Amsterdam; "
                             "Europe/Vilnius for a Lithuanian meter): the offsets of the times it sends (--all, "
                             "--mqtt, --store), and the local days --store makes its day rows of (a change makes them again); "
                             "--report counts in the zone the store made them in, and refuses another one given here"),
              [&options](const QString &value, QString &error) {
                  // The name is resolved at once, so an unknown zone fails as bad usage before a
                  // meter or store is opened. meterzonegiven is kept apart from the zone, so that
                  // typing the name of the default still counts as giving one.
                  const std::optional<MeterZone> zone = MeterZone::named(value);
                  if (!zone) {
                      error = QStringLiteral("--meter-zone: unknown time zone '%1'; give an IANA name such as "
                                             "Europe/Amsterdam").arg(value);
                      return false;
                  }
                  options.meterzone = *zone;
                  options.meterzonegiven = true;
                  return true;
              }},
             {{QStringLiteral("peak-warning")}, QStringLiteral("KW"),
              QStringLiteral("with --follow --mqtt or --http: warn (peak_warning) when this quarter hour heads past KW "
                             "(kW, a number such as 3.5) instead of past the month's peak or the tariff's floor; "
                             "works with or without --tariff, which with --follow --mqtt or --http adds the quarter "
                             "hour's demand, the month's peak, the headroom, the price now and today's cost to each "
                             "state"),
              [&options](const QString &value, QString &error) {
                  bool ok = false;
                  const double kw = value.toDouble(&ok);  // C locale: a point, whatever the user's
                  if (!ok || !std::isfinite(kw) || kw <= 0 || kw > 1e6) {
                      error = QStringLiteral("option '--peak-warning' needs a power in kW above 0, such as 3.5, not '%1'")
                                  .arg(value);
                      return false;
                  }
                  options.costs.peakwarning = kw;
                  return true;
              }},
             {{QStringLiteral("json")}, QString(),
              QStringLiteral("print one JSON object per block instead: {\"meter\": \"...\", \"rows\": [{\"row\": 1, "
                             "\"description\": \"...\", \"value\": ..., \"unit\": \"...\"}]}, a number value as a JSON "
                             "number, a text value as a string"),
              [&options](const QString &, QString &) {
                  // --json and --csv set two different fields, options.form and full.form, so
                  // neither handler overwrites the other. That lets checkfulloptions and
                  // checkreport see that both were given, whatever their order.
                  options.form = OutputForm::json;
                  return true;
              }}},
            QString()};
}

OptionGroup fulloptions(FullOptions &full)
{
    return {QStringLiteral("Every reading (--all):"),
            {{{QStringLiteral("all")}, QString(),
              QStringLiteral("decode every line of every whole telegram in FILE (a raw log: any number of "
                             "telegrams, junk before and between them skipped, CR LF or LF line ends) or from "
                             "the bridge, with the checksum checked, and print one line per reading, a blank "
                             "line between telegrams:\n"
                             "  OBIS<TAB>name<TAB>value<TAB>unit\n"
                             "  1-0:1.8.1<TAB>Energy imported, tariff 1<TAB>4512.337<TAB>kWh\n"
                             "Times are ISO 8601 with their offset (S +02:00, W +01:00). With --json, one JSON "
                             "object per telegram and line:\n"
                             "  {\"crc\":\"ok\",\"mbus\":[{\"channel\":1,\"id\":\"G001\",\n"
                             "  \"medium\":\"gas\",\"time\":\"2026-12-14T08:00:00+01:00\",\n"
                             "  \"type\":3,\"unit\":\"m3\",\"value\":3217.654}],\n"
                             "  \"meter\":\"ISK5\\\\2M550T\",\"readings\":{\"1-0:1.8.1\":\n"
                             "  {\"name\":\"energy_import_t1\",\"unit\":\"kWh\",\n"
                             "  \"value\":4512.337},...},\n"
                             "  \"time\":\"2026-12-14T08:00:05+01:00\"}\n"
                             "crc is \"ok\", \"bad\" or \"absent\" (DSMR 2.2 and 3.0 send none); time is null when "
                             "the meter's is impossible or all zero; read from a bridge, \"received\" is when "
                             "it was complete; decrypted from a frame, \"encryption\": {\"system_title\": "
                             "\"SAG10010\", \"frame_counter\": 4711, \"authenticated\": true}. A telegram cut "
                             "short is never shown."),
              setting(full.all)},
             {{QStringLiteral("csv")}, QString(),
              QStringLiteral("with --all (or --report, see there), a header line, then one line per telegram:\n"
                             "  time,1-0:1.8.1,1-0:1.8.2,1-0:2.8.1,...\n"
                             "  2026-12-14T08:00:05+01:00,4512.337,...\n"
                             "the first column is the receive time when reading a bridge; the others are the "
                             "energy registers, the tariff, power in both directions and gas (the first M-Bus "
                             "gas channel)"),
              [&full](const QString &, QString &) {
                  // Serves --report as well: checkreport turns this value into ReportForm::csv,
                  // and --all is not needed there.
                  full.form = FullForm::csv;
                  return true;
              }},
             {{QStringLiteral("fields")}, QStringLiteral("LIST"),
              QStringLiteral("with --csv, the columns after the first: OBIS codes and gas, gas_time, time, "
                             "meter, crc, separated by commas"),
              [&full](const QString &value, QString &error) { return readfields(value, full.fields, error); }},
             {{QStringLiteral("drop-bad")}, QString(),
              QStringLiteral("leave out telegrams whose checksum is wrong; without it they are shown with crc "
                             "\"bad\". Either way a warning on standard error names the meter and time."),
              setting(full.dropbad)}},
            QStringLiteral("Append a log: p1read --all --csv --connect meter.local --follow \\\n"
                           "                --interval 60 | tail -n +2 >> meter.csv\n")};
}

// Joins the options written here with those that seriallinkoptions supplies for the cable. The
// QVector type is spelled out because a bare braced list cannot be an operand of +. All handlers
// write into the same LiveOptions.
OptionGroup liveoptions(LiveOptions &live)
{
    return {QStringLiteral("Reading a meter bridge or cable:"),
            QVector<ToolOption>{{{QStringLiteral("connect")}, QStringLiteral("HOST [PORT]"),
              QStringLiteral("connect to the bridge as the window's Telnet client does (PORT: a number or a "
                             "service name, 23 when absent or empty), wait for the first whole telegram block "
                             "(from a \"/\" line through the line after its \"!\" line; a telegram already under "
                             "way at connecting is skipped), print it and exit"),
              [&live](const QString &value, QString &error) { return readconnect(value, live, error); }},
             {{QStringLiteral("wait")}, QStringLiteral("SECONDS"),
              QStringLiteral("give up when no telegram block came within SECONDS (default %1; with --follow: "
                             "none by default, counted afresh after each block)").arg(defaultwaitseconds),
              [&live](const QString &value, QString &error) {
                  // Needed beside the value, and set even when the number turns out bad: --wait 30
                  // equals defaultwaitseconds, yet with --follow it sets a limit where leaving
                  // --wait out sets none. The bound of 1 rules out a wait of 0 seconds.
                  live.waitgiven = true;
                  return readseconds(QStringLiteral("--wait"), value, 1, live.waitseconds, error);
              }},
             {{QStringLiteral("follow")}, QString(),
              QStringLiteral("keep reading as the window's continuous scan does: print each whole telegram "
                             "block, a blank line between blocks (with --json one object per line), until "
                             "SIGINT or SIGTERM (exit 0) or the bridge closes (exit 4); output is flushed after "
                             "each block. A telegram cut short is never printed."),
              setting(live.follow)},
             {{QStringLiteral("interval")}, QStringLiteral("N"),
              QStringLiteral("with --follow, pause N whole seconds after each read (default 0: every telegram "
                             "the meter sends is printed, once, in order). After a pause the newest whole "
                             "telegram that arrived during it is printed and the older ones are skipped, so a "
                             "line is never N seconds stale."),
              [&live](const QString &value, QString &error) {
                  // The bound passed here is 0, not 1 as for --wait, since 0 is the default and
                  // means no pause. intervalgiven records that the option was typed, which lets
                  // besidesreport refuse even --interval 0.
                  live.intervalgiven = true;
                  return readseconds(QStringLiteral("--interval"), value, 0, live.intervalseconds, error);
              }}} + seriallinkoptions(live),
            QString()};
}

// The companions of --mqtt each fill their own field without asking whether --mqtt was given, as
// it may come later on the command line; checkmqttoptions gets the whole struct at the end.
OptionGroup mqttoptions(MqttOptions &mqtt)
{
    return {QStringLiteral("Publishing to an MQTT broker (with --connect or --serial, and --follow):"),
            {{{QStringLiteral("mqtt")}, QStringLiteral("BROKER[:PORT]"),
              QStringLiteral("decode every telegram that --follow reads with the full decoder and publish it "
                             "to the broker (PORT 1883, 8883 with --mqtt-tls; an IPv6 address in brackets) "
                             "instead of printing it. Retained, QoS 1:\n"
                             "  PREFIX/state   the telegram as one JSON object:\n"
                             "                 meter, crc, time, readings (by OBIS\n"
                             "                 code, each with value and unit),\n"
                             "                 mbus, received\n"
                             "  PREFIX/status  \"online\"; \"offline\" on stopping\n"
                             "                 and as the broker's last will\n"
                             "  homeassistant/sensor/METERID_CODE/config\n"
                             "                 Home Assistant discovery, a sensor\n"
                             "                 per reading, all of one device per\n"
                             "                 meter; sent on each connection and\n"
                             "                 when new readings appear\n"
                             "  PREFIX/diagnostics\n"
                             "                 the link: telegrams read, checksum\n"
                             "                 and decryption failures, reconnects,\n"
                             "                 last_error and last_error_time;\n"
                             "                 diagnostic sensors of the meter\n"
                             "A telegram with a bad checksum is not published. Nothing is printed on standard "
                             "output; faults go to standard error. A broker or bridge that cannot be reached, "
                             "goes away or refuses is tried again after 1, 2, 4 ... up to 60 s, and so is a "
                             "bridge silent for --wait seconds (60 when not given): p1read keeps running until "
                             "SIGINT or SIGTERM, then publishes \"offline\" and exits 0."),
              [&mqtt](const QString &value, QString &error) { return readbroker(value, mqtt, error); }},
             {{QStringLiteral("topic")}, QStringLiteral("PREFIX"),
              QStringLiteral("the topic prefix (default kestrum/METERID, METERID the meter's equipment "
                             "identifier, letters, digits, _ and -)"),
              [&mqtt](const QString &value, QString &error) { return readtopic(value, mqtt.topic, error); }},
             {{QStringLiteral("mqtt-user")}, QStringLiteral("NAME"),
              QStringLiteral("log in to the broker as NAME; the password is the first line of "
                             "--mqtt-password-file PATH, else the environment variable %1 (never an argument)")
                  .arg(QLatin1String(mqttpasswordvariable)),
              [&mqtt](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--mqtt-user"), value, mqtt.user, error);
              }},
             {{QStringLiteral("mqtt-password-file")}, QStringLiteral("PATH"),
              QStringLiteral("the file whose first line is the broker password"),
              [&mqtt](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--mqtt-password-file"), value, mqtt.passwordfile, error);
              }},
             {{QStringLiteral("mqtt-tls")}, QString(),
              QStringLiteral("connect with TLS; the broker's certificate and host name are always checked, "
                             "against the system's CA store or --mqtt-cafile"),
              setting(mqtt.tls)},
             {{QStringLiteral("mqtt-cafile")}, QStringLiteral("PATH"),
              QStringLiteral("the CA certificate (PEM) that signed the broker's"),
              [&mqtt](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--mqtt-cafile"), value, mqtt.cafile, error);
              }}},
            QStringLiteral("Home Assistant needs only its MQTT integration on the same broker.\n"
                           "Watch what is published with:\n"
                           "  mosquitto_sub -h BROKER -v -t 'kestrum/#' -t 'homeassistant/sensor/#'\n")};
}

// Holds only the settings around the store. The values of --store and --meter land in
// options.report, from where checkp1readoptions moves them into StoreOptions. The defaults named
// in the help come from a fresh StoreOptions, so changing a default there changes the text too.
OptionGroup storeoptions(StoreOptions &store)
{
    return {QStringLiteral("Keeping the history (with --follow, in every form, --mqtt too):"),
            {{{QStringLiteral("keep-days")}, QStringLiteral("N"),
              QStringLiteral("with --follow, --store PATH|URL also writes every whole telegram whose checksum is good "
                             "or absent to the history (an SQLite file, made when missing, or a PostgreSQL "
                             "database; a URL never holds a password: passfile=PATH, PGPASSFILE or ~/.pgpass), "
                             "under --meter NAME, else the equipment identifier, once a second. Quarter hours are "
                             "kept forever, raw telegrams N days (default %1). When the store fails (locked, full, "
                             "unreachable) a line says so and it is tried again after 1, 2, 4 ... 60 s; telegrams wait "
                             "in memory (see --store-queue-mb), beyond it the oldest are dropped and counted.")
                  .arg(StoreOptions().keepdays),
              [&store](const QString &value, QString &error) {
                  store.keepdaysgiven = true;
                  // When wholenumber gives nothing, keepdays keeps its default and the return
                  // value reports the failure: "7" stores 7, while "0" lies below the bound of 1
                  // and leads to the message.
                  const std::optional<int> days = wholenumber(value, 1);
                  if (days)
                      store.keepdays = *days;
                  else
                      error = QStringLiteral("option '--keep-days' needs a whole number of days, 1 or more, not '%1'")
                                  .arg(value);
                  return days.has_value();
              }},
             {{QStringLiteral("store-queue-mb")}, QStringLiteral("N"),
              QStringLiteral("at most N MiB of telegrams wait in memory while the store fails (default %1); "
                             "beyond it the oldest are dropped and counted.")
                  .arg(StoreOptions().queuemb),
              [&store](const QString &value, QString &error) {
                  store.queuembgiven = true;
                  const std::optional<int> megabytes = wholenumber(value, 1);
                  // Shift binds tighter than comparison, so the limit is 1 << 20 = 1048576 MiB, or
                  // 2^40 bytes. From 4096 MiB on, the size in bytes no longer fits in 32 bits, so
                  // code that multiplies the value out needs a 64-bit type. A number above the
                  // limit takes the same path as a text that is no number.
                  if (megabytes && *megabytes <= 1 << 20)
                      store.queuemb = *megabytes;
                  else
                      error = QStringLiteral("option '--store-queue-mb' needs a whole number of MiB, 1 or more, not '%1'")
                                  .arg(value);
                  // Success is read from error and not from megabytes, which has a value even when
                  // the limit was passed. The handler therefore counts on error being empty when
                  // it is called.
                  return error.isEmpty();
              }}},
            QStringLiteral("Keep a history: p1read --connect meter.local --follow --store ~/meter.db\n")};
}

// The one free argument: the capture, or with --connect the port.
bool takepositional(const QStringList &positional, P1readOptions &options, QString &error)
{
    // --store FILE...: captures into the store, as many as given.
    if (!options.report.store.isEmpty() && !options.report.enabled && !options.live.follow && !positional.isEmpty()) {
        // Reached only without --follow and --report. "--store meter.db a.log b.log" puts both
        // names into store.files and leaves filegiven alone, so checkliveoptions is not told of a
        // free argument. In "--connect HOST 2001 --follow --store meter.db" the 2001 goes on to
        // the code below and is kept as the port.
        options.store.files = positional;
        return true;
    }
    if (positional.size() > 1) {
        const QString what = options.live.connect ? QStringLiteral("port") : QStringLiteral("file");
        error = QStringLiteral("more than one %1 given: '%2' and '%3'").arg(what, positional.at(0), positional.at(1));
        return false;
    }
    // value(0) gives an empty string when the list is empty, where at(0) would be out of range.
    // filegiven tells no argument from an empty one, such as a "" passed as PORT, which stands for
    // 23.
    options.filegiven = !positional.isEmpty();
    options.file = positional.value(0);
    return true;
}

// Checks that the --all options go together with the rest.
bool checkfulloptions(P1readOptions &options, QString &error)
{
    FullOptions &full = options.full;
    const bool csv = full.form == FullForm::csv;
    // Picks the one option to name in the message, in a fixed order and not as typed: --csv
    // --drop-bad without --all blames --csv. nullptr means that none of the three was used.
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
    // Carries the general --json over to the full decoder. It must come after the clash of --csv
    // and --json is refused, or it would overwrite csv. Without --all, full.form stays as it is
    // and --json keeps its meaning of one object per block.
    if (full.all && options.form == OutputForm::json)
        full.form = FullForm::json;
    return true;
}

// --http serves what --follow reads; its companions need it.
bool checkhttp(const WebOptions &web, bool follow, QString &error)
{
    // Names the first companion in this fixed order; a non-empty string or a set flag counts as
    // given. It is worked out even when --http is there, but matters only while web.listen is
    // empty: --http-open alone is told that it needs --http.
    const char *needshttp = !web.passwordfile.isEmpty() ? "--http-password-file"
        : web.open                                      ? "--http-open"
        : !web.certfile.isEmpty()                       ? "--http-cert"
        : !web.keyfile.isEmpty()                        ? "--http-key"
                                                        : nullptr;
    if (web.listen.isEmpty() && needshttp) {
        error = QStringLiteral("option '%1' needs '--http'").arg(QLatin1String(needshttp));
        return false;
    }
    if (!web.listen.isEmpty() && !follow) {
        error = QStringLiteral("option '--http' needs '--follow'");
        return false;
    }
    return true;
}

// The first option given that cannot go with --report, quoted; empty when none.
QString besidesreport(const P1readOptions &options)
{
    // The order of the tests decides which option is blamed when several clash: --follow and --all
    // beside --report name '--follow'. The quotes are part of the result, since the last case is a
    // phrase and not an option.
    if (options.live.connect)
        return QStringLiteral("'--connect'");
    // --connect has returned already, so a live source at this point can only be the cable.
    if (islive(options.live))
        return QStringLiteral("'--serial'");
    if (options.live.follow)
        return QStringLiteral("'--follow'");
    if (options.live.waitgiven)
        return QStringLiteral("'--wait'");
    if (options.live.intervalgiven)
        return QStringLiteral("'--interval'");
    if (options.full.all)
        return QStringLiteral("'--all'");
    if (!options.full.fields.isEmpty())
        return QStringLiteral("'--fields'");
    if (options.full.dropbad)
        return QStringLiteral("'--drop-bad'");
    if (options.mqtt.enabled)
        return QStringLiteral("'--mqtt'");
    if (options.costs.peakwarning)
        return QStringLiteral("'--peak-warning'");
    if (!options.web.listen.isEmpty())
        return QStringLiteral("'--http'");
    if (!options.keyfile.isEmpty())
        return QStringLiteral("'--key-file'");
    if (options.filegiven)
        return QStringLiteral("a file ('%1')").arg(options.file);
    return QString();
}

// --report reads the store: it takes --csv or --json for its form, and no
// option of reading a meter.
bool checkreport(P1readOptions &options, QString &error)
{
    // checkfulloptions tests the same clash, but a report returns from checkp1readoptions before
    // that runs. The test has to precede the choice of the form below, where csv would silently
    // win over json.
    const bool csv = options.full.form == FullForm::csv;
    if (csv && options.form == OutputForm::json) {
        error = QStringLiteral("options '--csv' and '--json' cannot go together");
        return false;
    }
    options.report.form = csv ? ReportForm::csv : options.form == OutputForm::json ? ReportForm::json : ReportForm::table;
    // The two false values stand where checkp1readoptions passes whether a meter is read and
    // whether --follow is on; neither holds for a report. checkmqttoptions runs only when the
    // first check passed, so the message of the first failure is not overwritten.
    return checkreportoptions(options.report, besidesreport(options), error)
        && checkmqttoptions(options.mqtt, false, false, error);
}

// The rules between options, checked once all are read.
bool checkp1readoptions(P1readOptions &options, QString &error)
{
    // A report leaves here before the moves below, so options.report keeps its store, meter and
    // tariff.
    if (options.report.enabled)
        return checkreport(options, error);
    // The values are moved, not copied: checkreportoptions runs further down on options.report and
    // must not find a store or meter that already serves the history. Without --follow and without
    // capture files nothing is moved, and --store is left for that check to judge.
    if (options.live.follow || !options.store.files.isEmpty()) {
        // --follow --store [--meter NAME] writes the history that --report
        // reads; so does --store FILE... with the telegrams of captures.
        options.store.target = options.report.store;
        options.store.meter = options.report.meter;
        options.report.store.clear();
        options.report.meter.clear();
    }
    if (options.live.follow) {
        // --follow --mqtt --tariff FILE: the live figures of each state, on
        // the broker and the dashboard (--follow --http --tariff: there alone).
        options.costs.tariff = options.report.tariff;
        // Emptied so that checkreportoptions does not meet the live tariff as one meant for a
        // report. Without --follow the tariff stays in options.report.
        options.report.tariff.clear();
        if (!options.costs.tariff.isEmpty() && !options.mqtt.enabled && options.web.listen.isEmpty()) {
            error = QStringLiteral("option '--tariff' with '--follow' needs '--mqtt' or '--http'");
            return false;
        }
    }
    // Following and at least one of the two outputs are both required: --follow --peak-warning 3.5
    // fails here, and adding --mqtt or --http satisfies the test.
    if (options.costs.peakwarning && !(options.live.follow && (options.mqtt.enabled || !options.web.listen.isEmpty()))) {
        error = QStringLiteral("option '--peak-warning' needs '--follow' and '--mqtt' or '--http'");
        return false;
    }
    // The empty string says that nothing clashes with --report, which is off on this path. The
    // call relies on the moves above being done.
    if (!checkreportoptions(options.report, QString(), error))
        return false;
    // With --connect the free argument is the port, so takepositional must have set filegiven and
    // file before this call.
    if (!checkliveoptions(options.live, options.filegiven, options.file, error))
        return false;
    if (!checkfulloptions(options, error))
        return false;
    // The target is filled by the move above, so this test has to come after it. keepdaysgiven
    // tells a typed number from the default, which keepdays alone cannot.
    if (options.store.keepdaysgiven && options.store.target.isEmpty()) {
        error = QStringLiteral("option '--keep-days' needs '--store'");
        return false;
    }
    if (options.store.queuembgiven && options.store.target.isEmpty()) {
        error = QStringLiteral("option '--store-queue-mb' needs '--store'");
        return false;
    }
    if (!options.store.target.isEmpty() && !options.live.follow && options.store.files.isEmpty()) {
        error = QStringLiteral("option '--store' needs '--follow' or capture files");
        return false;
    }
    // takepositional fills store.files only without --follow and --report, so those two need no
    // test here.
    if (!options.store.files.isEmpty() && (islive(options.live) || options.full.all || options.mqtt.enabled)) {
        error = QStringLiteral("option '--store' with capture files goes with '--meter', '--keep-days' and '--key-file' only");
        return false;
    }
    if (options.mqtt.enabled && options.form != OutputForm::tab) {
        error = QStringLiteral("option '--json' cannot go with '--mqtt', which prints nothing");
        return false;
    }
    if (!checkhttp(options.web, options.live.follow, error))
        return false;
    return checkmqttoptions(options.mqtt, islive(options.live), options.live.follow, error);
}

}  // namespace

// The returned table holds handlers with references into options, so options must live at least as
// long as the table. Most builders get just the part they fill; generaloptions gets the whole, as
// its entries spread over several parts.
ToolCommandLine p1readcommandline(P1readOptions &options)
{
    return {QStringLiteral("p1read"),
            synopsis(),
            {generaloptions(options), fulloptions(options.full), liveoptions(options.live),
             mqttoptions(options.mqtt), reportoptiongroup(options.report), storeoptions(options.store),
             weboptiongroup(options.web)},
            epilogue()};
}

bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error)
{
    CommandLineRequest request;
    if (!parsecommandline(p1readcommandline(options), arguments, request, error))
        return false;
    options.help = request.help;
    options.version = request.version;
    // Leaves before the free arguments and the rules between options are looked at, so --help
    // --csv is answered although --csv needs --all.
    if (options.help || options.version)
        return true;
    // The order is fixed: takepositional fills store.files, filegiven and file, which
    // checkp1readoptions reads. When it fails, && skips the rules, which keeps its message in
    // error.
    return takepositional(request.positional, options, error) && checkp1readoptions(options, error);
}

QString p1readhelp()
{
    // The handlers in the table need an object to refer to, though its values are thrown away
    // afterwards. As a local declared first, it outlives the temporary table built on the next
    // line.
    P1readOptions unused;
    return helptext(p1readcommandline(unused));
}
