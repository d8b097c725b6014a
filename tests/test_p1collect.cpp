/*
 * Tests the collector end to end: fake bridges, serial cables and a bridge program feed telegrams
 * in, a real mosquitto takes what is published, and a subscriber reads it back. Telegram number n
 * shows up as register value 1000 + n, so a payload tells which source it came from. The tests
 * share one broker, one temporary directory and one list of logged lines. The broker holds
 * retained messages from test to test, so the meters have names of their own in each test, and
 * lines are cleared before a test searches them. Collectors work on threads of their own, so
 * results are polled for with a time limit.
 */
#include "fakebridge.h"
#include "mosquittobroker.h"
#include "ptypair.h"
#include "testsupport.h"

#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/collector.h"
#include "tools/p1collect/shard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>

// The collector: its configuration file, its shards, and many meters read
// on real sockets from fake bridges and published to a real mosquitto.

namespace {

// Short limits, so that no test waits long for a silent bridge or a retry.
ReaderTiming shorttiming()
{
    // Limits not set here keep their defaults. A steady bridge sends every 100 ms, so 600 ms of
    // silence means about six telegrams missed in a row: enough slack for a busy machine, yet
    // short enough to wait for. The 600 also stands in the log line that
    // stalledbridgeisconnectedagain looks for, so change both together.
    ReaderTiming timing;
    timing.silencems = 600;
    timing.backoffunitms = 50;
    return timing;
}

// A bridge that sends telegram number i again every 100 ms.
std::unique_ptr<FakeBridge> steadybridge(int i, quint16 port = 0)
{
    // Port 0 lets the system pick a free port, which port() then tells. A test that brings a
    // bridge back where it was has to pass the old port number instead.
    return std::make_unique<FakeBridge>(BridgeScript{BridgeStep::repeat(goodtelegram(i), 100)}, port);
}

// Takes the address from the running bridge, so the bridge must already be listening. The topic is
// filled in by hand, since a configuration built in code does not pass through
// readcollectorconfig, which would supply the same default of "kestrum/" and the name.
MeterConfig meterat(const QString &name, const FakeBridge &bridge)
{
    MeterConfig meter;
    meter.name = name;
    meter.host = bridge.host();
    meter.port = bridge.port();
    meter.topic = QStringLiteral("kestrum/") + name;
    return meter;
}

// Starts with no meters and a single broker; tests append their meters, or a second broker, before
// applying it.
CollectorConfig configfor(const MosquittoBroker &broker)
{
    CollectorConfig config;
    config.mqtt.brokers.push_back({QStringLiteral("127.0.0.1"), broker.port()});
    return config;
}

// One topic for all the collectors here: startcollector hands it to the constructor, and the test
// of the program writes it into the file as status-topic. It is apart from the meters' own status
// topics, which sit under each meter's prefix.
const QString collectorstatus = QStringLiteral("kestrum/p1collect/test/status");

// This and the two helpers below fit meters with the default topic prefix: "flat-3" gives
// "kestrum/flat-3/state". A meter with a topic of its own, such as homes/13, would not be found
// this way.
QString state(const QString &name)
{
    return QStringLiteral("kestrum/%1/state").arg(name);
}

// Carries the plain words "online" and "offline", not JSON as the state and diagnostics topics do.
QString status(const QString &name)
{
    return QStringLiteral("kestrum/%1/status").arg(name);
}

QString diagnostics(const QString &name)
{
    return QStringLiteral("kestrum/%1/diagnostics").arg(name);
}

} // namespace

// Qt Test makes one object of this class for the whole run and calls the private slots in the
// order they are declared, initTestCase first. A slot ending in _data is not a test but supplies
// the rows for the slot of the same name without the ending. What one test leaves in the members
// is still there for the next.
class TestP1collect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsagoodfile();
    void reportsproblemsbyline_data();
    void reportsproblemsbyline();
    void badfileexitsbeforestarting();
    void hashisfnv1a();
    void shardscovereverymeteronce();
    void everymeterarrives();
    void onebridgerestartswhileothersflow();
    void stalledbridgeisconnectedagain();
    void unfinishedtelegramsaretold();
    void unfinishedcabletelegramsaretold();
    void reloadaddsandremovesmeters();
    void reloadtakesinanewtariff();
    void movestothenextbroker();
    void serialmeterarrives_data();
    void serialmeterarrives();
    void encryptedmeterarrives();
    void programreloadsonhangupandstops();

private:
    void writefile(const QString &name, const QByteArray &text);
    QString filepath(const QString &name) const { return directory.filePath(name); }
    // Lines the collectors logged, from their thread and their publisher's.
    QStringList lines;
    // Guards lines. Take it for every access, since a collector may log from another thread while
    // the test reads.
    QMutex lineslock;
    // The function returned holds a pointer to this object, and a collector may call it until it
    // is destroyed. The tests keep their collectors in local variables, so they are gone before
    // the object is.
    Collector::Log log()
    {
        return [this](const QString &line) {
            const QMutexLocker guard(&lineslock);
            lines << line;
        };
    }
    // Returns a copy made under the lock, so the caller can filter and join it while collectors go
    // on logging. It is a snapshot: a test waiting for a line must call this again on each try.
    QStringList loggedlines()
    {
        const QMutexLocker guard(&lineslock);
        return lines;
    }
    // Call it before the event a test wants to see logged; otherwise a line from an earlier test
    // or an earlier phase could satisfy the search.
    void clearlines()
    {
        const QMutexLocker guard(&lineslock);
        lines.clear();
    }
    // A collector of the meters of config in shard, with short limits, its
    // status at collectorstatus.
    std::unique_ptr<Collector> startcollector(const CollectorConfig &config, const Shard &shard = Shard())
    {
        // The status topic and the limits go in by the constructor, not by the configuration, so
        // apply() can be called again later with another configuration for the same collector.
        auto collector = std::make_unique<Collector>(shard, collectorstatus, shorttiming(), 50, log());
        QString error;
        // A refused configuration is only warned of and the collector is returned all the same.
        // The test then fails at its first wait, with this warning in the output to explain it.
        if (!collector->apply(config, error))
            qWarning("%s", qPrintable(error));
        return collector;
    }
    // Holds the configuration, key, password and tariff files; it is deleted with its contents
    // when the test object goes.
    QTemporaryDir directory;
    // Started once in initTestCase and used by all tests that publish. A test that stops it has to
    // start it again on the same port.
    std::unique_ptr<MosquittoBroker> broker;
};

