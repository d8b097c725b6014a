/*
 * Reads the collector's INI file into a CollectorConfig and returns what is wrong with it as a
 * list of texts. readcollectorconfig() scans the raw bytes for sections and their lines, opens the
 * same file with QSettings, and hands both to a Checker, through which the section readers fetch
 * values and report problems. The sections with fixed names are read first, then the meters in
 * file order, sharing one cache of zones and one of tariffs. Readers mostly carry on after a
 * problem and may leave half-filled values behind, which is why the config is emptied at the end
 * when a problem was told.
 */
#include "tools/p1collect/collectconfig.h"

#include "decryption/keyfile.h"
#include "settings/inilines.h"
#include "tools/p1collect/credentialpath.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// The slash belongs to the prefix, so that what follows is the bare meter name: "meter/house"
// gives "house".
const QString meterprefix = QStringLiteral("meter/");
// A key that readmqtt() fetches has to stand here too, or unknownkeys() reports it as a mistake.
const QSet<QString> mqttkeys = {QStringLiteral("broker"), QStringLiteral("user"), QStringLiteral("password-file"),
                                QStringLiteral("tls"), QStringLiteral("cafile"),
                                QStringLiteral("status-topic")};
// Covers the keys fetched by readmeter() and by its helpers for serial format, zone, live costs
// and key file; a key added to one of them has to be added here.
const QSet<QString> meterkeys = {QStringLiteral("connect"), QStringLiteral("serial"), QStringLiteral("serial-format"),
                                 QStringLiteral("key-file"), QStringLiteral("topic"), QStringLiteral("zone"),
                                 QStringLiteral("tariff"), QStringLiteral("peak-warning")};

// Collects problems against the lines of one file, and finds the files it
// names among systemd's credentials.
class Checker : public IniChecker {
public:
    Checker(const QString &filepath, const IniLines &filelines, QSettings &ini, const QString &credentialsdir)
        : IniChecker(filepath, filelines, ini), credentials(credentialsdir)
    {
    }

    // Reports every key of section not in known.
    void unknownkeys(const QString &section, const QSet<QString> &known)
    {
        // Without this check a misspelt optional key would go unnoticed and its default would
        // quietly stay in force.
        for (const QString &key : keys(section))
            if (!known.contains(key))
                atkey(section, key, QStringLiteral("unknown key (known: %1)").arg(sortedtext(known)));
    }

    // The file named by key in section, a systemd credential when it says
    // so (see credentialpath.h); false with a problem told when it names a
    // credential that cannot be found.
    bool filepath(const QString &section, const QString &key, QString &file)
    {
        QString error;
        if (credentialpath(text(section, key), credentials, file, error))
            return true;
        atkey(section, key, error);
        return false;
    }

    // The store's path or URL, with credentials as filepath() finds them.
    bool storepath(const QString &section, const QString &key, QString &url)
    {
        QString error;
        if (credentialurl(text(section, key), credentials, url, error))
            return true;
        atkey(section, key, error);
        return false;
    }

    // The first line of the readable file named by key in section; false
    // with a problem told when it cannot be read.
    bool readfirstline(const QString &section, const QString &key, QByteArray &line)
    {
        QString file;
        if (!filepath(section, key, file))
            return false;
        QFile input(file);
        // An empty name is caught before open(), so that the message can say that no file was
        // named instead of giving an error of the file system.
        if (file.isEmpty() || !input.open(QIODevice::ReadOnly)) {
            atkey(section, key, QStringLiteral("cannot read '%1': %2").arg(file, file.isEmpty() ? QStringLiteral("no file named") : input.errorString()));
            return false;
        }
        // At most 4096 bytes are read, so a large file without line breaks is not loaded whole; a
        // longer first line is cut there. An empty file gives an empty line and still counts as
        // read.
        line = input.readLine(4096);
        // Only line ends come off, one character at a time, so "secret\r\n" becomes "secret".
        // Spaces at the end stay, since they may belong to a password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return true;
    }

private:
    static QString sortedtext(const QSet<QString> &names)
    {
        // A QSet has no fixed order; sorting keeps the message the same from run to run.
        QStringList list = names.values();
        list.sort();
        return list.join(QStringLiteral(", "));
    }

