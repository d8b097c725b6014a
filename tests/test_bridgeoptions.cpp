// p1bridge's command line, read into its options.

#include "tools/p1bridge/bridgeoptions.h"

#include <QtTest>

// Tests parsebridgeoptions() on argument lists without a program name, each time with fresh
// options and error, so no case sees what another left behind. The two _data functions hold the
// tables; a new accepted or rejected value usually needs just a row there.
class TestBridgeOptions : public QObject {
    Q_OBJECT

private slots:
    void optionsAccepted();
    void defaults();
    void valuesAccepted_data();
    void valuesAccepted();
    void optionsRejected_data();
    void optionsRejected();
};

// One long command line mixes both spellings of a value, "--host ::1" and "--port=0", with
// switches that take none, to show that neither form swallows the argument after it.
void TestBridgeOptions::optionsAccepted()
{
    BridgeOptions options;
    QString error;
    QVERIFY2(parsebridgeoptions({"--host", "::1", "--port=0", "--period", "0.25", "--telnet", "--delimiter",
                                 "--chunk", "7", "--close-after", "3", "--data", "x", "--meter", "dsmr22",
                                 "--baud", "9600", "--version", "--list"},
                                options, error),
             qPrintable(error));
    QCOMPARE(options.host, QHostAddress(QHostAddress::LocalHostIPv6));
    // Port 0 must be taken as a value given, not as a missing one: without it the port would be
    // 2323.
    QCOMPARE(options.port, quint16(0));
    QCOMPARE(options.period, 0.25);
    // --once was not on the line, so it must still be false; the same goes for help and serial
    // below.
    QVERIFY(options.telnet && options.delimiter && !options.once);
    QCOMPARE(options.chunk, 7);
    QCOMPARE(options.closeafter, 3);
    QCOMPARE(options.data, QStringLiteral("x"));
    QCOMPARE(options.meter, QStringLiteral("dsmr22"));
    QCOMPARE(options.baud, 9600);
    QVERIFY(options.version && options.list && !options.help);
    QCOMPARE(options.serial, QString());
}

// An empty command line is valid. These values are also what the rows of valuesAccepted_data()
// expect for options they don't name.
void TestBridgeOptions::defaults()
{
    BridgeOptions defaults;
    QString error;
    QVERIFY(parsebridgeoptions({}, defaults, error));
    QCOMPARE(defaults.host, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(defaults.port, quint16(2323));
    QCOMPARE(defaults.period, 1.0);
    // -1 stands apart from 0, which turns pacing off, and cannot be typed: the row "baud negative"
    // has it refused.
    QCOMPARE(defaults.baud, -1);  // the meter's own
    QCOMPARE(defaults.chunk, 0);
    QCOMPARE(defaults.meter, QString());
    QCOMPARE(defaults.serial, QString());
}

// Every row states all three results, so it also shows that setting one option leaves the others
// at 1.0, -1 or empty. The limits themselves are accepted here; values just past them, such as 299
// and 4000001 baud, are in optionsRejected_data().
void TestBridgeOptions::valuesAccepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("period");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("serial");
    QTest::newRow("back to back") << QStringList{"--period", "0"} << 0.0 << -1 << QString();
    QTest::newRow("shortest period") << QStringList{"--period=0.01"} << 0.01 << -1 << QString();
    QTest::newRow("no pacing") << QStringList{"--baud", "0"} << 1.0 << 0 << QString();
    QTest::newRow("lowest baud") << QStringList{"--baud", "300"} << 1.0 << 300 << QString();
    QTest::newRow("highest baud") << QStringList{"--baud", "4000000"} << 1.0 << 4000000 << QString();
    // Period 0 leaves no pause between telegrams, so the line speed has to do the pacing. With
    // 115200, or the meter's own speed as in "back to back", that works; with --baud 0 it is
    // refused.
    QTest::newRow("flood") << QStringList{"--period", "0", "--baud", "115200"} << 0.0 << 115200 << QString();
    // Chunks and the delimiter go together with a serial line, unlike --telnet, --once and
    // --close-after, which are rejected below.
    QTest::newRow("serial") << QStringList{"--serial", "/tmp/meter", "--chunk", "16", "--delimiter"}
                            << 1.0 << -1 << QStringLiteral("/tmp/meter");
}

void TestBridgeOptions::valuesAccepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, period);
    QFETCH(int, baud);
    QFETCH(QString, serial);
    BridgeOptions options;
    QString error;
    // Checked first, so that a refusal shows the parser's own message rather than a mismatch in
    // some value.
    QVERIFY2(parsebridgeoptions(arguments, options, error), qPrintable(error));
    QCOMPARE(options.period, period);
    QCOMPARE(options.baud, baud);
    QCOMPARE(options.serial, serial);
}