// If a check fails here, Qt Test runs none of the tests, so they may rely on the directory and the
// broker without checking again.
void TestP1collect::initTestCase()
{
    QVERIFY(directory.isValid());
    broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(broker->start(), "mosquitto did not start");
}

// A failed check in here returns from this helper only, not from the test that called it: the test
// is marked as failed but runs on. The file is closed on return, so a program or reader started
// next sees the whole text. Truncate matters where a test writes the same name twice, as a shorter
// text would otherwise keep the tail of the longer one.
void TestP1collect::writefile(const QString &name, const QByteArray &text)
{
    QFile file(filepath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Uses nearly every key once and leaves each out somewhere too, so that both the given values and
// the defaults are checked. The meters are looked up by index in file order: 0 is flat-12, 1
// flat-13, 2 cable, 3 flat-14 and 4 flat-15.
void TestP1collect::readsagoodfile()
{
    // The line end is not part of the password: the comparison further down expects the text
    // without it.
    writefile(QStringLiteral("pass"), "geheim\n");
    writefile(QStringLiteral("meter.key"), "00112233445566778899AABBCCDDEEFF\n");
    // Readable by others on purpose, to raise the one warning checked at the end. A warning is not
    // a problem: the file is still accepted and the key is used.
    QVERIFY(QFile::setPermissions(filepath(QStringLiteral("meter.key")), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    writefile(QStringLiteral("good.ini"),
              "; a comment\n"
              "[mqtt]\n"
              "broker = one.example:1884, [::1], two.example\n"
              "user = kestrum\n"
              "password-file = " + filepath(QStringLiteral("pass")).toUtf8() + "\n"
              "[meter/flat-12]\n"
              "connect = 10.1.0.12:23\n"
              "[meter/flat-13]\n"
              "connect = [fd00::13]:2023\n"
              "topic = homes/13/\n"
              "zone = Europe/Vilnius\n"
              "[meter/cable]\n"
              "serial = /dev/null\n"
              "serial-format = auto\n"
              "key-file = " + filepath(QStringLiteral("meter.key")).toUtf8() + "\n"
              "peak-warning = 3.5\n"
              "[meter/flat-14]\n"
              "connect = 10.1.0.14:23\n"
              "tariff = " + filepath(QStringLiteral("tariff.ini")).toUtf8() + "\n"
              "[meter/flat-15]\n"
              "connect = 10.1.0.15:23\n"
              "tariff = " + filepath(QStringLiteral("tariff.ini")).toUtf8() + "\n");
    // Written after the file that names it, which is fine as long as both exist before
    // readcollectorconfig runs: the tariff is read there, not later by the collector.
    writefile(QStringLiteral("tariff.ini"), "[import]\nprice = 0.28\n[capacity]\nfloor = 3\n");
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(filepath(QStringLiteral("good.ini")), config);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(config.mqtt.brokers.size(), size_t(3));
    QCOMPARE(config.mqtt.brokers[0].host, QStringLiteral("one.example"));
    QCOMPARE(config.mqtt.brokers[0].port, 1884);
    QCOMPARE(config.mqtt.brokers[1].host, QStringLiteral("::1"));
    // The entry "[::1]" has no port, so the MQTT default 1883 is filled in. The brackets are
    // stripped from the host; they are needed in the file only to tell the colons of an IPv6
    // address from the one before a port.
    QCOMPARE(config.mqtt.brokers[1].port, 1883);
    QCOMPARE(config.mqtt.brokers[2].host, QStringLiteral("two.example"));
    QCOMPARE(config.mqtt.password, QByteArray("geheim"));
    // Kept apart from the password text, so that a password file that was given can be told from
    // none at all.
    QVERIFY(config.mqtt.passwordgiven);
    QCOMPARE(config.meters.size(), size_t(5));
    // One tariff file, read once for both its meters.
    QVERIFY(config.meters[3].tariffdata);
    QCOMPARE(config.meters[3].tariffdata, config.meters[4].tariffdata);
    QCOMPARE(*config.meters[3].tariffdata->import.price, 0.28);
    QCOMPARE(config.meters[3].tariffdata->capacity.floor, 3.0);
    // Both are optional, and unset must stay distinct from zero: a meter without these keys has no
    // tariff and no warning level.
    QVERIFY(!config.meters[0].tariffdata && !config.meters[0].peakwarning);
    QCOMPARE(*config.meters[2].peakwarning, 3.5);
    QCOMPARE(config.meters[0].name, QStringLiteral("flat-12"));
    QCOMPARE(config.meters[0].topic, QStringLiteral("kestrum/flat-12"));
    QCOMPARE(config.meters[0].port, 23);
    QCOMPARE(config.meters[1].host, QStringLiteral("fd00::13"));
    // "homes/13/" loses its trailing slash, so that adding "/state" does not produce an empty
    // topic level.
    QCOMPARE(config.meters[1].topic, QStringLiteral("homes/13"));
    QVERIFY(!config.meters[1].keys);
    QCOMPARE(config.meters[0].zone.name(), QStringLiteral("Europe/Amsterdam"));
    QCOMPARE(config.meters[1].zone.name(), QStringLiteral("Europe/Vilnius"));
    QVERIFY(config.meters[1] != config.meters[0]);
    QCOMPARE(config.meters[2].serial, QStringLiteral("/dev/null"));
    QCOMPARE(config.meters[2].serialformat, SerialFormat::automatic);
    QVERIFY(config.meters[2].keys);
    // The file has the key in capitals and toHex() writes small letters, so this compares the
    // decoded bytes, not the spelling.
    QCOMPARE(config.meters[2].keys->encryption.toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    // As p1read warns about a key file others may read.
    QCOMPARE(config.warnings.size(), 1);
    QVERIFY2(config.warnings.first().startsWith("[meter/cable] ") && config.warnings.first().contains("readable by other users"),
             qPrintable(config.warnings.first()));
}

// Each row is a whole file with the problems it must give. An expected text may be just the start
// of a message, as reportsproblemsbyline compares with startsWith. The number of problems must
// match exactly, so a row has to be right in all other respects: "unknown section", for example,
// adds a good [meter/b] so that a missing meter is not reported as well.
void TestP1collect::reportsproblemsbyline_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("problems");  // after "bad.ini:"

    const QByteArray mqtt = "[mqtt]\nbroker = 127.0.0.1:1883\n";
    QTest::newRow("no broker") << QByteArray("[mqtt]\nuser = x\n[meter/a]\nconnect = h:1\n")
                               << QStringList{"1: [mqtt] names no broker"};
    // Two brokers on one line, of which the first is good: the message has to quote the bad entry,
    // not the whole value. 99999 is above the highest port, 65535.
    QTest::newRow("bad broker port") << QByteArray("[mqtt]\nbroker = h:1, h:99999\n[meter/a]\nconnect = h:1\n")
                                     << QStringList{"2: broker: 'h:99999' has no port"};
    // The leading space stands where a line number would be: with no section to point at, the
    // message reads "bad.ini: no [mqtt] section".
    QTest::newRow("no [mqtt]") << QByteArray("[meter/a]\nconnect = h:1\n") << QStringList{" no [mqtt] section"};
    QTest::newRow("no meter") << mqtt << QStringList{" no meter"};
    // Unlike a broker, a meter has no default port, so a host alone is refused.
    QTest::newRow("connect without port") << mqtt + "[meter/a]\nconnect = h\n"
                                          << QStringList{"4: connect: 'h' names no port"};
    QTest::newRow("neither connect nor serial") << mqtt + "\n[meter/a]\ntopic = x\n"
                                                << QStringList{"4: [meter/a] needs either connect"};
    // Giving both is as wrong as giving neither and gets the same message, on the section's line
    // since neither key alone is at fault. /dev/null exists, so no missing device is reported
    // besides.
    QTest::newRow("both connect and serial") << mqtt + "[meter/a]\nconnect = h:1\nserial = /dev/null\n"
                                             << QStringList{"3: [meter/a] needs either connect"};
    QTest::newRow("bad serial format") << mqtt + "[meter/a]\nserial = /dev/null\nserial-format = 9600-8N1\n"
                                       << QStringList{"5: serial-format: '9600-8N1' is none of 115200-8N1, 9600-7E1 and auto"};
    QTest::newRow("serial format without serial") << mqtt + "[meter/a]\nconnect = h:1\nserial-format = auto\n"
                                                  << QStringList{"5: serial-format: needs serial = DEVICE"};
    QTest::newRow("serial device missing") << mqtt + "[meter/a]\nserial = /dev/no-such-tty\n"
                                           << QStringList{"4: serial: no device '/dev/no-such-tty'"};
    QTest::newRow("unknown key") << mqtt + "[meter/a]\nconnect = h:1\nconect = h:2\n"
                                 << QStringList{"5: conect: unknown key"};
    QTest::newRow("unknown section") << mqtt + "[meters/a]\nconnect = h:1\n[meter/b]\nconnect = h:1\n"
                                     << QStringList{"3: [meters/a] unknown section"};
    QTest::newRow("bad name") << mqtt + "[meter/a b]\nconnect = h:1\n"
                              << QStringList{"3: [meter/a b] a meter name holds only"};
    // The good connect line that follows keeps the meter complete; without it a second problem
    // would be reported.
    QTest::newRow("not ini") << mqtt + "[meter/a]\nconnect h:1\nconnect = h:1\n"
                             << QStringList{"4: neither a [section] nor key = value"};
    QTest::newRow("key before any section") << "broker = x\n" + mqtt + "[meter/a]\nconnect = h:1\n"
                                            << QStringList{"1: \"broker\" stands before any section"};
    QTest::newRow("section twice") << mqtt + "[meter/a]\nconnect = h:1\n[meter/a]\nconnect = h:2\n"
                                   << QStringList{"5: section [meter/a] was already given on line 3",
                                                  "6: connect was already given in [meter/a] on line 4"};
    QTest::newRow("same topic") << mqtt + "[meter/a]\nconnect = h:1\ntopic = t\n[meter/b]\nconnect = h:1\ntopic = t/\n"
                                << QStringList{"6: [meter/b] has the topic t of meter a too"};
    // "+" is a wildcard for MQTT subscriptions and may not occur in a topic that is published to.
    QTest::newRow("wildcard topic") << mqtt + "[meter/a]\nconnect = h:1\ntopic = a/+/b\n"
                                    << QStringList{"5: topic: 'a/+/b' is no topic prefix"};
    QTest::newRow("bad tls") << QByteArray("[mqtt]\nbroker = h\ntls = maybe\n[meter/a]\nconnect = h:1\n")
                             << QStringList{"3: tls: 'maybe' is neither true nor false"};
    QTest::newRow("missing password file") << mqtt + "user = u\npassword-file = /no/such/pass\n[meter/a]\nconnect = h:1\n"
                                           << QStringList{"4: password-file: cannot read '/no/such/pass'"};
    // /dev/null can be read, so the problem reported is the missing user and not the file.
    QTest::newRow("password without user") << mqtt + "password-file = /dev/null\n[meter/a]\nconnect = h:1\n"
                                           << QStringList{"3: password-file: a password needs a user"};
    QTest::newRow("missing key file") << mqtt + "[meter/a]\nconnect = h:1\nkey-file = /no/such/key\n"
                                      << QStringList{"5: key-file: key file /no/such/key: "};
    QTest::newRow("unknown zone") << mqtt + "[meter/a]\nconnect = h:1\nzone = Europe/Atlantis\n"
                                  << QStringList{"5: zone: unknown time zone 'Europe/Atlantis'"};
    // Differs from the row above in that the file can be opened but is empty; both end in the same
    // kind of message on the same line.
    QTest::newRow("key file without a key") << mqtt + "[meter/a]\nconnect = h:1\nkey-file = /dev/null\n"
                                            << QStringList{"5: key-file: key file /dev/null: "};
}

// Runs once for each row, writing bad.ini anew each time.
void TestP1collect::reportsproblemsbyline()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, problems);
    writefile(QStringLiteral("bad.ini"), text);
    const QString path = filepath(QStringLiteral("bad.ini"));
    CollectorConfig config;
    const QStringList found = readcollectorconfig(path, config);
    // Must come before the loop: it stops the test when too few problems were found, where at()
    // would run past the end of the list.
    QCOMPARE(found.size(), problems.size());
    for (int at = 0; at < problems.size(); ++at)
        QVERIFY2(found.at(at).startsWith(path + ':' + problems.at(at)), qPrintable(found.join('\n')));
    // A file with any of these problems yields no meters at all, even if some of its sections were
    // good, so a caller cannot start on half a configuration.
    QVERIFY(config.meters.empty());
}

// Runs the real program, as the exit status and the "p1collect: " prefix come from its main
// program and not from readcollectorconfig.
void TestP1collect::badfileexitsbeforestarting()
{
    writefile(QStringLiteral("bad.ini"), "[mqtt]\nbroker = h:0\n[meter/a]\nconnect = h:1\nport = 2\n");
    const ProgramRun run = runprogram(QStringLiteral(P1COLLECT_PATH), {"--config", filepath(QStringLiteral("bad.ini"))});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    const QString path = filepath(QStringLiteral("bad.ini"));
    // The whole error output is compared, so both problems must be told in one run, in line order,
    // and nothing else may be printed. Port 0 is refused here, the lower end of the range that
    // 'h:99999' exceeds. A new meter key has to be added to the list of known keys in this text.
    QCOMPARE(QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts),
             (QStringList{"p1collect: " + path + ":2: broker: 'h:0' has no port from 1 to 65535",
                          "p1collect: " + path + ":5: port: unknown key (known: connect, key-file, peak-warning, serial, serial-format, tariff, topic, zone)"}));
    const ProgramRun missing = runprogram(QStringLiteral(P1COLLECT_PATH), {"--config", filepath(QStringLiteral("none.ini"))});
    QCOMPARE(missing.status, 2);
    QVERIFY(missing.err.contains("none.ini: cannot read the configuration"));
    // Shards count from 0, so 2/2 is out of range: with two shards the valid ones are 0/2 and 1/2.
    // The file named is still the bad one and status 2 alone would prove little; the check of the
    // message shows that the shard was looked at.
    const ProgramRun badshard = runprogram(QStringLiteral(P1COLLECT_PATH), {"--config", path, "--shard", "2/2"});
    QCOMPARE(badshard.status, 2);
    QVERIFY(badshard.err.contains("--shard '2/2'"));
}

// Collectors that divide one configuration do not talk to each other; they agree on who reads a
// meter only because they compute the same hash of its name. With differing hashes two of them
// could both take a meter, or both leave it.
void TestP1collect::hashisfnv1a()
{
    // The published FNV-1a test vectors: the split must never change.
    QCOMPARE(namehash(QString()), 0x811c9dc5u);
    QCOMPARE(namehash(QStringLiteral("a")), 0xe40c292cu);
    QCOMPARE(namehash(QStringLiteral("foobar")), 0xbf9cf968u);
}

// Starts three collectors with the same configuration and different shard numbers, and checks
// first that together they list each meter exactly once and then that each meter is published.
void TestP1collect::shardscovereverymeteronce()
{
    const auto bridge = steadybridge(1);
    QVERIFY(bridge->islistening());
    CollectorConfig config = configfor(*broker);
    for (int i = 0; i < 12; ++i)
        config.meters.push_back(meterat(QStringLiteral("flat-%1").arg(i), *bridge));
    QStringList everyone;
    std::vector<std::unique_ptr<Collector>> collectors;
    for (std::uint32_t k = 0; k < 3; ++k) {
        collectors.push_back(startcollector(config, Shard{k, 3}));
        everyone << collectors.back()->meternames();
    }
    // The names arrive grouped by shard, so both lists are sorted before comparing. A meter taken
    // twice makes this list longer and a meter taken by none makes it shorter; either fails the
    // comparison.
    everyone.sort();
    QStringList expected;
    for (const MeterConfig &meter : config.meters)
        expected << meter.name;
    expected.sort();
    QCOMPARE(everyone, expected);
    // Each shard's meters are read and published.
    MqttSubscriber subscriber(broker->port());
    // All twelve meters read the same bridge, which sends telegram 1, so 1001 is expected for
    // each.
    for (const QString &name : expected)
        QTRY_VERIFY_WITH_TIMEOUT(registerof(subscriber.last(state(name))) == 1001, 10000);
}

void TestP1collect::everymeterarrives()
{
    std::vector<std::unique_ptr<FakeBridge>> bridges;
    CollectorConfig config = configfor(*broker);
    for (int i = 0; i < 4; ++i) {
        bridges.push_back(steadybridge(10 + i));
        config.meters.push_back(meterat(QStringLiteral("every-%1").arg(i), *bridges.back()));
    }
    // A telegram ends in four checksum digits and a two-byte line end, so the digits start six
    // bytes from the end. Overwriting just these leaves a complete telegram that fails on its
    // checksum alone.
    QByteArray bad = goodtelegram(20);
    bad.replace(bad.size() - 6, 4, "0000");
    FakeBridge badbridge(BridgeScript{BridgeStep::repeat(bad, 100)});
    config.meters.push_back(meterat(QStringLiteral("every-bad"), badbridge));
    MqttSubscriber subscriber(broker->port());
    // Subscribe before the collector starts, so that the count of payloads and the absence of some
    // can be relied on later.
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    clearlines();
    {
        // The inner block ends the collector's life while the subscriber goes on listening, so
        // that the "offline" messages of the shutdown can be seen after it.
        const auto started = startcollector(config);
        const Collector &collector = *started;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("every-%1").arg(i);
            // Meter every-i reads telegram 10 + i, so every-2 must show 1012. A mix-up between
            // meters would show as another value.
            QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(name))), 1010.0 + i, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(name)), QByteArray("online"), 5000);
        }
        // Has to be waited for before the next line, which takes first() of the filtered log and
        // needs at least one match.
        QTRY_VERIFY_WITH_TIMEOUT(collector.meter(QStringLiteral("every-bad"))->badchecksums() >= 2, 5000);
        QVERIFY(loggedlines().filter(QStringLiteral("meter every-bad: the telegram at")).first().contains("bad checksum"));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(collectorstatus), QByteArray("online"), 5000);
        // Home Assistant discovery, under the meters' topics (all these
        // meters send the same identity, so they share the sensors' ids),
        // available while both the meter and the collector are.
        QJsonObject discovery;
        // Since the meters share the sensors' ids, a later meter's discovery message replaces an
        // earlier one's on the same topic. Whichever every- meter wrote last is accepted, and the
        // filter passes over messages left by other tests. Ending in "/state" leaves out the
        // diagnostics sensors, which have another state topic.
        for (const QString &topic : subscriber.topics()) {
            const QJsonObject sensor = QJsonDocument::fromJson(subscriber.last(topic)).object();
            if (topic.startsWith("homeassistant/sensor/") && sensor.value("state_topic").toString().startsWith("kestrum/every-")
                && sensor.value("state_topic").toString().endsWith("/state"))
                discovery = sensor;
        }
        QVERIFY(!discovery.isEmpty());
        // The status topic is derived from the meter that was found: "kestrum/every-2/state" gives
        // "kestrum/every-2/status".
        const QString meterstatus = discovery.value("state_topic").toString().replace("/state", "/status");
        QCOMPARE(discovery.value("availability_mode").toString(), QStringLiteral("all"));
        QCOMPARE(discovery.value("availability").toArray(),
                 (QJsonArray{QJsonObject{{"topic", meterstatus}}, QJsonObject{{"topic", collectorstatus}}}));
        // Home Assistant accepts either the list or the single topic in one message, not both.
        QVERIFY(!discovery.contains("availability_topic"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(collectorstatus), QByteArray("offline"), 5000);
    // Stopped: every meter "offline".
    for (int i = 0; i < 4; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("every-%1").arg(i))), QByteArray("offline"), 5000);
    // A meter that never gave a good telegram was never online, so it gets no "offline" at
    // shutdown either: both topics stay empty. The diagnostics topic is the one place where it
    // appears.
    QVERIFY(subscriber.payloads(state(QStringLiteral("every-bad"))).empty());
    QVERIFY(subscriber.payloads(status(QStringLiteral("every-bad"))).empty());
    // Diagnostics: with the first telegram, and at once for a fault.
    const QJsonObject good = QJsonDocument::fromJson(subscriber.last(diagnostics(QStringLiteral("every-0")))).object();
    QVERIFY(good.value("telegrams").toInt() >= 1);
    QCOMPARE(good.value("checksum_failures").toInt(), 0);
    const QJsonObject badone = QJsonDocument::fromJson(subscriber.last(diagnostics(QStringLiteral("every-bad")))).object();
    QVERIFY(badone.value("checksum_failures").toInt() >= 2);
    // A telegram with a bad checksum counts as a telegram too, and this bridge sends no others, so
    // the two counts must be equal.
    QCOMPARE(badone.value("telegrams"), badone.value("checksum_failures"));
    bool offered = false;
    // The diagnostics have sensors of their own in discovery. As above, shared ids mean that any
    // one of the every- meters may be named in them.
    for (const QString &topic : subscriber.topics())
        offered = offered || (topic.endsWith("_diagnostics_telegrams/config")
                              && QJsonDocument::fromJson(subscriber.last(topic)).object().value("state_topic").toString().startsWith("kestrum/every-"));
    QVERIFY(offered);
}