    // Where credentialpath() and credentialurl() look for credentials; empty when
    // $CREDENTIALS_DIRECTORY is not set.
    const QString credentials;
};

// Reads "host:port", "[ipv6]:port", or without ":port" when defaultport is
// not 0. False with the reason in error.
bool parseaddress(const QString &text, int defaultport, BrokerAddress &address, QString &error)
{
    // Blanks around the address are dropped, so a broker list may be written "a:1883, b:1883".
    QString host = text.trimmed();
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        // For "[::1]:8883" close is 4, rest is ":8883" and host becomes "::1". For "[]" the host
        // comes out empty and is refused further down.
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("'%1' has \"[\" without \"]\"").arg(text);
            return false;
        }
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            error = QStringLiteral("'%1' has something other than \":PORT\" after \"]\"").arg(text);
            return false;
        }
        // rest is empty or starts with ":" here, so "[::1]" and "[::1]:" both give an empty port,
        // which then means the default port.
        port = rest.mid(1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        // A bare IPv6 address has at least two colons, so a single one can only set off the port:
        // "host:1883" gives "host" and "1883".
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    } else if (host.count(QLatin1Char(':')) > 1) {
        error = QStringLiteral("'%1': write an IPv6 address in brackets, [ADDRESS]:PORT").arg(text);
        return false;
    }
    if (host.isEmpty()) {
        error = QStringLiteral("'%1' names no host").arg(text);
        return false;
    }
    // Starts as true because toInt() is not called for an empty port, and the default port must
    // then pass the check below.
    bool number = true;
    const int value = port.isEmpty() ? defaultport : port.toInt(&number);
    // Asked before the range check, which would otherwise report a port left out as one outside 1
    // to 65535.
    if (port.isEmpty() && defaultport == 0) {
        error = QStringLiteral("'%1' names no port (HOST:PORT)").arg(text);
        return false;
    }
    if (!number || value < 1 || value > 65535) {
        error = QStringLiteral("'%1' has no port from 1 to 65535").arg(text);
        return false;
    }
    // Written only on success; after a failure the caller's address is as it was.
    address = {host, value};
    return true;
}

// Takes the words in any letter case. value is set only when the text is one of them, so after a
// false return it keeps what it held, usually the default.
bool parseboolean(const QString &text, bool &value)
{
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("1") || word == QLatin1String("on"))
        value = true;
    else if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("0") || word == QLatin1String("off"))
        value = false;
    else
        return false;
    return true;
}

// "+" and "#" are the wildcards of MQTT subscriptions, and a topic that is published to must not
// hold them.
bool validtopic(const QString &topic)
{
    return !topic.isEmpty() && !topic.contains(QLatin1Char('+')) && !topic.contains(QLatin1Char('#'));
}

// Fills mqtt from the [mqtt] section. tls has to be read first, because both the default broker
// port and the check of cafile depend on it.
void readmqtt(Checker &check, CollectorMqtt &mqtt)
{
    const QString section = QStringLiteral("mqtt");
    check.unknownkeys(section, mqttkeys);
    if (check.has(section, QStringLiteral("tls")) && !parseboolean(check.text(section, QStringLiteral("tls")), mqtt.tls))
        check.atkey(section, QStringLiteral("tls"), QStringLiteral("'%1' is neither true nor false").arg(check.text(section, QStringLiteral("tls"))));
    if (!check.has(section, QStringLiteral("broker"))) {
        check.atsection(section, QStringLiteral("names no broker (broker = HOST:PORT[,HOST:PORT ...])"));
    } else {
        const QStringList addresses = check.text(section, QStringLiteral("broker")).split(QLatin1Char(','));
        // Each entry is judged by itself: a bad one is reported and the others are still added, in
        // the order written. An empty entry, as after a trailing comma, is reported as naming no
        // host.
        for (const QString &text : addresses) {
            BrokerAddress address;
            QString error;
            if (parseaddress(text, mqtt.tls ? 8883 : 1883, address, error))
                mqtt.brokers.push_back(address);
            else
                check.atkey(section, QStringLiteral("broker"), error);
        }
    }
    mqtt.user = check.text(section, QStringLiteral("user"));
    if (check.has(section, QStringLiteral("password-file"))) {
        // passwordgiven tells an empty password from none: a file with an empty first line gives
        // true and an empty password.
        mqtt.passwordgiven = check.readfirstline(section, QStringLiteral("password-file"), mqtt.password);
        if (mqtt.user.isEmpty())
            check.atkey(section, QStringLiteral("password-file"), QStringLiteral("a password needs a user"));
    }
    if (check.has(section, QStringLiteral("cafile"))) {
        check.filepath(section, QStringLiteral("cafile"), mqtt.cafile);
        QByteArray first;
        // The line itself is thrown away; reading it shows that the file can be opened now, not
        // first when a broker is contacted.
        if (check.readfirstline(section, QStringLiteral("cafile"), first) && !mqtt.tls)
            check.atkey(section, QStringLiteral("cafile"), QStringLiteral("needs tls = true"));
    }
    if (check.has(section, QStringLiteral("status-topic"))) {
        mqtt.statustopic = check.text(section, QStringLiteral("status-topic"));
        if (!validtopic(mqtt.statustopic))
            check.atkey(section, QStringLiteral("status-topic"), QStringLiteral("'%1' is no topic (empty, or holds \"+\" or \"#\")").arg(mqtt.statustopic));
    }
}

