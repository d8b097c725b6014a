// The arithmetic of a meter's serial line: bytes per time and the starts
// of telegrams.

#include "tools/p1bridge/linepacing.h"

#include <QtTest>

// Qt Test runs a _data slot first and then the slot of the same name once per row, where QFETCH
// reads the row's columns by name. The expected values count ten bit times to a byte, so 115200
// baud carries 11520 bytes a second.
class TestLinePacing : public QObject {
    Q_OBJECT

private slots:
    void lineBytes_data();
    void lineBytes();
    void lineTime_data();
    void lineTime();
    void periodStart_data();
    void periodStart();
};

void TestLinePacing::lineBytes_data()
{
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("115200, a second") << qint64(1000000) << 115200 << qint64(11520);
    QTest::newRow("9600, a second") << qint64(1000000) << 9600 << qint64(960);
    // A byte at 9600 baud takes 10 / 9600 s, about 1041.67 microseconds. Only whole bytes count,
    // so 1042 gives 1 and 1041 gives 0.
    QTest::newRow("9600, one byte time") << qint64(1042) << 9600 << qint64(1);
    QTest::newRow("9600, just short") << qint64(1041) << 9600 << qint64(0);
    QTest::newRow("115200, 5 ms") << qint64(5000) << 115200 << qint64(57);
    QTest::newRow("nothing yet") << qint64(0) << 115200 << qint64(0);
    // A negative time counts as no bytes, where the plain division would give -57.
    QTest::newRow("before the start") << qint64(-5000) << 115200 << qint64(0);
    // The cast keeps the product in 64 bits, as 86400000000 does not fit an int. The result,
    // 400000 bytes a second for 86400 seconds, does not fit one either.
    QTest::newRow("a day at the highest speed") << qint64(86400) * 1000000 << 4000000 << qint64(34560000000);
    // Baud 0 lifts the limit: even at time 0 the largest count is allowed.
    QTest::newRow("no pacing") << qint64(0) << 0 << std::numeric_limits<qint64>::max();
}

void TestLinePacing::lineBytes()
{
    QFETCH(qint64, microseconds);
    QFETCH(int, baud);
    QFETCH(qint64, bytes);
    QCOMPARE(linebytes(microseconds, baud), bytes);
}

void TestLinePacing::lineTime_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("microseconds");
    QTest::newRow("DSMR 5 telegram at 115200") << qint64(1152) << 115200 << qint64(100000);
    // Times round up where byte counts round down, so 1041.67 becomes 1042, when the byte is
    // complete.
    QTest::newRow("one byte at 9600, rounded up") << qint64(1) << 9600 << qint64(1042);
    QTest::newRow("DSMR 2.2 telegram at 9600") << qint64(480) << 9600 << qint64(500000);
    QTest::newRow("no pacing") << qint64(1000) << 0 << qint64(0);
    QTest::newRow("no bytes") << qint64(0) << 9600 << qint64(0);
}

void TestLinePacing::lineTime()
{
    QFETCH(qint64, bytes);
    QFETCH(int, baud);
    QFETCH(qint64, microseconds);
    QCOMPARE(linetime(bytes, baud), microseconds);
    // Turning the time back into bytes must give the same count, which the opposite roundings
    // ensure. Baud 0 is left out, as linebytes then returns its maximum and not the 1000 bytes put
    // in.
    if (baud > 0)
        QCOMPARE(linebytes(linetime(bytes, baud), baud), bytes);
}

void TestLinePacing::periodStart_data()
{
    QTest::addColumn<qint64>("earliest");
    QTest::addColumn<qint64>("period");
    QTest::addColumn<qint64>("phase");
    QTest::addColumn<qint64>("start");
    // In milliseconds, and also a multiple of 250 and 10000, so the starts below can be written as
    // offsets from it.
    const qint64 second = 1700000000000;  // a whole second since the epoch
    QTest::newRow("on a whole second") << second << qint64(1000) << qint64(0) << second;
    QTest::newRow("just after") << second + 1 << qint64(1000) << qint64(0) << second + 1000;
    QTest::newRow("just before") << second - 1 << qint64(1000) << qint64(0) << second;
    QTest::newRow("ten seconds") << second + 3000 << qint64(10000) << qint64(0) << second + 10000;
    QTest::newRow("a quarter second") << second + 260 << qint64(250) << qint64(0) << second + 500;
    QTest::newRow("back to back") << second + 123 << qint64(0) << qint64(0) << second + 123;
    // Rounding must go up to the later start for negative times too: -1000 is the first whole
    // second after -1500.
    QTest::newRow("before the epoch") << qint64(-1500) << qint64(1000) << qint64(0) << qint64(-1000);
    // A meter of its own phase starts that far into each period.
    QTest::newRow("phase ahead") << second + 100 << qint64(1000) << qint64(400) << second + 400;
    QTest::newRow("phase on time") << second + 400 << qint64(1000) << qint64(400) << second + 400;
    QTest::newRow("phase just missed") << second + 401 << qint64(1000) << qint64(400) << second + 1400;
    QTest::newRow("phase of ten seconds") << second + 9000 << qint64(10000) << qint64(7500) << second + 17500;
    // A phase of 1400 in a period of 1000 acts as 400.
    QTest::newRow("phase beyond the period") << second + 100 << qint64(1000) << qint64(1400) << second + 400;
    QTest::newRow("phase back to back") << second + 123 << qint64(0) << qint64(400) << second + 123;
    // Starts lie at k * 1000 + 999, so -2000 + 999 = -1001 is the first one not before -1500.
    QTest::newRow("phase before the epoch") << qint64(-1500) << qint64(1000) << qint64(999) << qint64(-1001);
}

void TestLinePacing::periodStart()
{
    QFETCH(qint64, earliest);
    QFETCH(qint64, period);
    QFETCH(qint64, phase);
    QFETCH(qint64, start);
    QCOMPARE(periodstart(earliest, period, phase), start);
}

QTEST_GUILESS_MAIN(TestLinePacing)
#include "test_linepacing.moc"
