/*
 * Checks how command line arguments become the settings of a relay, without opening any connection
 * or device. Arguments go through parsebridgeoptions into BridgeOptions, relaying tells whether
 * they ask for a relay, and relaysettings builds the upstream place and the limits from them.
 * Refused arguments are checked by the message they give.
 */
#include "tools/p1bridge/bridgeoptions.h"

#include <QtTest>

// The first two slots follow accepted arguments to the finished settings; the last runs once for
// each refused row.
class TestRelayOptions : public QObject {
    Q_OBJECT

private slots:
    void fromSerial();
    void fromBridge();
    void optionsRejected_data();
    void optionsRejected();
};

void TestRelayOptions::fromSerial()
{
    BridgeOptions options;
    QString error;
    // Covers both ways to give a value, after an equals sign and as the next argument.
    QVERIFY2(parsebridgeoptions({"--from-serial", "/dev/ttyUSB0", "--serial-format=auto", "--max-clients", "3",
                                 "--silence", "5", "--telnet", "--port", "0", "--host", "0.0.0.0"},
                                options, error),
             qPrintable(error));
    QVERIFY(relaying(options.relay));
    // Host, port and Telnet mode lie in BridgeOptions itself and not in its relay part, so they
    // are passed separately.
    const RelaySettings settings = relaysettings(options.relay, options.host, options.port, options.telnet);
    QCOMPARE(settings.upstream.device, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(settings.upstream.format, SerialFormat::automatic);
    QCOMPARE(settings.clientlimits.maxclients, 3);
    // The option is in seconds and the limit in milliseconds: 5 becomes 5000.
    QCOMPARE(settings.upstreamlimits.silencems, qint64(5000));
    QCOMPARE(settings.host, QHostAddress(QHostAddress::AnyIPv4));
    // Port 0 is kept for the listening side, where it means any free port, while an upstream port
    // of 0 is refused below.
    QCOMPARE(settings.port, quint16(0));
    QVERIFY(settings.telnet);
}

void TestRelayOptions::fromBridge()
{
    BridgeOptions options;
    QString error;
    // Only the upstream is given, so the checks below pin the defaults: port 23, 8 clients, a
    // queue of 16 telegrams and 60 seconds of silence.
    QVERIFY2(parsebridgeoptions({"--from", "dongle.lan"}, options, error), qPrintable(error));
    const RelaySettings settings = relaysettings(options.relay, options.host, options.port, options.telnet);
    QCOMPARE(upstreamtext(settings.upstream), QStringLiteral("dongle.lan:23"));
    QCOMPARE(settings.clientlimits.maxclients, 8);
    QCOMPARE(settings.clientlimits.queuetelegrams, 16);
    QCOMPARE(settings.upstreamlimits.silencems, qint64(60000));

    BridgeOptions simulated;
    // No arguments at all are valid and do not ask for a relay.
    QVERIFY(parsebridgeoptions({}, simulated, error));
    QVERIFY(!relaying(simulated.relay));
}

void TestRelayOptions::optionsRejected_data()
{
    // Some rows hold a value that is wrong by itself, others hold options that are valid alone but
    // not together or not without another one.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("both upstreams") << QStringList{"--from-serial", "/dev/ttyUSB0", "--from", "dongle:23"}
                                    << "--from-serial and --from cannot be used together";
    QTest::newRow("format without cable") << QStringList{"--from", "dongle:23", "--serial-format", "auto"}
                                          << "--serial-format needs --from-serial";
    QTest::newRow("unknown format") << QStringList{"--from-serial", "x", "--serial-format", "9600-8N1"}
                                    << "--serial-format: '9600-8N1' is not 115200-8N1, 9600-7E1 or auto";
    QTest::newRow("no host") << QStringList{"--from", ":23"} << "--from: ':23' names no host";
    QTest::newRow("bad port") << QStringList{"--from", "dongle:0"} << "--from: 'dongle:0': port out of range";
    QTest::newRow("no clients") << QStringList{"--from", "dongle", "--max-clients", "0"}
                                << "--max-clients: '0' is not a whole number from 1 to 1000";
    QTest::newRow("limit without relay") << QStringList{"--max-clients", "4"}
                                         << "--max-clients and --silence need --from-serial or --from";
    QTest::newRow("relay and a simulated meter") << QStringList{"--from", "dongle", "--meter", "dsmr22"}
                                                 << "--from-serial and --from relay a real meter";
    QTest::newRow("empty device") << QStringList{"--from-serial", ""} << "--from-serial: the value is empty";
}

void TestRelayOptions::optionsRejected()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    BridgeOptions options;
    QString error;
    QVERIFY(!parsebridgeoptions(arguments, options, error));
    // Only the start is compared, so a message may go on after the text in the row.
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestRelayOptions)
#include "test_relayoptions.moc"