// Takes one of two bridges away and brings it back on the same port, checking that its meter goes
// offline and recovers while the other meter neither pauses nor reconnects.
void TestP1collect::onebridgerestartswhileothersflow()
{
    auto steady = steadybridge(30);
    auto dying = steadybridge(31);
    // Kept before the bridge is destroyed: it is needed for the log line and for the new bridge,
    // which must listen where the meter tries to reconnect.
    const quint16 dyingport = dying->port();
    CollectorConfig config = configfor(*broker);
    config.meters.push_back(meterat(QStringLiteral("restart-steady"), *steady));
    config.meters.push_back(meterat(QStringLiteral("restart-dying"), *dying));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    const auto collector = startcollector(config);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("restart-dying"))), QByteArray("online"), 10000);
    // Cleared once the meter is online, so that the line searched for below can only come from the
    // bridge going away now.
    clearlines();
    dying.reset();  // the bridge goes away
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("restart-dying"))), QByteArray("offline"), 5000);
    // Told by the connection's end, not by the silence that follows it.
    QVERIFY(!loggedlines().filter(QStringLiteral("meter restart-dying: 127.0.0.1:%1 closed the connection").arg(dyingport)).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(subscriber.last(diagnostics(QStringLiteral("restart-dying"))))
                                 .object().value("last_error").toString()
                                 .contains(QStringLiteral("127.0.0.1:%1 closed the connection").arg(dyingport)), 5000);
    const size_t before = subscriber.payloads(state(QStringLiteral("restart-steady"))).size();
    // Five further telegrams at 100 ms each take about half a second, and all come after the other
    // bridge is gone.
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloads(state(QStringLiteral("restart-steady"))).size() >= before + 5, 5000);
    // Sends telegram 32 instead of 31. The subscriber still has 1031 as the last state, so only a
    // new number proves that a telegram came from the new bridge.
    dying = std::make_unique<FakeBridge>(BridgeScript{BridgeStep::repeat(goodtelegram(32), 100)}, dyingport);
    QVERIFY(dying->islistening());
    QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(QStringLiteral("restart-dying")))), 1032.0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("restart-dying"))), QByteArray("online"), 5000);
    QCOMPARE(steady->opened(), 1);  // the other meter kept its connection throughout
}

