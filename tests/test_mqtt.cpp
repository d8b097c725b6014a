/*
 * Starts the p1read program as a child process between a scripted meter bridge and a local broker,
 * and checks what reaches a subscriber and what p1read writes to standard error. Publisher owns
 * the process, gathers its messages and ends it by a signal. The tests mostly start the broker
 * first, because p1read needs its address, then the bridge and the Publisher, and wait for a
 * message or an error text before going on. Telegram n from goodtelegram() shows as 1000 + n in
 * registerof(), which tells the tests which telegram arrived.
 */
#include "fakebridge.h"
#include "mosquittobroker.h"
#include "suiteshares.h"
#include "testsupport.h"


#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <signal.h>
#include <unistd.h>

// p1read --follow --mqtt against a real mosquitto broker, with a real
// subscriber, and a fake meter bridge.

namespace {

// The meter's name TST5\2ASSEMBLY-01 appears in topics with an underscore for the backslash;
// inside the state payload it keeps the backslash.
const QString prefix = QStringLiteral("kestrum/TST5_2ASSEMBLY-01");
const QString statetopic = prefix + QStringLiteral("/state");
const QString statustopic = prefix + QStringLiteral("/status");
const QString user = QStringLiteral("meter");
const QByteArray userpassword = "s3cret-Pw";

// p1read publishing from bridge to broker, its standard error gathered.
class Publisher {
public:
    // Uses the broker's ordinary address; the TLS test calls the other constructor with an address
    // of its own.
    Publisher(const FakeBridge &bridge, const MosquittoBroker &broker, const QStringList &more = {},
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
        : Publisher(bridge, broker.address(), more, environment)
    {
    }

    Publisher(const FakeBridge &bridge, const QString &brokeraddress, const QStringList &more,
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcessEnvironment withlocale = environment;
        // LC_ALL overrides the other locale settings, so the error texts compared here do not
        // depend on the language of the machine.
        withlocale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(withlocale);
        // Does not wait for the program to start. If it cannot start, the test shows it later,
        // when an expected text or message does not come.
        process.start(QStringLiteral(P1READ_PATH), QStringList{"--connect", bridge.host(), bridge.porttext(), "--follow",
                                                               "--mqtt", brokeraddress} + more);
        // p1read finds its standard input at an end and cannot wait for anything from it.
        process.closeWriteChannel();
    }

    ~Publisher()
    {
        // A failed check returns from the test at once, before end() is called, so the process may
        // still be running here.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits until standard error holds count lines with text, at most ms.
    bool waitforerror(const QByteArray &text, int count = 1, int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        // QProcess watches standard output by default, so text on standard error need not end the
        // wait. Slices of at most 100 ms make err() look again soon, and the lower limit of 1
        // keeps a negative wait, which would mean no time limit, from being passed.
        while (err().count(text) < count && !deadline.hasExpired())
            process.waitForReadyRead(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
        // Counts once more, for text that came in during the last slice. The count covers
        // everything since the start, not only what is new.
        return err().count(text) >= count;
    }

    // Reading empties the process's buffer, so the text is added to gathered; messages found once
    // can be found and counted again later.
    QByteArray err()
    {
        gathered += process.readAllStandardError();
        return gathered;
    }

    // Sends signal and waits for the end; the exit status, -1 after a crash.
    int end(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        // -2 means that the process was still running after 10 seconds, which sets it apart from
        // the -1 of a crash.
        if (!process.waitForFinished(10000))
            return -2;
        // Called to gather the last messages, so that checks after end() see the whole output.
        err();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    bool running() const { return process.state() == QProcess::Running; }

    // Public because the credentials test also reads standard output.
    QProcess process;

private:
    QByteArray gathered;
};

// Makes in directory a CA (ca.pem) and a certificate it signs for the
// broker (server.pem, server.key) with subjectAltName altname.
bool makecertificates(const QString &directory, const QString &altname)
{
    const QString openssl = QStringLiteral(OPENSSL_PATH);
    // The -nodes option leaves the keys without a passphrase, so openssl does not stop to ask for
    // one.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the last step signs server.csr from the second with ca.pem and ca.key
    // from the first. The file names are relative, so the steps depend on runprogram() being given
    // the directory.
    const QList<QStringList> steps{
        QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kestrum test CA",
                                                       "-addext", "basicConstraints=critical,CA:TRUE",
                                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=broker"},
        QStringList{"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", "server.pem", "-days", "2", "-extfile", "names.cnf"}};
    QFile names(directory + QStringLiteral("/names.cnf"));
    // Holds one line such as subjectAltName=IP:127.0.0.1. The signing step reads it through
    // -extfile, since the request itself carries no such name.
    if (!names.open(QIODevice::WriteOnly) || names.write("subjectAltName=" + altname.toUtf8() + "\n") <= 0)
        return false;
    // Closed before openssl runs, so that the line is on disk and not still in the buffer.
    names.close();
    for (const QStringList &step : steps) {
        if (runprogram(openssl, step, QByteArray(), directory).status != 0)
            return false;
    }
    return true;
}

// Joins 100 telegrams with rising numbers, 1 to 100 by default, and has them cut into pieces as
// long as the first. With rising numbers a test can tell a new telegram from an older one.
BridgeScript telegramsevery(int ms, int first = 1)
{
    QByteArray telegrams;
    for (int i = first; i < first + 100; ++i)
        telegrams += goodtelegram(i);
    return inpieces(telegrams, goodtelegram(first).size(), ms);
}

} // namespace

// Each test starts its own broker, bridge and p1read, so no retained message passes from one test
// to the next.
class TestMqtt : public QObject {
    Q_OBJECT

private slots:
    void publishesretained();
    void discovery();
    void lastwill();
    void brokerrestart();
    void brokerlateatstart();
    void credentials_data();
    void credentials();
    void badchecksum();
    void bridgecloses();
    void tls_data();
    void tls();
};

// State, status and discovery are retained: a subscriber that comes after
// them gets them; a clean stop leaves "offline".
void TestMqtt::publishesretained()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // One telegram repeated gives a state that stays the same, so the value can be checked
    // whichever repetition arrives.
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(7), 200)});
    Publisher p1read(bridge, broker);
    QVERIFY2(p1read.waitforerror("p1read: connected to MQTT broker " + broker.address().toUtf8() + "; publishing under "
                                 + prefix.toUtf8()),
             p1read.err().constData());
    {
        // Waits until the state has reached the broker, then leaves. Without this step the late
        // subscriber could come before the state and get it live, not retained.
        MqttSubscriber early(broker.port());
        QVERIFY(early.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1007; }));
    }

    MqttSubscriber late(broker.port());
    const auto retained = [](const ReceivedMessage &message) { return message.retained; };
    // A broker sets the retained flag on messages it sends because of a new subscription, so the
    // flag on the first one proves that it was stored.
    QVERIFY(late.firstis(statustopic, [](const ReceivedMessage &message) { return message.retained && message.payload == "online"; }));
    QVERIFY(late.firstis(statetopic, retained));
    const QJsonObject state = QJsonDocument::fromJson(late.on(statetopic).first().payload).object();
    QCOMPARE(state.value("meter").toString(), QStringLiteral("TST5\\2ASSEMBLY-01"));
    QCOMPARE(state.value("crc").toString(), QStringLiteral("ok"));
    QCOMPARE(state.value("time").toString(), QStringLiteral("2026-12-14T08:00:07+01:00"));
    // The time of receipt comes from the running clock, so only its form can be checked.
    QVERIFY(QDateTime::fromString(state.value("received").toString(), Qt::ISODate).isValid());
    QCOMPARE(registerof(late.on(statetopic).first().payload), 1007.0);
    // The code 1-0:1.8.1 stands in the topic with underscores for the colon and the dots.
    const QString config = QStringLiteral("homeassistant/sensor/TST5_2ASSEMBLY-01_1-0_1_8_1/config");
    QVERIFY(late.firstis(config, retained));

    // SIGTERM must lead to an ordinary exit with status 0, and "offline" must then reach the
    // subscriber that is still connected.
    QCOMPARE(p1read.end(SIGTERM), 0);
    QVERIFY(late.waitfor(statustopic, "offline"));
    QVERIFY(!p1read.err().contains("lost") && !p1read.err().contains("cannot"));
}

