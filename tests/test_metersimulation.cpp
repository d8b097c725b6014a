// The simulated household behind p1bridge's meter: the rate in force, what
// is counted on it, when the panels feed in and when the gas meter reports.

#include "tools/p1bridge/metersimulation.h"

#include <QtTest>

class TestMeterSimulation : public QObject {
    Q_OBJECT

private slots:
    void rateAt_data();
    void rateAt();
    void countsOnTheRateInForce_data();
    void countsOnTheRateInForce();
    void feedsInByDaylightOnly_data();
    void feedsInByDaylightOnly();
    void drawsMostInTheEvening();
    void gasReportsHourly_data();
    void gasReportsHourly();
    void timeBackwardsCountsNothing();
};

namespace {

QDateTime at(int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), Qt::UTC);
}

// meter moved on from its time by seconds in steps of one second.
MeterState stepped(MeterState meter, int seconds)
{
    const QDateTime start = meter.time;
    for (int second = 1; second <= seconds; ++second)
        meter = advancemeter(meter, start.addSecs(second));
    return meter;
}

double counted(const MeterState &meter, int rate, int direction)
{
    double sum = 0;
    for (int phase = 0; phase < 3; ++phase)
        sum += meter.energy[rate][direction][phase];
    return sum;
}

} // namespace

void TestMeterSimulation::rateAt_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("rate");
    // 2024-03-06 is a Wednesday.
    QTest::newRow("wednesday 06:59") << at(3, 6, 6, 59) << int(lowrate);
    QTest::newRow("wednesday 07:00") << at(3, 6, 7, 0) << int(normalrate);
    QTest::newRow("wednesday noon") << at(3, 6, 12, 0) << int(normalrate);
    QTest::newRow("wednesday 22:59") << at(3, 6, 22, 59) << int(normalrate);
    QTest::newRow("wednesday 23:00") << at(3, 6, 23, 0) << int(lowrate);
    QTest::newRow("friday 22:59") << at(3, 8, 22, 59) << int(normalrate);
    QTest::newRow("saturday noon") << at(3, 9, 12, 0) << int(lowrate);
    QTest::newRow("sunday 07:00") << at(3, 10, 7, 0) << int(lowrate);
    QTest::newRow("monday 06:59") << at(3, 11, 6, 59) << int(lowrate);
    QTest::newRow("monday 07:00") << at(3, 11, 7, 0) << int(normalrate);
}

void TestMeterSimulation::rateAt()
{
    QFETCH(QDateTime, time);
    QFETCH(int, rate);
    QCOMPARE(int(rateat(time)), rate);
    QCOMPARE(int(startmeter(time).rate), rate);
}

void TestMeterSimulation::countsOnTheRateInForce_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("feedsin");
    QTest::newRow("weekday afternoon") << at(3, 6, 14) << int(normalrate) << true;
    QTest::newRow("weekday night") << at(3, 6, 2) << int(lowrate) << false;
    QTest::newRow("sunday afternoon") << at(3, 10, 14) << int(lowrate) << true;
}

// An hour of one-second steps counts energy on the rate in force only, and
// what is counted stays plausible for a household: drawn in any hour, fed
// in by day only.
void TestMeterSimulation::countsOnTheRateInForce()
{
    QFETCH(QDateTime, start);
    QFETCH(int, rate);
    QFETCH(bool, feedsin);
    const MeterState meter = stepped(startmeter(start), 3600);
    QCOMPARE(meter.seconds, 3600.0);
    QCOMPARE(counted(meter, 1 - rate, 0), 0.0);
    QCOMPARE(counted(meter, 1 - rate, 1), 0.0);
    const double drawn = counted(meter, rate, 0);
    const double fed = counted(meter, rate, 1);
    QVERIFY2(drawn > 0.05 && drawn < 3, qPrintable(QString::number(drawn)));
    if (feedsin)
        QVERIFY2(fed > 0.2 && fed < 4, qPrintable(QString::number(fed)));
    else
        QCOMPARE(fed, 0.0);
}

void TestMeterSimulation::feedsInByDaylightOnly_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("feedsin");
    // Daylight from about 04:50 to 21:10 in June, 09:10 to 16:50 in December.
    QTest::newRow("june noon") << at(6, 21, 12) << true;
    QTest::newRow("june 06:00") << at(6, 21, 6) << true;
    QTest::newRow("june 20:00") << at(6, 21, 20) << true;
    QTest::newRow("june 03:00") << at(6, 21, 3) << false;
    QTest::newRow("june 23:00") << at(6, 21, 23) << false;
    QTest::newRow("december noon") << at(12, 21, 12) << true;
    QTest::newRow("december 08:00") << at(12, 21, 8) << false;
    QTest::newRow("december 18:00") << at(12, 21, 18) << false;
    QTest::newRow("march midnight") << at(3, 6, 0) << false;
}