// A silent connection gives no error, so the collector has to notice by the silence limit and
// connect again by itself.
void TestP1collect::stalledbridgeisconnectedagain()
{
    auto steady = steadybridge(40);
    // One telegram, then the connection stays open and silent.
    FakeBridge stalled(BridgeScript{BridgeStep::send(goodtelegram(41))});
    CollectorConfig config = configfor(*broker);
    config.meters.push_back(meterat(QStringLiteral("stall-steady"), *steady));
    config.meters.push_back(meterat(QStringLiteral("stall-stalled"), stalled));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    clearlines();
    const auto collector = startcollector(config);
    // The first connection and two more: the limit must apply again to a connection that was
    // itself a retry. At 600 ms of silence each this takes a little over a second.
    QTRY_VERIFY_WITH_TIMEOUT(stalled.opened() >= 3, 10000);
    QVERIFY(!loggedlines().filter(QStringLiteral("meter stall-stalled: no telegram from 127.0.0.1:%1 within 600 ms").arg(stalled.port())).isEmpty());
    // Twenty telegrams take about two seconds, longer than several rounds of silence and retry at
    // the other meter.
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloads(state(QStringLiteral("stall-steady"))).size() >= 20, 10000);
    QCOMPARE(steady->opened(), 1);
    QCOMPARE(registerof(subscriber.last(state(QStringLiteral("stall-stalled")))), 1041.0);
}