// message is the start of the expected error, long enough to tell which option and value or which
// rule was at fault. One row per limit spells out the range; its neighbours stop after the value.
void TestBridgeOptions::optionsRejected_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("period too short") << QStringList{"--period", "0.001"}
                                      << "--period: '0.001' is not 0 or a number of seconds from 0.01 to 86400";
    QTest::newRow("period too long") << QStringList{"--period", "86401"} << "--period: '86401' is not 0";
    QTest::newRow("baud too low") << QStringList{"--baud", "299"}
                                  << "--baud: '299' is not 0 or a line speed from 300 to 4000000";
    QTest::newRow("baud too high") << QStringList{"--baud", "4000001"} << "--baud: '4000001'";
    QTest::newRow("baud text") << QStringList{"--baud", "fast"} << "--baud: 'fast'";
    // Written with "=" so that -1 is part of the same argument and reaches the check of the value.
    QTest::newRow("baud negative") << QStringList{"--baud=-1"} << "--baud: '-1'";
    QTest::newRow("chunk too large") << QStringList{"--chunk", "1048577"}
                                     << "--chunk: '1048577' is not a number of bytes from 1 to 1048576";
    QTest::newRow("meter empty") << QStringList{"--meter="} << "--meter: the value is empty";
    QTest::newRow("serial empty") << QStringList{"--serial", ""} << "--serial: the value is empty";
    QTest::newRow("version with value") << QStringList{"--version=1"} << "option '--version' takes no value";
    QTest::newRow("flood without pacing") << QStringList{"--period", "0", "--baud", "0"}
                                          << "--period 0 sends telegrams back to back";
    QTest::newRow("serial and telnet") << QStringList{"--serial", "x", "--telnet"} << "--serial writes to one line";
    QTest::newRow("system title without encrypt") << QStringList{"--system-title", "SAG10010"}
                                                  << "--system-title needs --encrypt";
    // --encrypt is given here so that the title's length is what fails, not the missing option of
    // the row before.
    QTest::newRow("system title too short") << QStringList{"--encrypt", "k", "--system-title", "SAG1"}
                                            << "--system-title: 'SAG1' is neither";
    QTest::newRow("encrypt empty") << QStringList{"--encrypt="} << "--encrypt: the value is empty";
    QTest::newRow("sent times without meters") << QStringList{"--sent-times", "times.txt"}
                                               << "--sent-times records the telegrams of --meters";
    // --meters and --port-base are there to get past the rule that --sent-times needs --meters,
    // leaving the empty value as the error.
    QTest::newRow("sent times empty") << QStringList{"--meters", "2", "--port-base", "30000", "--sent-times="}
                                      << "--sent-times: the value is empty";
    QTest::newRow("aligned without meters") << QStringList{"--aligned"}
                                           << "--aligned starts the telegrams of --meters together; it needs --meters";
    QTest::newRow("serial and once") << QStringList{"--serial", "x", "--once"} << "--serial writes to one line";
    // --serial comes last here and first in the row above: the conflict is found whatever the
    // order.
    QTest::newRow("serial and close-after") << QStringList{"--close-after", "2", "--serial", "x"}
                                            << "--serial writes to one line";
    QTest::newRow("clock slower than the wall") << QStringList{"--speed", "0.5"} << "--speed: '0.5' is not a number from 1";
    QTest::newRow("clock too fast") << QStringList{"--speed", "1e7"} << "--speed: '1e7' is not a number from 1";
    QTest::newRow("speed text") << QStringList{"--speed", "fast"} << "--speed: 'fast'";
    // Amsterdam clocks go from 02:00 straight to 03:00 on that date, so 02:15 never occurs
    // although the text is well formed.
    QTest::newRow("start in the skipped hour") << QStringList{"--start", "2026-03-29T02:15"}
                                               << "--start: '2026-03-29T02:15' is no Amsterdam time";
    QTest::newRow("start without time") << QStringList{"--start", "2026-03-29"} << "--start: '2026-03-29'";
    QTest::newRow("load with a comma") << QStringList{"--load", "2,5"} << "--load: '2,5' is not a load in kW";
    QTest::newRow("load negative") << QStringList{"--load=-1"} << "--load: '-1' is not a load in kW";
    QTest::newRow("load too large") << QStringList{"--load", "1001"} << "--load: '1001' is not a load in kW";
    // The load of 2 is fine by itself; it is refused because a relayed meter supplies its own
    // telegrams.
    QTest::newRow("load of a relay") << QStringList{"--from", "10.0.0.1:23", "--load", "2"}
                                  << "--from-serial and --from relay a real meter";
    QTest::newRow("load file empty") << QStringList{"--load-file="} << "--load-file needs a file";
}

void TestBridgeOptions::optionsRejected()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    BridgeOptions options;
    QString error;
    QVERIFY(!parsebridgeoptions(arguments, options, error));
    // Compares the beginning only and prints the whole error when it differs, so the wording after
    // the prefix may change freely.
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestBridgeOptions)
#include "test_bridgeoptions.moc"
