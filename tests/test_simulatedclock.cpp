// The simulated meter's clock: the wall clock, or a chosen Amsterdam start
// running faster, and the --start values it accepts.

#include "telegram/metertime.h"
#include "tools/p1bridge/simulatedclock.h"

#include <QTimeZone>
#include <QtTest>

#include <ctime>

// Checks SimulatedClock against fixed instants, so no result depends on when the test runs. The
// clock is asked through at() with a real time in milliseconds: a default one gives that moment
// back in Amsterdam time, one built with a start, a speed and a real time runs on from that start.
// The start texts go through readsimulatedstart, which returns whether it accepts them and fills
// in the start.
class TestSimulatedClock : public QObject {
    Q_OBJECT

private slots:
    void wallClock();
    void runsFastFromItsStart();
    void readsStart_data();
    void readsStart();
};

void TestSimulatedClock::wallClock()
{
    // The meter keeps Amsterdam time on a system set to another zone:
    // 03:00 in Amsterdam is 02:00 UTC.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // qputenv only changes the variable; tzset makes the C library take it over.
    tzset();
    const SimulatedClock clock;
    const QDateTime winter = clock.at(1767229200123);  // 2026-01-01T01:00:00.123Z
    const QDateTime summer = clock.at(1782867600000);  // 2026-07-01T01:00:00Z
    // The zone is put back before the first QCOMPARE, since a failing one returns at once and
    // would leave UTC to the tests after it. A null value means TZ was unset, which is not the
    // same as empty.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    QCOMPARE(winter.toMSecsSinceEpoch(), qint64(1767229200123));
    QCOMPARE(winter.time(), QTime(2, 0, 0, 123));
    QCOMPARE(winter.offsetFromUtc(), 3600);
    QCOMPARE(summer.time(), QTime(3, 0));
    QCOMPARE(summer.offsetFromUtc(), 7200);
    QCOMPARE(metertimetext(summer, true), QByteArray("260701030000S"));
}

void TestSimulatedClock::runsFastFromItsStart()
{
    QDateTime start;
    QVERIFY(readsimulatedstart(QStringLiteral("2026-03-29T01:45"), start));
    const qint64 real = 1800000000000;
    const SimulatedClock clock(start, 900, real);
    QCOMPARE(clock.at(real), start);
    // One real second is a quarter hour: 01:45 CET, then 03:00 CEST (02:00 is skipped).
    const QDateTime later = clock.at(real + 1000);
    QCOMPARE(later.toSecsSinceEpoch() - start.toSecsSinceEpoch(), qint64(900));
    QCOMPARE(later.time(), QTime(3, 0));
    QVERIFY(later.isDaylightTime());
    QVERIFY(!start.isDaylightTime());
    // 96 real seconds times 900 are 86400: 24 elapsed hours, although this local day has only 23.
    QCOMPARE(clock.at(real + 96000).toSecsSinceEpoch() - start.toSecsSinceEpoch(), qint64(86400));
    QCOMPARE(clock.at(real - 5000), start);  // never before its start

    // With an invalid start the clock starts at the real time itself: 1000 ms at speed 60 are
    // 60000 ms.
    const SimulatedClock fromnow(QDateTime(), 60, real);
    QCOMPARE(fromnow.at(real + 1000).toMSecsSinceEpoch(), real + 60000);
}

void TestSimulatedClock::readsStart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("utc");
    QTest::newRow("winter") << "2026-01-01T00:00" << true << qint64(1767222000);
    QTest::newRow("summer with seconds") << "2026-07-01T12:00:30" << true << qint64(1782900030);
    QTest::newRow("skipped hour") << "2026-03-29T02:30" << false << qint64(0);
    QTest::newRow("no time") << "2026-01-01" << false << qint64(0);
    QTest::newRow("impossible day") << "2026-02-30T10:00" << false << qint64(0);
    QTest::newRow("offset") << "2026-01-01T00:00+01:00" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void TestSimulatedClock::readsStart()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, utc);
    QDateTime start;
    QCOMPARE(readsimulatedstart(text, start), valid);
    if (valid)
        QCOMPARE(start.toSecsSinceEpoch(), utc);
}

QTEST_GUILESS_MAIN(TestSimulatedClock)
#include "test_simulatedclock.moc"