// The serial-format of section, which needs serial.
void readserialformat(Checker &check, const QString &section, bool serial, MeterConfig &meter)
{
    const QString key = QStringLiteral("serial-format");
    if (!check.has(section, key))
        return;
    const QString text = check.text(section, key);
    // The text is checked before the missing serial device, so a section with both mistakes is
    // told about the format only. Without the key the meter keeps SerialFormat::fast.
    const std::optional<SerialFormat> format = serialformatnamed(text);
    if (!format)
        check.atkey(section, key, QStringLiteral("'%1' is none of 115200-8N1, 9600-7E1 and auto").arg(text));
    else if (!serial)
        check.atkey(section, key, QStringLiteral("needs serial = DEVICE"));
    else
        meter.serialformat = *format;
}

// The keys of the key-file of section, read as p1read --key-file reads them.
void readkeys(Checker &check, const QString &section, MeterConfig &meter, QStringList &warnings)
{
    if (!check.filepath(section, QStringLiteral("key-file"), meter.keyfile))
        return;
    const KeyFile file = readkeyfile(meter.keyfile);
    if (!file.error.isEmpty()) {
        check.atkey(section, QStringLiteral("key-file"), file.error);
        return;
    }
    // The section is put in front, since several meters may have key files and the warnings of all
    // end up in one list.
    for (const QString &warning : file.warnings)
        warnings << QStringLiteral("[%1] %2").arg(section, warning);
    meter.keys = file.keys;
}

// The zone of section, when it names one. zones keeps those named before:
// a thousand meters name a few zones.
void readzone(Checker &check, const QString &section, MeterConfig &meter, std::map<QString, MeterZone> &zones)
{
    const QString key = QStringLiteral("zone");
    if (!check.has(section, key))
        return;
    const QString name = check.text(section, key);
    // Only names that were found are kept in zones. An unknown name is looked up again for each
    // meter that uses it, so every such section gets its own problem.
    const auto known = zones.find(name);
    if (known != zones.end()) {
        meter.zone = known->second;
        return;
    }
    const std::optional<MeterZone> zone = MeterZone::named(name);
    if (!zone) {
        check.atkey(section, key, QStringLiteral("unknown time zone '%1'; give an IANA name such as Europe/Amsterdam").arg(name));
        return;
    }
    meter.zone = *zone;
    zones.emplace(name, *zone);
}

// The tariff files read so far, by the file: a thousand meters name a few,
// each read once (null for one that did not read; its problems were told).
using Tariffs = std::map<QString, std::shared_ptr<const Tariff>>;