void TestP1collect::unfinishedtelegramsaretold()
{
    // Every telegram either published or told of: one cut short by the next
    // telegram's "/", one cut short by the bridge closing the connection.
    const QByteArray good = goodtelegram(45);
    FakeBridge interrupted(BridgeScript{BridgeStep::repeat(good.left(good.size() / 2) + good, 100)});
    // The script runs anew for each connection. One connection yields one whole telegram and one
    // half, so the two unfinished telegrams awaited below need the meter to have connected twice.
    FakeBridge closing(BridgeScript{BridgeStep::send(good + good.left(good.size() / 2)), BridgeStep::close()});
    CollectorConfig config = configfor(*broker);
    config.meters.push_back(meterat(QStringLiteral("cut-interrupted"), interrupted));
    config.meters.push_back(meterat(QStringLiteral("cut-closing"), closing));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    clearlines();
    const auto started = startcollector(config);
    const Collector &collector = *started;
    // Each repeat of the first bridge's data yields one unfinished and one whole telegram: the
    // half is given up when the next "/" comes, and that "/" must still count as the start of the
    // good one. The wait for published() checks the second part.
    QTRY_VERIFY_WITH_TIMEOUT(collector.meter(QStringLiteral("cut-interrupted"))->unfinished() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(collector.meter(QStringLiteral("cut-closing"))->unfinished() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(collector.meter(QStringLiteral("cut-interrupted"))->published() >= 2, 5000);
    // The whole telegram sent ahead of the cut one must get through although the connection closes
    // right after.
    QCOMPARE(registerof(subscriber.last(state(QStringLiteral("cut-closing")))), 1045.0);
    for (const QString &name : {QStringLiteral("cut-interrupted"), QStringLiteral("cut-closing")})
        QVERIFY(!loggedlines().filter(QStringLiteral("meter %1: 1 telegram(s) dropped unfinished").arg(name)).isEmpty());
}

// A cable's telegrams cut short are told as a bridge's are: one cut by
// the next telegram's "/", one under way when the cable is unplugged.
void TestP1collect::unfinishedcabletelegramsaretold()
{
    // A pair of pseudo-terminals stands in for the cable: the test writes to the meter's end and
    // the collector opens the other as its serial device.
    auto cable = std::make_unique<PtyPair>();
    QVERIFY(cable->isready());
    const QString name = QStringLiteral("cable-cut");
    writefile(QStringLiteral("cut.ini"), "[mqtt]\nbroker = " + broker->address().toUtf8() + "\n[meter/" + name.toUtf8()
                                              + "]\nserial = " + cable->cableend().toUtf8() + "\n");
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(filepath(QStringLiteral("cut.ini")), config);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    clearlines();
    const auto collector = startcollector(config);
    // Waits until the meter can be found, since the lines below dereference the pointer without
    // checking it.
    QTRY_VERIFY_WITH_TIMEOUT(collector->meter(name) != nullptr, 1000);
    const QByteArray good = goodtelegram(46);
    // Three writes: a whole telegram, then a half followed by a whole, then a half. That makes two
    // published and two unfinished, the first cut by the "/" after it and the last left hanging
    // until the cable goes.
    auto writer = std::make_unique<PacedWriter>(
        cable->meterend(), QList<QByteArray>{good, good.left(good.size() / 2) + good, good.left(good.size() / 2)}, 50);
    QTRY_VERIFY_WITH_TIMEOUT(writer->finished(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(collector->meter(name)->published() == 2, 5000);
    // Leaves open whether the last half has been given up yet. After the unplugging the count must
    // be exactly 2.
    QVERIFY(collector->meter(name)->unfinished() >= 1);
    // The writer uses the cable's meter end, so it goes before the cable is unplugged.
    writer.reset();
    cable->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(collector->meter(name)->unfinished(), quint64(2), 5000);
    // Exactly two lines, each for one telegram: a loss must be neither told twice nor added up
    // with another into one line.
    QTRY_VERIFY2_WITH_TIMEOUT(loggedlines().filter(QStringLiteral("meter %1: 1 telegram(s) dropped unfinished").arg(name)).size() == 2,
                              qPrintable(loggedlines().join('\n')), 5000);
}

// Applies a second configuration to a running collector: one meter is dropped, one is new and one
// is in both and must not notice.
void TestP1collect::reloadaddsandremovesmeters()
{
    auto kept = steadybridge(50);
    auto removed = steadybridge(51);
    auto added = steadybridge(52);
    CollectorConfig first = configfor(*broker);
    first.meters.push_back(meterat(QStringLiteral("reload-kept"), *kept));
    first.meters.push_back(meterat(QStringLiteral("reload-removed"), *removed));
    CollectorConfig second = configfor(*broker);
    // The new meter is put first, so the kept one moves from index 0 to 1. Matching old and new
    // meters by position would close its connection, which the counts at the end would show.
    second.meters.push_back(meterat(QStringLiteral("reload-added"), *added));
    second.meters.push_back(meterat(QStringLiteral("reload-kept"), *kept));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    const auto started = startcollector(first);
    Collector &collector = *started;
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("reload-removed"))), QByteArray("online"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("reload-kept"))), QByteArray("online"), 10000);
    QString error;
    QVERIFY(collector.apply(second, error));
    // The set of meters is the new one as soon as apply() returns; the messages and the closing of
    // the socket follow later and are waited for.
    QCOMPARE(collector.meternames(), (QStringList{"reload-added", "reload-kept"}));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("reload-removed"))), QByteArray("offline"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(removed->closed() == 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(QStringLiteral("reload-added")))), 1052.0, 10000);
    // Checked last, when the removed meter is closed and the new one has published, so the change
    // is over: one connection opened and none closed means the kept meter was left alone.
    QCOMPARE(kept->opened(), 1);
    QCOMPARE(kept->closed(), 0);
    QCOMPARE(subscriber.last(status(QStringLiteral("reload-kept"))), QByteArray("online"));
}

