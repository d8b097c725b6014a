/*
 * Checks how p1read reads its MQTT options, without a broker or a network. Tables of rows feed
 * parsebroker(), parsep1readoptions() and readmqttpassword(), and a refused row must also give an
 * error with the expected words. taken() follows one full command line through to the port that
 * mqttport() picks. The password test writes a temporary file and sets an environment variable of
 * the whole process, so it unsets that variable again after the call.
 */
#include "tools/p1read/mqttoptions.h"
#include "tools/p1read/p1read.h"

#include <QtTest>

#include <QTemporaryDir>

// p1read's MQTT options: the broker, the topic, what they need, and where
// the password comes from.

class TestMqttOptions : public QObject {
    Q_OBJECT

private slots:
    void brokers_data();
    void brokers();
    void usage_data();
    void usage();
    void taken();
    void passwords_data();
    void passwords();
};

// Port 0 in a row that is taken means that the text named none; mqttport() then chooses the
// default, as taken() shows.
void TestMqttOptions::brokers_data()
{
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("host");   // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("name") << "broker.lan" << "broker.lan" << 0;
    QTest::newRow("name and port") << "broker.lan:1884" << "broker.lan" << 1884;
    QTest::newRow("IPv4 and port") << "10.0.0.2:65535" << "10.0.0.2" << 65535;
    QTest::newRow("IPv6 in brackets") << "[fd00::1]" << "fd00::1" << 0;
    QTest::newRow("IPv6 in brackets and port") << "[::1]:8883" << "::1" << 8883;
    // Without brackets the last group cannot be told from a port, so "fd00::1" is a host without a
    // port, not a host "fd00:" with port 1.
    QTest::newRow("IPv6 bare: all host") << "fd00::1" << "fd00::1" << 0;
    QTest::newRow("empty") << "" << "" << 0;
    QTest::newRow("port only") << ":1883" << "" << 0;
    // Refused, since 0 already stands for no port given.
    QTest::newRow("port 0") << "h:0" << "" << 0;
    QTest::newRow("port too large") << "h:65536" << "" << 0;
    QTest::newRow("port not a number") << "h:mqtt" << "" << 0;
    QTest::newRow("port signed") << "h:+1883" << "" << 0;
    QTest::newRow("empty port") << "h:" << "" << 0;
    QTest::newRow("bracket not closed") << "[::1:1883" << "" << 0;
    QTest::newRow("junk after bracket") << "[::1]x" << "" << 0;
}

void TestMqttOptions::brokers()
{
    QFETCH(QString, broker);
    QFETCH(QString, host);
    QFETCH(int, port);

    QString readhost, error;
    int readport = -1;
    const bool taken = parsebroker(broker, readhost, readport, error);
    QCOMPARE(taken, !host.isEmpty());
    if (taken) {
        QCOMPARE(readhost, host);
        QCOMPARE(readport, port);
    } else {
        QVERIFY(error.contains("'--mqtt'"));
    }
}

void TestMqttOptions::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");  // in the message

    // What --mqtt needs beside it, so that a row built on this has just one thing wrong.
    const QStringList live{"--connect", "h", "--follow"};
    QTest::newRow("mqtt without connect") << QStringList{"--mqtt", "b"} << "'--connect'";
    QTest::newRow("mqtt without follow") << QStringList{"--connect", "h", "--mqtt", "b"} << "'--follow'";
    QTest::newRow("mqtt twice") << live + QStringList{"--mqtt", "b", "--mqtt", "c"} << "twice";
    QTest::newRow("mqtt without value") << live + QStringList{"--mqtt"} << "'--mqtt'";
    QTest::newRow("topic without mqtt") << live + QStringList{"--topic", "t"} << "'--topic'";
    QTest::newRow("user without mqtt") << live + QStringList{"--mqtt-user", "u"} << "'--mqtt-user'";
    QTest::newRow("tls without mqtt") << live + QStringList{"--mqtt-tls"} << "'--mqtt-tls'";
    QTest::newRow("cafile without tls") << live + QStringList{"--mqtt", "b", "--mqtt-cafile", "ca.pem"} << "'--mqtt-tls'";
    QTest::newRow("topic with wildcard") << live + QStringList{"--mqtt", "b", "--topic", "a/+/b"} << "'a/+/b'";
    // A trailing slash is dropped, as taken() shows with "home/p1/", and here that leaves nothing.
    QTest::newRow("topic empty") << live + QStringList{"--mqtt", "b", "--topic", "/"} << "'--topic'";
    QTest::newRow("empty user") << live + QStringList{"--mqtt", "b", "--mqtt-user", ""} << "'--mqtt-user'";
    QTest::newRow("json") << live + QStringList{"--mqtt", "b", "--json"} << "'--json'";
}