// The tariff and the peak warning of section, when it names them.
void readlivecosts(Checker &check, const QString &section, MeterConfig &meter, Tariffs &tariffs)
{
    const QString tariffkey = QStringLiteral("tariff");
    if (check.has(section, tariffkey) && check.filepath(section, tariffkey, meter.tariff)) {
        if (meter.tariff.isEmpty()) {
            check.atkey(section, tariffkey, QStringLiteral("names no file"));
        } else {
            // The cache goes by the path that filepath() gave, after a credential was resolved.
            // Meters with the same path get the same Tariff object.
            const auto known = tariffs.find(meter.tariff);
            if (known != tariffs.end()) {
                meter.tariffdata = known->second;
            } else {
                auto tariff = std::make_shared<Tariff>();
                const QStringList problems = readtariff(meter.tariff, *tariff);
                for (const QString &problem : problems)
                    check.atkey(section, tariffkey, problem);
                if (problems.isEmpty())
                    meter.tariffdata = tariff;
                // Also stores the null pointer of a tariff that did not read. The next meter
                // naming it then gets null without the file being read and its problems listed
                // again; the problems already told empty the whole config anyway.
                tariffs.emplace(meter.tariff, meter.tariffdata);
            }
        }
    }
    const QString warningkey = QStringLiteral("peak-warning");
    if (check.has(section, warningkey)) {
        const QString text = check.text(section, warningkey);
        bool number = false;
        const double kw = text.toDouble(&number);  // C locale: a point, whatever the user's
        if (!number || !std::isfinite(kw) || kw <= 0 || kw > 1e6)
            check.atkey(section, warningkey, QStringLiteral("'%1' is no power in kW above 0, such as 3.5").arg(text));
        else
            meter.peakwarning = kw;
    }
}

// Fills meter from one [meter/NAME] section. It goes on after each problem, so a section with a
// bad name and a bad address is told about both. zones and tariffs are carried from meter to meter
// by the caller.
void readmeter(Checker &check, const QString &section, MeterConfig &meter, QStringList &warnings,
               std::map<QString, MeterZone> &zones, Tariffs &tariffs)
{
    static const QRegularExpression namepattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    meter.name = section.mid(meterprefix.size());
    if (!namepattern.match(meter.name).hasMatch())
        check.atsection(section, QStringLiteral("a meter name holds only letters, digits, \"_\", \"-\" and \".\""));
    check.unknownkeys(section, meterkeys);
    const bool connect = check.has(section, QStringLiteral("connect"));
    const bool serial = check.has(section, QStringLiteral("serial"));
    // Equal means that both were given or neither. Those that are given are still read below, so
    // their own mistakes are found in the same run.
    if (connect == serial)
        check.atsection(section, QStringLiteral("needs either connect = HOST:PORT or serial = DEVICE"));
    if (connect) {
        BrokerAddress address;
        QString error;
        // The 0 says that there is no default port, so "bridge" alone is refused while
        // "bridge:2000" is taken.
        if (parseaddress(check.text(section, QStringLiteral("connect")), 0, address, error)) {
            meter.host = address.host;
            meter.port = address.port;
        } else {
            check.atkey(section, QStringLiteral("connect"), error);
        }
    }
    if (serial) {
        meter.serial = check.text(section, QStringLiteral("serial"));
        // The device has to be present while the configuration is read; one that is plugged in
        // later counts as a problem now.
        if (!QFileInfo::exists(meter.serial))
            check.atkey(section, QStringLiteral("serial"), QStringLiteral("no device '%1'").arg(meter.serial));
    }
    readserialformat(check, section, serial, meter);
    readzone(check, section, meter, zones);
    readlivecosts(check, section, meter, tariffs);
    if (check.has(section, QStringLiteral("key-file")))
        readkeys(check, section, meter, warnings);
    meter.topic = check.has(section, QStringLiteral("topic")) ? check.text(section, QStringLiteral("topic"))
                                                             : QStringLiteral("kestrum/") + meter.name;
    // Slashes go before the topic is checked and before the caller compares it with those of other
    // meters: "home/p1/" and "home/p1" are the same prefix, and "/" alone becomes empty and is
    // refused.
    while (meter.topic.endsWith(QLatin1Char('/')))
        meter.topic.chop(1);
    if (!validtopic(meter.topic))
        check.atkey(section, QStringLiteral("topic"), QStringLiteral("'%1' is no topic prefix (empty, or holds \"+\" or \"#\")").arg(check.text(section, QStringLiteral("topic"))));
}