// SIGHUP's configuration with a tariff file changed: the meter takes in its
// new prices and keeps its connection.
void TestP1collect::reloadtakesinanewtariff()
{
    auto bridge = steadybridge(53);
    // This text stays the same for both reads; only the contents of the tariff file change. A
    // comparison of the file names would find no difference, so the collector has to compare the
    // tariff's data.
    const QByteArray ini = "[mqtt]\nbroker = " + broker->address().toUtf8() + "\n[meter/reload-priced]\nconnect = 127.0.0.1:"
                           + QByteArray::number(bridge->port()) + "\ntariff = " + filepath(QStringLiteral("reload.tariff")).toUtf8() + "\n";
    writefile(QStringLiteral("reload.ini"), ini);
    writefile(QStringLiteral("reload.tariff"), "[import]\nprice = 0.20\n");
    CollectorConfig first;
    QVERIFY(readcollectorconfig(filepath(QStringLiteral("reload.ini")), first).isEmpty());
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    const auto started = startcollector(first);
    // Gives 0 as long as nothing was published, as a missing value turns into 0. Neither expected
    // price is 0, so the waits cannot succeed too early.
    const auto price = [&subscriber]() {
        return QJsonDocument::fromJson(subscriber.last(state(QStringLiteral("reload-priced")))).object().value("price_now").toDouble();
    };
    QTRY_COMPARE_WITH_TIMEOUT(price(), 0.2, 10000);
    writefile(QStringLiteral("reload.tariff"), "[import]\nprice = 0.40\n");
    // Read into a new object: the tariff file is read during this call, and the first
    // configuration keeps the old prices.
    CollectorConfig second;
    QVERIFY(readcollectorconfig(filepath(QStringLiteral("reload.ini")), second).isEmpty());
    QString error;
    QVERIFY(started->apply(second, error));
    QTRY_COMPARE_WITH_TIMEOUT(price(), 0.4, 10000);
    // The new price must not come from a reconnect, so the bridge has seen one connection and no
    // close.
    QCOMPARE(bridge->opened(), 1);
    QCOMPARE(bridge->closed(), 0);
}