void TestMqttOptions::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    P1readOptions options;
    QString error;
    QVERIFY(!parsep1readoptions(arguments, options, error));
    QVERIFY2(error.contains(named), qPrintable(error));
}

void TestMqttOptions::taken()
{
    P1readOptions options;
    QString error;
    QVERIFY2(parsep1readoptions({"--connect", "meter.lan", "2323", "--follow", "--mqtt", "[::1]", "--topic", "home/p1/",
                                 "--mqtt-user", "me", "--mqtt-password-file", "pw", "--mqtt-tls", "--mqtt-cafile", "ca.pem"},
                                options, error),
             qPrintable(error));
    QCOMPARE(options.live.port, QStringLiteral("2323"));
    QVERIFY(options.mqtt.enabled);
    QCOMPARE(options.mqtt.host, QStringLiteral("::1"));
    // No port was given, so TLS makes it 8883. Switching tls off in the same options turns it to
    // 1883: the default is worked out at the call, not stored by the parser.
    QCOMPARE(mqttport(options.mqtt), 8883);
    QCOMPARE(options.mqtt.topic, QStringLiteral("home/p1"));
    QCOMPARE(options.mqtt.user, QStringLiteral("me"));
    QCOMPARE(options.mqtt.passwordfile, QStringLiteral("pw"));
    QCOMPARE(options.mqtt.cafile, QStringLiteral("ca.pem"));
    options.mqtt.tls = false;
    QCOMPARE(mqttport(options.mqtt), 1883);
}

void TestMqttOptions::passwords_data()
{
    QTest::addColumn<QByteArray>("file");         // the password file's content; null: no file
    QTest::addColumn<QByteArray>("environment");  // null: unset
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");     // null: refused
    QTest::addColumn<bool>("given");

    // QByteArray("") is empty but not null: the call succeeds with an empty password, and the
    // false tells that none was set.
    QTest::newRow("none") << QByteArray() << QByteArray() << "" << QByteArray("") << false;
    QTest::newRow("user alone") << QByteArray() << QByteArray() << "me" << QByteArray("") << false;
    QTest::newRow("file, CR LF") << QByteArray("pw one\r\nsecond line\n") << QByteArray() << "me" << QByteArray("pw one") << true;
    QTest::newRow("file, no line end") << QByteArray("pw") << QByteArray() << "me" << QByteArray("pw") << true;
    QTest::newRow("file before environment") << QByteArray("pw\n") << QByteArray("env") << "me" << QByteArray("pw") << true;
    QTest::newRow("environment") << QByteArray() << QByteArray("env pw") << "me" << QByteArray("env pw") << true;
    // A password without a user is refused. The false in the last column is not compared, as
    // passwords() returns before that.
    QTest::newRow("file without user") << QByteArray("pw\n") << QByteArray() << "" << QByteArray() << false;
    QTest::newRow("environment without user") << QByteArray() << QByteArray("env") << "" << QByteArray() << false;
}

void TestMqttOptions::passwords()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, environment);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, given);

    QTemporaryDir directory;
    MqttOptions mqtt;
    mqtt.user = user;
    if (!file.isNull()) {
        // Lives only in this block, so its destructor writes out and closes the file before
        // readmqttpassword() opens it.
        QFile passwordfile(directory.filePath("pw"));
        QVERIFY(passwordfile.open(QIODevice::WriteOnly) && passwordfile.write(file) == file.size());
        mqtt.passwordfile = passwordfile.fileName();
    }
    // Unset explicitly, as the variable may be set in the environment the tests are started from.
    if (environment.isNull())
        qunsetenv(mqttpasswordvariable);
    else
        qputenv(mqttpasswordvariable, environment);

    QByteArray read;
    // Starts as true, so rows that expect false pass only if the function writes it.
    bool readgiven = true;
    QString error;
    const bool taken = readmqttpassword(mqtt, read, readgiven, error);
    // Comes before the comparisons, because a failing QCOMPARE returns at once and would leave the
    // variable set in the process.
    qunsetenv(mqttpasswordvariable);
    QCOMPARE(taken, !password.isNull());
    if (!taken) {
        QVERIFY2(error.contains("'--mqtt-user'"), qPrintable(error));
        // The message must hold neither password. That also keeps out the path of the file, which
        // is named "pw".
        QVERIFY(!error.contains("pw") && !error.contains("env"));
        return;
    }
    QCOMPARE(read, password);
    QCOMPARE(readgiven, given);
}

QTEST_GUILESS_MAIN(TestMqttOptions)
#include "test_mqttoptions.moc"