// Fills store from the [store] section. Keys left out keep the defaults of CollectorStore, 10 days
// and 64 MiB.
void readstore(Checker &check, CollectorStore &store)
{
    const QString section = QStringLiteral("store");
    check.unknownkeys(section, {QStringLiteral("path"), QStringLiteral("keep-days"), QStringLiteral("queue-mb")});
    // An empty path is told here only when storepath() succeeded, so a credential that was not
    // found gives one problem and not two.
    if (check.storepath(section, QStringLiteral("path"), store.path) && store.path.isEmpty())
        check.atsection(section, QStringLiteral("names no store (path = FILE or postgresql://...)"));
    if (check.has(section, QStringLiteral("keep-days"))) {
        bool number = false;
        store.keepdays = check.text(section, QStringLiteral("keep-days")).toInt(&number);
        if (!number || store.keepdays < 1)
            check.atkey(section, QStringLiteral("keep-days"),
                        QStringLiteral("'%1' is no whole number of days, 1 or more")
                            .arg(check.text(section, QStringLiteral("keep-days"))));
    }
    if (check.has(section, QStringLiteral("queue-mb"))) {
        bool number = false;
        store.queuemb = check.text(section, QStringLiteral("queue-mb")).toInt(&number);
        // The shift binds tighter than the comparison, so the limit is 1048576 MiB, which is 1
        // TiB.
        if (!number || store.queuemb < 1 || store.queuemb > 1 << 20)
            check.atkey(section, QStringLiteral("queue-mb"),
                        QStringLiteral("'%1' is no whole number of MiB, 1 or more")
                            .arg(check.text(section, QStringLiteral("queue-mb"))));
    }
}

// [http]: the web server, checked as p1read --http is.
void readhttp(Checker &check, CollectorConfig &config)
{
    const QString section = QStringLiteral("http");
    check.unknownkeys(section, {QStringLiteral("listen"), QStringLiteral("password-file"), QStringLiteral("open"),
                                QStringLiteral("cert"), QStringLiteral("key")});
    WebOptions &http = config.http;
    http.listen = check.text(section, QStringLiteral("listen"));
    http.passwordfile = check.text(section, QStringLiteral("password-file"));
    http.certfile = check.text(section, QStringLiteral("cert"));
    http.keyfile = check.text(section, QStringLiteral("key"));
    if (check.has(section, QStringLiteral("open")) && !parseboolean(check.text(section, QStringLiteral("open")), http.open)) {
        check.atkey(section, QStringLiteral("open"),
                    QStringLiteral("'%1' is neither true nor false").arg(check.text(section, QStringLiteral("open"))));
        // Stops here because websettings() would otherwise judge the address with a value of open
        // that the user did not mean.
        return;
    }
    if (http.listen.isEmpty()) {
        check.atsection(section, QStringLiteral("names no address (listen = [HOST:]PORT)"));
        return;
    }
    QString error;
    // Checks the options together and fills httpsettings from them; its error may concern several
    // keys, so it is told at the section.
    if (!websettings(http, config.httpsettings, error))
        check.atsection(section, error);
}

// A section of the file with a fixed name, apart from the [meter/NAME]
// sections: a new kind of section is one more entry of namedsections().
struct NamedSection {
    QString name;
    // When true, a file without the section is a problem; otherwise read is not called and config
    // keeps its defaults.
    bool required = false;
    std::function<void(Checker &check, CollectorConfig &config)> read;  // reads it into config
};

// The order of the table is the order in which the sections are read and in which the message on
// an unknown section names them.
const std::vector<NamedSection> &namedsections()
{
    static const std::vector<NamedSection> sections = {
        {QStringLiteral("mqtt"), true, [](Checker &check, CollectorConfig &config) { readmqtt(check, config.mqtt); }},
        {QStringLiteral("store"), false, [](Checker &check, CollectorConfig &config) { readstore(check, config.store); }},
        {QStringLiteral("http"), false, readhttp},
    };
    return sections;
}

// Orders problems by their line, those without one first.
void sortbyline(QStringList &problems, const QString &path)
{
    // Skips the path and the character after it, then takes the text up to the next colon.
    // "PATH:12: text" gives 12; "PATH: text" gives " text", which is no number, so 0, and sorts
    // first. Skipping by length keeps colons in the path from mattering.
    const auto lineof = [&path](const QString &problem) {
        return problem.midRef(path.size() + 1).split(QLatin1Char(':')).value(0).toInt();
    };
    // Stable, so that problems of one line stay in the order they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [&lineof](const QString &a, const QString &b) { return lineof(a) < lineof(b); });
}

} // namespace

