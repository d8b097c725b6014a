/*
 * Decodes telegrams and compares the bytes that StateWriter makes of them with those of
 * referencestatepayload for the same telegram and the same moment. The telegrams come from the
 * text files of the test data directory or from short lists of lines written for one difficulty
 * each. Those two groups go through compare(), which uses a new writer every time. The clock test
 * keeps one writer over several calls, because a payload must not depend on the ones made before
 * it. The live figures are passed as an optional third argument, and some of their keys are also
 * looked up in the text itself.
 */
#include "publish/statewriter.h"
#include "decodedlines.h"
#include "referencestate.h"
#include "testsupport.h"

#include <QDir>
#include <QMetaType>
#include <QtTest>

// Allows LiveFields as a column of the test table, for livefigures_data and the QFETCH in
// livefigures.
Q_DECLARE_METATYPE(LiveFields)

// The state payloads that p1read and p1collect publish, written straight
// into text, must be byte for byte those Qt's JSON writer makes of the same
// object: every telegram here goes through both.
class TestStateWriter : public QObject {
    Q_OBJECT

private slots:
    void samefile_data();
    void samefile();
    void samelines_data();
    void samelines();
    void receivedfollowstheclock();
    void livefigures_data();
    void livefigures();
};

namespace {

// Noon of 15 March 2024 (UTC), and the same moment half a second later.
constexpr qint64 noonms = 1710504000000;

// Both sides get the same receivedms, so the clock of the machine plays no part and the received
// times must agree as well.
void compare(const FullTelegram &telegram, qint64 receivedms)
{
    StateWriter writer;
    const QByteArray fast = writer.payload(telegram, receivedms);
    const QByteArray slow = referencestatepayload(telegram, QDateTime::fromMSecsSinceEpoch(receivedms));
    QCOMPARE(fast, slow);
}

}  // namespace

void TestStateWriter::samefile_data()
{
    QTest::addColumn<QString>("path");
    const QDir data(QStringLiteral(KESTRUM_TEST_DATA));
    const QStringList files = data.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    // A wrong or nearly empty directory must fail here, not pass with hardly anything compared.
    QVERIFY(files.size() >= 10);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << data.filePath(file);
}

void TestStateWriter::samefile()
{
    QFETCH(QString, path);
    // Reading, decoding and comparing stand in one statement: a temporary lives until the
    // statement ends, so the bytes that were read outlast the comparison.
    compare(decodetelegram(view(readfile(path))), noonms);
}

void TestStateWriter::samelines_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    // Codes come back with other values in between, and one line already carries a #2 of its own,
    // so the writer and the reference must agree on the keys as well as on the order.
    QTest::newRow("codes sent again") << QList<QByteArray>{"1-0:1.7.0(1*kW)", "1-0:1.7.0(2*kW)", "XY(1)", "XY(2)",
                                                           "1-0:1.7.0#2(5)", "1-0:1.7.0(3*kW)"};
    QTest::newRow("no time") << QList<QByteArray>{"1-0:1.7.0(1*kW)"};
    QTest::newRow("zero time") << QList<QByteArray>{"0-0:1.0.0(000101000000W)", "1-0:1.7.0(00.000*kW)"};
    QTest::newRow("summer time") << QList<QByteArray>{"0-0:1.0.0(240715143005S)"};
    // JSON has to escape quotes, backslashes and control characters. The bytes \xFF and \xC3
    // before the bracket are not valid UTF-8, so both writers must replace them alike.
    QTest::newRow("escaped texts") << QList<QByteArray>{"0-0:96.13.0(00010D0A09225C7F08)", "1-3:0.2.8(\xFF\xC3(\x01)",
                                                         "0-0:96.1.1(E282AC)", "0-0:96.13.1(2F5C)"};
    // Numbers at the edges of a double: 9007199254740993 is 2^53 + 1 and has no exact double, the
    // twenty nines exceed 64 bits, and 1.7976931348623157e308 is the largest finite value. Minus
    // zero and an exponent are there for their spelling.
    QTest::newRow("numbers") << QList<QByteArray>{"1-0:1.8.1(123456789.123*kWh)", "1-0:1.8.2(000000.001*kWh)",
                                                   "1-0:2.8.1(99999999999999999999*kWh)", "1-0:32.7.0(230.1*V)",
                                                   "1-0:31.7.0(1e3*A)", "1-0:1.7.0(-0.000*kW)",
                                                   "1-0:21.7.0(9007199254740993*kW)", "1-0:22.7.0(0.1*kW)",
                                                   "1-0:41.7.0(1.7976931348623157e308*kW)"};
    QTest::newRow("unknown and odd codes") << QList<QByteArray>{"1-0:99.99.99(1)(2)(abc)", "not-a-code(1)",
                                                                "1-0:1.8.1(garbage)", "0-0:96.7.21()"};
    // Three channels, of which the second has an empty device type and the third a value without a
    // unit.
    QTest::newRow("M-Bus") << QList<QByteArray>{"0-1:24.1.0(003)", "0-1:96.1.0(4730303339303031)",
                                                "0-1:24.2.1(240315143005W)(00012.345*m3)", "0-2:24.1.0()",
                                                "0-2:96.1.0(414243)", "0-2:24.2.1(000101000000W)(00001.000*GJ)",
                                                "0-3:24.2.1(240315143005W)(00002.5)"};
    // The two string literals join into one line with three failures, each a time and a duration,
    // which matches the count of 3.
    QTest::newRow("power failures") << QList<QByteArray>{
        "1-0:99.97.0(3)(0-0:96.7.19)(240101120000W)(0000000240*s)(000101000000W)(0000000001*s)"
        "(240601120000S)(0000002.5*s)"};
    QTest::newRow("peaks") << QList<QByteArray>{
        "0-0:98.1.0(2)(1-0:1.6.0)(1-0:1.6.0)(230101000000W)(221206183000W)(02.101*kW)"
        "(230201000000W)(000101000000W)(01.500*kW)"};
}