// Each sensor's config as Home Assistant reads it.
void TestMqtt::discovery()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // Subscribed before p1read starts, so it sees each config as it is published and can count
    // them further down.
    MqttSubscriber subscriber(broker.port());
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(3), 200)});
    // The slash at the end must not be doubled: the topics expected below are home/meter/state and
    // home/meter/status.
    Publisher p1read(bridge, broker, {"--topic", "home/meter/"});
    const QString config = QStringLiteral("homeassistant/sensor/TST5_2ASSEMBLY-01_%1/config");
    // The topics of this test are built by putting one of these codes in place of %1.
    const QStringList codes{"1-0_1_8_1", "1-0_1_7_0", "1-0_32_7_0", "0-0_1_0_0", "1-3_0_2_8"};
    for (const QString &code : codes)
        QVERIFY2(subscriber.waitfor(config.arg(code), [](const ReceivedMessage &) { return true; }), qPrintable(code));
    QVERIFY(subscriber.waitfor("home/meter/state", [](const ReceivedMessage &) { return true; }));

    const QJsonObject energy = QJsonDocument::fromJson(subscriber.on(config.arg("1-0_1_8_1")).last().payload).object();
    QCOMPARE(energy.value("unique_id").toString(), QStringLiteral("TST5_2ASSEMBLY-01_1-0_1_8_1"));
    QCOMPARE(energy.value("name").toString(), QStringLiteral("Energy imported, tariff 1"));
    QCOMPARE(energy.value("device_class").toString(), QStringLiteral("energy"));
    QCOMPARE(energy.value("state_class").toString(), QStringLiteral("total_increasing"));
    QCOMPARE(energy.value("unit_of_measurement").toString(), QStringLiteral("kWh"));
    QCOMPARE(energy.value("state_topic").toString(), QStringLiteral("home/meter/state"));
    QCOMPARE(energy.value("availability_topic").toString(), QStringLiteral("home/meter/status"));
    // The template gives None when a state lacks the reading, so a missing value is no error in
    // Home Assistant.
    QCOMPARE(energy.value("value_template").toString(),
             QStringLiteral("{{ value_json.readings['1-0:1.8.1'].value if '1-0:1.8.1' in value_json.readings else None }}"));
    const QJsonObject device = energy.value("device").toObject();
    // The name shows up in three forms: whole with a prefix as the identifier, its first three
    // letters as the manufacturer and the part after the 2 as the model.
    QCOMPARE(device.value("identifiers").toArray().first().toString(), QStringLiteral("kestrum_TST5_2ASSEMBLY-01"));
    QCOMPARE(device.value("manufacturer").toString(), QStringLiteral("TST"));
    QCOMPARE(device.value("model").toString(), QStringLiteral("ASSEMBLY-01"));
    QCOMPARE(device.value("sw_version").toString(), QStringLiteral("50"));

    const QJsonObject power = QJsonDocument::fromJson(subscriber.on(config.arg("1-0_1_7_0")).last().payload).object();
    QCOMPARE(power.value("device_class").toString(), QStringLiteral("power"));
    QCOMPARE(power.value("state_class").toString(), QStringLiteral("measurement"));
    QCOMPARE(power.value("unit_of_measurement").toString(), QStringLiteral("kW"));
    const QJsonObject voltage = QJsonDocument::fromJson(subscriber.on(config.arg("1-0_32_7_0")).last().payload).object();
    QCOMPARE(voltage.value("device_class").toString(), QStringLiteral("voltage"));
    // Home Assistant groups sensors by their device entry, so these must be equal for the sensors
    // to appear as one meter.
    QCOMPARE(power.value("device"), energy.value("device"));
    // Sent once per connection: all readings came with the first telegram.
    QCOMPARE(subscriber.on(config.arg("1-0_1_8_1")).size(), 1);

    // The link's diagnostics are diagnostic sensors of the same device.
    QVERIFY(subscriber.waitfor(config.arg("diagnostics_reconnects"), [](const ReceivedMessage &) { return true; }));
    const QJsonObject reconnects = QJsonDocument::fromJson(subscriber.on(config.arg("diagnostics_reconnects")).last().payload).object();
    QCOMPARE(reconnects.value("entity_category").toString(), QStringLiteral("diagnostic"));
    // The diagnostics have a topic of their own, apart from the readings in home/meter/state.
    QCOMPARE(reconnects.value("state_topic").toString(), QStringLiteral("home/meter/diagnostics"));
    QCOMPARE(reconnects.value("value_template").toString(), QStringLiteral("{{ value_json.reconnects }}"));
    QCOMPARE(reconnects.value("device"), energy.value("device"));
    for (const char *member : {"telegrams", "checksum_failures", "decryption_failures", "last_error", "last_error_time"})
        QVERIFY2(subscriber.waitfor(config.arg(QStringLiteral("diagnostics_") + QLatin1String(member)), [](const ReceivedMessage &) { return true; }), member);
    // Looks for a count of at least 1, since more telegrams may have come by the time the message
    // is sent.
    QVERIFY(subscriber.waitfor("home/meter/diagnostics", [](const ReceivedMessage &message) {
        return QJsonDocument::fromJson(message.payload).object().value("telegrams").toInt() >= 1;
    }));
    // SIGINT, as sent by Ctrl+C, is a clean stop too, like SIGTERM in the other tests.
    QCOMPARE(p1read.end(SIGINT), 0);
}