// Brokers are tried in the order listed. Stopping the first must make the collector move to the
// second and say there all that the first had been told.
void TestP1collect::movestothenextbroker()
{
    MosquittoBroker second;
    QVERIFY2(second.start(), "the second mosquitto did not start");
    auto bridge = steadybridge(60);
    CollectorConfig config = configfor(*broker);
    config.mqtt.brokers.push_back({QStringLiteral("127.0.0.1"), second.port()});
    config.meters.push_back(meterat(QStringLiteral("moving"), *bridge));
    MqttSubscriber onfirst(broker->port());
    MqttSubscriber onsecond(second.port());
    QTRY_VERIFY_WITH_TIMEOUT(onfirst.subscribed() && onsecond.subscribed(), 5000);
    clearlines();
    const auto collector = startcollector(config);
    QTRY_COMPARE_WITH_TIMEOUT(registerof(onfirst.last(state(QStringLiteral("moving")))), 1060.0, 10000);
    // Messages go to the broker in use and not to both, so the second has nothing yet. This also
    // makes sure that the value found there later is from after the move.
    QVERIFY(onsecond.payloads(state(QStringLiteral("moving"))).empty());
    broker->stop();
    QTRY_COMPARE_WITH_TIMEOUT(registerof(onsecond.last(state(QStringLiteral("moving")))), 1060.0, 10000);
    // These two are compared without waiting: the test counts on the new broker having both
    // statuses by the time the state has arrived. Retained messages do not move from one broker to
    // another, so the collector has to send them again.
    QCOMPARE(onsecond.last(status(QStringLiteral("moving"))), QByteArray("online"));
    QCOMPARE(onsecond.last(collectorstatus), QByteArray("online"));
    QVERIFY(!loggedlines().filter(QStringLiteral("lost the connection to MQTT broker %1").arg(broker->address())).isEmpty());
    QVERIFY(broker->start());  // the first broker back, on its port, for the suites after this one
}

void TestP1collect::serialmeterarrives_data()
{
    QTest::addColumn<QString>("name");  // each its own, apart from the retained messages of the others
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("parity");  // the line carries 7E1: each byte with its parity bit

    // A pseudo-terminal passes bytes on whatever speed is set, so the formats differ here just by
    // the parity bit. With parity the line carries eight-bit values that must be cut back to seven
    // before the telegram can be read.
    QTest::newRow("115200-8N1") << "cable-fast" << QStringLiteral("115200-8N1") << false;
    QTest::newRow("9600-7E1") << "cable-slow" << QStringLiteral("9600-7E1") << true;
    QTest::newRow("auto, finding 115200-8N1") << "cable-auto" << QStringLiteral("auto") << false;
}

// A meter on a serial cable, from the configuration file: published like a
// bridge's; unplugged, it goes offline and is opened again once it is back.
void TestP1collect::serialmeterarrives()
{
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(bool, parity);
    auto cable = std::make_unique<PtyPair>();
    QVERIFY(cable->isready());
    // Goes through the configuration file, unlike most bridge tests, so serial and serial-format
    // are covered from the text to the published message.
    writefile(QStringLiteral("serial.ini"), "[mqtt]\nbroker = " + broker->address().toUtf8() + "\n[meter/" + name.toUtf8() + "]\nserial = "
                                                + cable->cableend().toUtf8() + "\nserial-format = " + format.toUtf8() + "\n");
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(filepath(QStringLiteral("serial.ini")), config);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    clearlines();
    const auto collector = startcollector(config);
    QTRY_VERIFY_WITH_TIMEOUT(collector->meter(name) != nullptr, 1000);
    // The same telegram thirty times, so it does not matter how many pass before the first is read
    // whole, for instance while "auto" is still finding the format: any of them gives 1080.
    QList<QByteArray> telegrams;
    for (int i = 0; i < 30; ++i)
        telegrams << (parity ? withevenparity(goodtelegram(80)) : goodtelegram(80));
    auto writer = std::make_unique<PacedWriter>(cable->meterend(), cutinto(telegrams, 128), 10);
    QTRY_VERIFY2_WITH_TIMEOUT(registerof(subscriber.last(state(name))) == 1080.0, qPrintable(loggedlines().join(QLatin1Char('\n'))), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(name)), QByteArray("online"), 5000);
    // Taken while the cable is still plugged in, since the log lines expected afterwards name the
    // device by this path.
    const QString device = cable->cableend();
    writer.reset();
    cable->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(name)), QByteArray("offline"), 5000);
    // Either line may be the one that tells of the loss: once the writer is gone the line is
    // quiet, so the 600 ms silence limit can run out before the unplugging is noticed. Both must
    // lead to "offline".
    QVERIFY2(!loggedlines().filter(QStringLiteral("meter %1: %2 was unplugged").arg(name, device)).isEmpty()
                 || !loggedlines().filter(QStringLiteral("meter %1: no telegram from %2").arg(name, device)).isEmpty(),
             qPrintable(loggedlines().join('\n')));
    // Shows that the meter keeps trying: this line comes from an attempt to open the device after
    // it has disappeared.
    QTRY_VERIFY_WITH_TIMEOUT(!loggedlines().filter(QStringLiteral("meter %1: cannot open %2: no such device").arg(name, device)).isEmpty(), 5000);
}