void TestStateWriter::samelines()
{
    QFETCH(QList<QByteArray>, lines);
    compare(decodedlines(lines), noonms);
}

void TestStateWriter::receivedfollowstheclock()
{
    // One writer over many seconds: "received" is that of each telegram's
    // own second, however often it was asked within one.
    const FullTelegram telegram = decodedlines({"1-0:1.7.0(1*kW)"});
    StateWriter writer;
    // Two moments within one second, the next second, another minute, then back to the second
    // before the first and to the epoch. Text kept for an earlier second must be replaced even
    // when the clock goes back.
    for (const qint64 ms : {noonms, noonms + 999, noonms + 1000, noonms + 61000, noonms - 1, qint64(0)}) {
        const QByteArray slow = referencestatepayload(telegram, QDateTime::fromMSecsSinceEpoch(ms));
        QCOMPARE(writer.payload(telegram, ms), slow);
    }
}

void TestStateWriter::livefigures_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<LiveFields>("live");
    const QList<QByteArray> dutch{"0-0:1.0.0(240315143005W)", "1-0:1.8.1(001234.567*kWh)",
                                  "1-0:1.8.2(000765.432*kWh)", "0-0:96.14.0(0002)", "1-0:1.7.0(01.234*kW)"};
    LiveFields all;
    all.quarterdemand = 1.234;
    all.projected = 2.5;
    all.monthpeak = 4.125;
    all.headroom = -0.75;
    all.warning = true;
    all.pricenow = 0.30125;
    all.costtoday = 1.2345;
    QTest::newRow("every figure") << dutch << all;
    // Whole numbers are written without a fraction, 3.0 as 3, and a known 0.0 must still be
    // written.
    LiveFields whole;
    whole.quarterdemand = 0.0;
    whole.projected = 3.0;
    whole.headroom = 12.0;
    whole.monthpeak = 2.0;
    QTest::newRow("whole numbers, no prices, no warning") << dutch << whole;
    LiveFields early;
    // A cost of 0.0 is a known figure and has to appear in the payload.
    early.costtoday = 0.0;
    early.pricenow = 0.2;
    QTest::newRow("prices before a reading of energy") << dutch << early;
    QTest::newRow("nothing known") << dutch << LiveFields();
    // All the figures with a telegram that has no lines, so nothing from the meter stands before
    // them.
    QTest::newRow("no readings at all") << QList<QByteArray>{} << all;
    QTest::newRow("with M-Bus and a peak")
        << QList<QByteArray>{"0-0:1.0.0(240315143005W)", "1-0:1.6.0(240315141500W)(03.500*kW)",
                             "0-1:24.2.1(240315143005W)(00012.345*m3)", "1-0:1.8.0(000100.000*kWh)"}
        << all;
}

void TestStateWriter::livefigures()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(LiveFields, live);
    const FullTelegram telegram = decodedlines(lines);
    StateWriter writer;
    const QByteArray fast = writer.payload(telegram, noonms, &live);
    QCOMPARE(fast, referencestatepayload(telegram, QDateTime::fromMSecsSinceEpoch(noonms), &live));
    // A figure not known is not there, not 0; the warning goes with the projection.
    QCOMPARE(fast.contains("\"quarter_projected_kw\""), bool(live.projected));
    QCOMPARE(fast.contains("\"peak_warning\""), bool(live.projected));
    QCOMPARE(fast.contains("\"cost_today\""), bool(live.costtoday));
    // With no figure set, passing the structure must give the same bytes as passing none.
    if (!live.quarterdemand && !live.projected && !live.monthpeak && !live.headroom && !live.pricenow && !live.costtoday)
        QCOMPARE(fast, writer.payload(telegram, noonms));
}

QTEST_GUILESS_MAIN(TestStateWriter)
#include "test_statewriter.moc"