// p1read killed outright: the broker publishes the last will.
void TestMqtt::lastwill()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(1), 200)});
    Publisher p1read(bridge, broker);
    // The will is handed to the broker when p1read connects, so "online" must be seen before the
    // kill.
    QVERIFY(subscriber.waitfor(statustopic, "online"));
    // SIGKILL cannot be caught, so p1read has no chance to send "offline" itself. Death by a
    // signal counts as a crash, hence -1.
    QCOMPARE(p1read.end(SIGKILL), -1);
    QVERIFY(subscriber.waitfor(statustopic, "offline"));
    // A subscriber that comes afterwards must find "offline" too, so the will has to be retained
    // and to replace the "online" stored before.
    MqttSubscriber late(broker.port());
    QVERIFY(late.firstis(statustopic, [](const ReceivedMessage &message) { return message.retained && message.payload == "offline"; }));
}

// The broker goes away and comes back on the same port (without its
// retained messages): p1read says so, keeps running and publishes again.
void TestMqtt::brokerrestart()
{
    auto broker = std::make_unique<MosquittoBroker>();
    QVERIFY(broker->start());
    // Rising numbers are needed here: with one telegram repeated, the test could not see that
    // publishing goes on after the restart.
    FakeBridge bridge(telegramsevery(200));
    Publisher p1read(bridge, *broker);
    {
        // The subscriber lives in this block so that it is gone before the broker stops.
        MqttSubscriber subscriber(broker->port());
        QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) >= 1002; }));
    }
    broker->stop();
    const QByteArray lost = "p1read: lost the connection to MQTT broker " + broker->address().toUtf8() + ": ";
    QVERIFY2(p1read.waitforerror(lost), p1read.err().constData());
    // The first wait after a loss is 1 second.
    QVERIFY(p1read.err().contains("; retrying in 1 s\n"));
    QVERIFY(broker->start());
    // Two are asked for because the message of the first connection is still in the gathered text.
    QVERIFY2(p1read.waitforerror("p1read: connected to MQTT broker", 2), p1read.err().constData());

    MqttSubscriber subscriber(broker->port());
    const auto retained = [](const ReceivedMessage &message) { return message.retained; };
    QVERIFY(subscriber.firstis(statustopic, retained));
    // The new broker has no old messages, so a retained state must have been published since the
    // restart.
    QVERIFY(subscriber.firstis(statetopic, retained));
    const double first = registerof(subscriber.on(statetopic).first().payload);
    // A higher number than the first one received shows that new telegrams still come through, not
    // just one state sent on connecting.
    QVERIFY(subscriber.waitfor(statetopic, [first](const ReceivedMessage &message) { return registerof(message.payload) > first; }));
    // The configs went with the old broker, so p1read has to send them again on the new
    // connection.
    QVERIFY(subscriber.firstis(QStringLiteral("homeassistant/sensor/TST5_2ASSEMBLY-01_1-0_1_8_1/config"), retained));
    QVERIFY(p1read.running());
    QCOMPARE(p1read.end(SIGTERM), 0);
}