// Encrypted frames from p1bridge --encrypt: the meter with the key file is
// published; one without keys publishes nothing and says why.
void TestP1collect::encryptedmeterarrives()
{
    writefile(QStringLiteral("bridge.key"), "00112233445566778899AABBCCDDEEFF\n");
    // Closed to other users, unlike the key file in readsagoodfile, so the check further down can
    // demand that there are no warnings.
    QVERIFY(QFile::setPermissions(filepath(QStringLiteral("bridge.key")), QFile::ReadOwner | QFile::WriteOwner));
    QProcess bridge;
    // With port 0 the program picks a free port, which it tells in its first line of output.
    bridge.start(QStringLiteral(P1BRIDGE_PATH), {"--port", "0", "--period", "0.2", "--encrypt", filepath(QStringLiteral("bridge.key")),
                                                 "--system-title", "KST12345"});
    QVERIFY(bridge.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(bridge.canReadLine(), 10000);
    // The pattern covers the whole line including its line end, as readLine() keeps it. The port
    // captured is put into the configuration for both meters, which therefore receive the same
    // frames.
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("^p1bridge: listening on 127\\.0\\.0\\.1:(\\d+)\n$")).match(QString::fromLocal8Bit(bridge.readLine()));
    QVERIFY(listening.hasMatch());
    const QByteArray port = listening.captured(1).toUtf8();
    writefile(QStringLiteral("encrypted.ini"), "[mqtt]\nbroker = " + broker->address().toUtf8() + "\n"
                                               "[meter/sealed]\nconnect = 127.0.0.1:" + port + "\nkey-file = "
                                               + filepath(QStringLiteral("bridge.key")).toUtf8() + "\n"
                                               "[meter/keyless]\nconnect = 127.0.0.1:" + port + "\n");
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(filepath(QStringLiteral("encrypted.ini")), config);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(config.warnings.isEmpty());
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    clearlines();
    const auto collector = startcollector(config);
    // The program makes up its own telegrams, so the value is not known here; any positive
    // register proves that a frame was decrypted and read.
    QTRY_VERIFY_WITH_TIMEOUT(registerof(subscriber.last(state(QStringLiteral("sealed")))) > 0, 10000);
    // Wait first, then take first(): the filtered list must not be empty. The meter without a key
    // reports what it cannot read instead of staying silent.
    QTRY_VERIFY_WITH_TIMEOUT(!loggedlines().filter(QStringLiteral("meter keyless: encrypted frame from")).isEmpty(), 5000);
    QVERIFY(loggedlines().filter(QStringLiteral("meter keyless: encrypted frame from")).first().contains("no key file to decrypt it"));
    QVERIFY(collector->meter(QStringLiteral("sealed"))->published() >= 1);
    QCOMPARE(collector->meter(QStringLiteral("keyless"))->published(), quint64(0));
    QVERIFY(subscriber.payloads(state(QStringLiteral("keyless"))).empty());
    // The bridge would run on for ever, and a QProcess must not be destroyed while its process
    // runs.
    bridge.kill();
    bridge.waitForFinished(5000);
}

// The program itself: SIGHUP applies the file as it is now (a bad one is
// refused and the meters go on), SIGTERM sets every meter offline.
void TestP1collect::programreloadsonhangupandstops()
{
    auto first = steadybridge(70);
    auto second = steadybridge(71);
    const QByteArray mqtt = "[mqtt]\nbroker = " + broker->address().toUtf8() + "\nstatus-topic = " + collectorstatus.toUtf8() + "\n";
    const auto meter = [](const QString &name, const FakeBridge &bridge) {
        return QStringLiteral("[meter/%1]\nconnect = 127.0.0.1:%2\n").arg(name).arg(bridge.port()).toUtf8();
    };
    writefile(QStringLiteral("live.ini"), mqtt + meter("hup-first", *first));
    MqttSubscriber subscriber(broker->port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    QProcess program;
    startprogram(program, QStringLiteral(P1COLLECT_PATH), {"--config", filepath(QStringLiteral("live.ini"))});
    QVERIFY(program.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(QStringLiteral("hup-first")))), 1070.0, 10000);
    // A host without a port is refused. The meter's name is unchanged, so a program that applied
    // the file in spite of the error would lose the very meter that is checked next.
    writefile(QStringLiteral("live.ini"), mqtt + "[meter/hup-first]\nconnect = nowhere\n");
    ::kill(pid_t(program.processId()), SIGHUP);
    QByteArray err;
    // Each read empties the pipe and the message may come in pieces, so every try adds to err and
    // searches all that has come so far.
    QTRY_VERIFY2_WITH_TIMEOUT((err += program.readAllStandardError()).contains("is not applied"), err.constData(), 5000);
    // Counted after the refusal was reported, so the telegrams awaited next are from after the
    // failed reload.
    const size_t before = subscriber.payloads(state(QStringLiteral("hup-first"))).size();
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.payloads(state(QStringLiteral("hup-first"))).size() > before + 3, 5000);
    // Replaces the only meter by another in one step. The refused file before it must not keep the
    // program from taking a good one.
    writefile(QStringLiteral("live.ini"), mqtt + meter("hup-second", *second));
    ::kill(pid_t(program.processId()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("hup-first"))), QByteArray("offline"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(QStringLiteral("hup-second")))), 1071.0, 10000);
    // Sends SIGTERM. A program that did not handle it would be ended by the signal and give
    // CrashExit, so the next checks show an orderly stop.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Waited for although the program has ended, since the messages may still be on their way
    // through the broker.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(QStringLiteral("hup-second"))), QByteArray("offline"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(collectorstatus), QByteArray("offline"), 5000);
}

// Provides main() with the application object that timers, sockets and processes need. The class
// is declared in a source file, so the code moc generates for it has to be included below.
QTEST_MAIN(TestP1collect)
#include "test_p1collect.moc"