// Only L3 ever feeds in, and only while the sun is up; L1 and L2 always
// draw. Checked over ten minutes of readings, as the clouds vary them.
void TestMeterSimulation::feedsInByDaylightOnly()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, feedsin);
    MeterState meter = startmeter(time);
    for (int step = 0; step <= 600; step += 10) {
        meter = advancemeter(meter, time.addSecs(step));
        for (int phase = 0; phase < 2; ++phase) {
            QVERIFY(meter.phases[phase].consumption > 0);
            QCOMPARE(meter.phases[phase].production, 0.0);
        }
        const PhaseReadings &l3 = meter.phases[2];
        QCOMPARE(l3.production > 0, feedsin);
        QVERIFY(l3.production == 0 || l3.consumption == 0);
        QVERIFY(l3.voltage > 220 && l3.voltage < 240);
    }
}

// A winter day: the evening hour draws well over twice what a night hour
// does.
void TestMeterSimulation::drawsMostInTheEvening()
{
    const double night = counted(stepped(startmeter(at(1, 10, 3)), 3600), lowrate, 0);
    const double evening = counted(stepped(startmeter(at(1, 10, 19)), 3600), normalrate, 0);
    QVERIFY2(evening > 2.5 * night, qPrintable(QStringLiteral("%1 %2").arg(evening).arg(night)));
}

void TestMeterSimulation::gasReportsHourly_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("seconds");     // stepped one second at a time
    QTest::addColumn<QDateTime>("report");  // the time of the last report
    QTest::addColumn<int>("reports");     // how often gas changed
    QTest::addColumn<double>("least");    // bounds of the gas reported, m3
    QTest::addColumn<double>("most");
    QTest::newRow("within an hour") << at(3, 6, 14, 5) << 3000 << at(3, 6, 14) << 0 << 0.0 << 0.0;
    QTest::newRow("to the whole hour") << at(3, 6, 14, 30) << 1800 << at(3, 6, 15) << 1 << 0.05 << 0.5;
    QTest::newRow("past two hours") << at(3, 6, 14, 30) << 3 * 3600 << at(3, 6, 17) << 3 << 0.2 << 1.5;
    QTest::newRow("winter morning") << at(1, 10, 6) << 2 * 3600 << at(1, 10, 8) << 2 << 0.8 << 2.5;
    QTest::newRow("summer night") << at(7, 10, 1) << 2 * 3600 << at(7, 10, 3) << 2 << 0.05 << 0.2;
}

// The gas reading and its time change only on whole hours, to what flowed
// until then, as a DSMR gas meter reports; within an hour they stand still.
void TestMeterSimulation::gasReportsHourly()
{
    QFETCH(QDateTime, start);
    QFETCH(int, seconds);
    QFETCH(QDateTime, report);
    QFETCH(int, reports);
    QFETCH(double, least);
    QFETCH(double, most);
    MeterState meter = startmeter(start);
    QCOMPARE(meter.gas, 0.0);
    int changes = 0;
    for (int second = 1; second <= seconds; ++second) {
        const MeterState next = advancemeter(meter, start.addSecs(second));
        if (next.gas != meter.gas || next.gastime != meter.gastime) {
            ++changes;
            QCOMPARE(next.time.time().minute(), 0);
            QCOMPARE(next.time.time().second(), 0);
            QCOMPARE(next.gastime, next.time);
            QVERIFY(next.gas > meter.gas);
        }
        QVERIFY(next.gasflowed >= next.gas);
        meter = next;
    }
    QCOMPARE(meter.gastime, report);
    QCOMPARE(changes, reports);
    QVERIFY2(meter.gas >= least && meter.gas <= most, qPrintable(QString::number(meter.gas)));
    // One step over the same span reports the same.
    const MeterState leap = advancemeter(startmeter(start), start.addSecs(seconds));
    QCOMPARE(leap.gastime, report);
    QVERIFY(qAbs(leap.gas - meter.gas) < 1e-9);
}

void TestMeterSimulation::timeBackwardsCountsNothing()
{
    const QDateTime start = at(3, 6, 14, 20);
    const MeterState meter = advancemeter(startmeter(start), start.addSecs(-3600));
    QCOMPARE(meter.time, start.addSecs(-3600));
    QCOMPARE(meter.seconds, 0.0);
    QCOMPARE(meter.gas, 0.0);
    QCOMPARE(meter.gasflowed, 0.0);
    QCOMPARE(meter.gastime, at(3, 6, 14));
    QCOMPARE(meter.energy[normalrate][0][0], 0.0);
}

QTEST_GUILESS_MAIN(TestMeterSimulation)
#include "test_metersimulation.moc"