// No broker yet at start: p1read retries with growing waits, and publishes
// once the broker is there.
void TestMqtt::brokerlateatstart()
{
    // Started and stopped first, only to give the broker its port.
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // The port is now known and nobody listens on it, which gives "connection refused" below.
    broker.stop();
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(5), 200)});
    Publisher p1read(bridge, broker);
    const QByteArray refused = "p1read: cannot connect to MQTT broker " + broker.address().toUtf8() + ": connection refused; retrying in ";
    QVERIFY2(p1read.waitforerror(refused + "1 s\n"), p1read.err().constData());
    // The second wait is twice the first; both texts must appear before the broker is started
    // again.
    QVERIFY2(p1read.waitforerror(refused + "2 s\n"), p1read.err().constData());
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1005; }));
    QCOMPARE(p1read.end(SIGTERM), 0);
}

void TestMqtt::credentials_data()
{
    QTest::addColumn<QString>("source");  // "file" or "environment"
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("accepted");

    // The line end in the file must not become part of the password, otherwise this row would be
    // refused.
    QTest::newRow("right, from a file") << "file" << userpassword + "\r\n" << true;
    QTest::newRow("right, from the environment") << "environment" << userpassword << true;
    QTest::newRow("wrong, from a file") << "file" << QByteArray("wrong-Pw\n") << false;
    QTest::newRow("wrong, from the environment") << "environment" << QByteArray("wrong-Pw") << false;
}