bool MeterConfig::operator==(const MeterConfig &other) const
{
    const auto samekeys = [](const std::optional<FrameKeys> &a, const std::optional<FrameKeys> &b) {
        // The keys themselves are compared besides the name of their file, so a key file with new
        // contents makes the section differ.
        return a.has_value() == b.has_value()
               && (!a || (a->encryption == b->encryption && a->authentication == b->authentication));
    };
    return name == other.name && host == other.host && port == other.port && serial == other.serial
           && serialformat == other.serialformat && keyfile == other.keyfile && samekeys(keys, other.keys)
           && topic == other.topic && zone == other.zone && tariff == other.tariff
           && bool(tariffdata) == bool(other.tariffdata) && peakwarning == other.peakwarning;
}

QString addresstext(const QString &host, int port)
{
    return brokertext(BrokerAddress{host, port});
}

QStringList readcollectorconfig(const QString &path, CollectorConfig &config)
{
    // Emptied first, so nothing of an earlier reading is left, even when the file cannot be
    // opened.
    config = CollectorConfig();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("%1: cannot read the configuration: %2").arg(path, file.errorString())};
    const IniLines lines = scaninilines(path, file.readAll());
    QSettings settings(path, QSettings::IniFormat);
    Checker check(path, lines, settings, qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
    if (settings.status() != QSettings::NoError)
        check.atfile(QStringLiteral("QSettings cannot read it as an INI file"));
    QStringList known;
    for (const NamedSection &named : namedsections())
        known << QStringLiteral("[%1]").arg(named.name);
    known << QStringLiteral("[meter/NAME]");
    for (const QString &section : lines.sections.keys()) {
        const bool named = std::any_of(namedsections().cbegin(), namedsections().cend(),
                                       [&section](const NamedSection &each) { return each.name == section; });
        // "meter/" without a name counts as unknown too; the loop that collects the meters below
        // leaves it out by the same rule.
        if (!named && (!section.startsWith(meterprefix) || section.size() == meterprefix.size()))
            check.atsection(section, QStringLiteral("unknown section (known: %1)").arg(known.join(QStringLiteral(", "))));
    }
    for (const NamedSection &named : namedsections()) {
        if (lines.sections.contains(named.name))
            named.read(check, config);
        else if (named.required)
            check.atfile(QStringLiteral("no [%1] section").arg(named.name));
    }
    // The sections are put in order by the line they start on, because config.meters promises the
    // order of the file. meterat leads from that line back to the section's name.
    QList<int> meterlines;
    QHash<int, QString> meterat;
    for (auto at = lines.sections.cbegin(); at != lines.sections.cend(); ++at) {
        if (at.key().startsWith(meterprefix) && at.key().size() > meterprefix.size()) {
            meterlines << at.value();
            meterat.insert(at.value(), at.key());
        }
    }
    std::sort(meterlines.begin(), meterlines.end());
    QHash<QString, QString> topics;  // topic to the meter that has it
    std::map<QString, MeterZone> zones;
    Tariffs tariffs;
    for (int line : meterlines) {
        MeterConfig meter;
        readmeter(check, meterat.value(line), meter, config.warnings, zones, tariffs);
        // Two meters with one topic would overwrite each other's messages. Default topics are
        // compared as well, so "kestrum/b" written for meter a clashes with a meter b that names
        // none.
        if (topics.contains(meter.topic))
            check.atsection(meterat.value(line), QStringLiteral("has the topic %1 of meter %2 too").arg(meter.topic, topics.value(meter.topic)));
        topics.insert(meter.topic, meter.name);
        config.meters.push_back(meter);
    }
    if (meterlines.isEmpty())
        check.atfile(QStringLiteral("no meter ([meter/NAME] section)"));
    // No half-read config reaches the caller. Only the warnings are kept, as they concern files
    // that were read.
    if (!check.problems.isEmpty()) {
        const QStringList warnings = config.warnings;
        config = CollectorConfig();
        config.warnings = warnings;
    }
    sortbyline(check.problems, path);
    return check.problems;
}