// A broker with a password file: the right password is let in; a wrong one
// is a clear message, retried, with the password nowhere in the output.
void TestMqtt::credentials()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, given);
    QFETCH(bool, accepted);

    // Given a user and a password, the broker asks for them from the subscriber as well as from
    // p1read.
    MosquittoBroker broker(user, userpassword);
    QVERIFY(broker.start());
    QTemporaryDir directory;
    QStringList arguments{"--mqtt-user", user};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (source == QLatin1String("file")) {
        // The file object ends with this block, which closes it and writes its buffer out before
        // p1read reads the file.
        QFile file(directory.filePath("password"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(given) == given.size());
        arguments << "--mqtt-password-file" << file.fileName();
    } else {
        environment.insert(QStringLiteral("KESTRUM_MQTT_PASSWORD"), QString::fromLatin1(given));
    }
    // Logs in with the right password in all rows, so an empty state topic in the rows with a
    // wrong one is due to p1read and not to this subscriber.
    MqttSubscriber subscriber(broker.port(), user, userpassword);
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(2), 200)});
    Publisher p1read(bridge, broker, arguments, environment);
    if (accepted) {
        QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1002; }));
    } else {
        const QByteArray refusal = "p1read: MQTT broker " + broker.address().toUtf8()
                                   + " refused the connection: not authorised (check --mqtt-user and the password); retrying in ";
        QVERIFY2(p1read.waitforerror(refusal + "1 s\n"), p1read.err().constData());
        // The second refusal, with its longer wait, shows that p1read tries again after being
        // turned away.
        QVERIFY2(p1read.waitforerror(refusal + "2 s\n"), p1read.err().constData());
        QVERIFY(p1read.running());
        QVERIFY(subscriber.on(statetopic).isEmpty());
    }
    QCOMPARE(p1read.end(SIGTERM), 0);
    // Compared without the line end: with it, a password printed in the middle of a line would not
    // be found. The next check looks for the right password, which p1read was not given in the
    // wrong rows.
    QVERIFY(!p1read.err().contains(given.trimmed()));
    QVERIFY(!p1read.err().contains(userpassword));
    // While publishing, p1read writes nothing to standard output.
    QCOMPARE(p1read.process.readAllStandardOutput(), QByteArray());
}

// A telegram whose checksum is wrong is never published.
void TestMqtt::badchecksum()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    // Each round sends a telegram with a wrong checksum, number 8, and then a good one, number 9,
    // over the same connection.
    FakeBridge bridge({BridgeStep::repeat(numberedtelegram(8) + goodtelegram(9), 200)});
    Publisher p1read(bridge, broker);
    // Waits for three of these messages, so the bad telegram has been through several times before
    // the state is looked at. The text stops before the computed checksum, which is not fixed
    // here.
    QVERIFY(p1read.waitforerror("p1read: the telegram of TST5\\2ASSEMBLY-01 at 2026-12-14T08:00:08+01:00 has a bad "
                                "checksum (1A2B sent, ",
                                3));
    QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1009; }));
    QCOMPARE(p1read.end(SIGTERM), 0);
    // Goes through all states received: a single 1008 among them would mean that a bad telegram
    // was published.
    for (const ReceivedMessage &message : subscriber.on(statetopic))
        QCOMPARE(registerof(message.payload), 1009.0);
}

// The bridge closing is no end: p1read connects to it again.
void TestMqtt::bridgecloses()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    // Sends one whole telegram, waits 200 ms and closes, so that the loss comes after a success.
    FakeBridge bridge({BridgeStep::send(goodtelegram(4)), BridgeStep::wait(200), BridgeStep::close()});
    Publisher p1read(bridge, broker);
    const QByteArray closed = "p1read: 127.0.0.1:" + bridge.porttext().toUtf8() + " closed the connection; connecting again in 1 s\n";
    // Both losses name a wait of 1 second: the telegram received on each connection keeps the wait
    // from growing.
    QVERIFY2(p1read.waitforerror(closed, 2), p1read.err().constData());
    QVERIFY(bridge.waitforopened(2, 5000));
    // The new number, 6, makes the state after the change, 1006, differ from the 1004 of the first
    // script.
    bridge.setscript({BridgeStep::repeat(goodtelegram(6), 200)});
    QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1006; }));
    QVERIFY(p1read.running());

    // The loss is counted and told, retained, at PREFIX/diagnostics.
    const QString diagnostics = prefix + QStringLiteral("/diagnostics");
    QVERIFY(subscriber.waitfor(diagnostics, [](const ReceivedMessage &message) {
        // Two telegrams can be counted only if the count goes on across connections, as the first
        // script sends one on each.
        return QJsonDocument::fromJson(message.payload).object().value("telegrams").toInt() >= 2;
    }));
    const QJsonObject link = QJsonDocument::fromJson(subscriber.on(diagnostics).last().payload).object();
    // At least 1, because the number depends on how many connections closed before the script was
    // changed.
    QVERIFY(link.value("reconnects").toInt() >= 1);
    QCOMPARE(link.value("checksum_failures").toInt(), 0);
    QCOMPARE(link.value("decryption_failures").toInt(), 0);
    // The text of the error without the "p1read: " before it and the notice of the next try after
    // it.
    QCOMPARE(link.value("last_error").toString(), "127.0.0.1:" + bridge.porttext() + " closed the connection");
    QVERIFY(QDateTime::fromString(link.value("last_error_time").toString(), Qt::ISODate).isValid());
    QCOMPARE(p1read.end(SIGTERM), 0);
}

void TestMqtt::tls_data()
{
    QTest::addColumn<QString>("altname");  // the broker certificate's
    QTest::addColumn<bool>("withcafile");  // the test CA given, else the system's CA store
    QTest::addColumn<bool>("accepted");

    QTest::newRow("private CA given") << "IP:127.0.0.1" << true << true;
    // The certificate is the same as in the row above; what is missing is the CA, made for this
    // test and unknown to the system.
    QTest::newRow("system CA store: not trusted") << "IP:127.0.0.1" << false << false;
    // Here the CA is known and the signature holds, so the refusal must come from the name.
    QTest::newRow("certificate of another host") << "DNS:elsewhere.invalid" << true << false;
}

// TLS checks the broker's certificate and name, always: a check that fails
// is a clear message and a retry, never a connection.
void TestMqtt::tls()
{
    QFETCH(QString, altname);
    QFETCH(bool, withcafile);
    QFETCH(bool, accepted);

    QTemporaryDir files;
    QVERIFY(makecertificates(files.path(), altname));
    // The directory gives the broker its certificate and key, so they must be made before it is
    // started.
    MosquittoBroker broker(QString(), QByteArray(), files.path());
    QVERIFY(broker.start());
    // Listens on the broker's plain port, so it can see a state whether or not p1read's TLS
    // connection succeeds.
    MqttSubscriber subscriber(broker.port());
    FakeBridge bridge({BridgeStep::repeat(goodtelegram(11), 200)});
    QStringList arguments{"--mqtt-tls"};
    // Left out in one row, which makes p1read fall back on the CA store of the system.
    if (withcafile)
        arguments << "--mqtt-cafile" << files.filePath("ca.pem");
    Publisher p1read(bridge, QStringLiteral("127.0.0.1:%1").arg(broker.tlsport()), arguments);
    if (accepted) {
        QVERIFY(subscriber.waitfor(statetopic, [](const ReceivedMessage &message) { return registerof(message.payload) == 1011; }));
    } else {
        const QByteArray failed = QStringLiteral("p1read: cannot connect to MQTT broker 127.0.0.1:%1: TLS failed: ")
                                      .arg(broker.tlsport()).toUtf8();
        // Two failures are waited for, because the wait of 2 seconds checked below belongs to the
        // second.
        QVERIFY2(p1read.waitforerror(failed, 2), p1read.err().constData());
        // The reason must be the certificate itself, not some other failure of the TLS connection.
        QVERIFY2(p1read.err().contains("certificate verify failed"), p1read.err().constData());
        QVERIFY(p1read.err().contains("; retrying in 2 s\n"));
        // After two tries no state has arrived, so p1read did not fall back to a connection that
        // skips the check.
        QVERIFY(subscriber.on(statetopic).isEmpty());
    }
    QCOMPARE(p1read.end(SIGTERM), 0);
}

KESTRUM_GUILESS_SUITE_MAIN(TestMqtt)
#include "test_mqtt.moc"
