// The simulated household behind p1bridge's meter: the rate in force and
// what is counted on it.

#include "tools/p1bridge/metersimulation.h"

#include <QtTest>

class TestMeterSimulation : public QObject {
    Q_OBJECT

private slots:
    void rateAt_data();
    void rateAt();
    void countsOnTheRateInForce_data();
    void countsOnTheRateInForce();
    void timeBackwardsCountsNothing();
};

void TestMeterSimulation::rateAt_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("rate");
    // 2024-03-06 is a Wednesday.
    const auto at = [](int day, int hour, int minute) {
        return QDateTime(QDate(2024, 3, day), QTime(hour, minute), Qt::UTC);
    };
    QTest::newRow("wednesday 06:59") << at(6, 6, 59) << int(lowrate);
    QTest::newRow("wednesday 07:00") << at(6, 7, 0) << int(normalrate);
    QTest::newRow("wednesday noon") << at(6, 12, 0) << int(normalrate);
    QTest::newRow("wednesday 22:59") << at(6, 22, 59) << int(normalrate);
    QTest::newRow("wednesday 23:00") << at(6, 23, 0) << int(lowrate);
    QTest::newRow("friday 22:59") << at(8, 22, 59) << int(normalrate);
    QTest::newRow("saturday noon") << at(9, 12, 0) << int(lowrate);
    QTest::newRow("sunday 07:00") << at(10, 7, 0) << int(lowrate);
    QTest::newRow("monday 06:59") << at(11, 6, 59) << int(lowrate);
    QTest::newRow("monday 07:00") << at(11, 7, 0) << int(normalrate);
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
    QTest::newRow("weekday afternoon") << QDateTime(QDate(2024, 3, 6), QTime(14, 0), Qt::UTC) << int(normalrate);
    QTest::newRow("weekday night") << QDateTime(QDate(2024, 3, 6), QTime(2, 0), Qt::UTC) << int(lowrate);
    QTest::newRow("sunday afternoon") << QDateTime(QDate(2024, 3, 10), QTime(14, 0), Qt::UTC) << int(lowrate);
}

// An hour of one-second steps counts energy and gas on the rate in force
// only, and what is counted stays plausible for a household.
void TestMeterSimulation::countsOnTheRateInForce()
{
    QFETCH(QDateTime, start);
    QFETCH(int, rate);
    MeterState meter = startmeter(start);
    for (int second = 1; second <= 3600; ++second)
        meter = advancemeter(meter, start.addSecs(second));
    QCOMPARE(meter.seconds, 3600.0);
    for (int direction = 0; direction < 2; ++direction) {
        double counted = 0;
        for (int phase = 0; phase < 3; ++phase) {
            QCOMPARE(meter.energy[1 - rate][direction][phase], 0.0);
            counted += meter.energy[rate][direction][phase];
        }
        QVERIFY2(counted > 0.3 && counted < 5, qPrintable(QString::number(counted)));
    }
    QVERIFY2(meter.gas > 0.1 && meter.gas < 1.5, qPrintable(QString::number(meter.gas)));
}

void TestMeterSimulation::timeBackwardsCountsNothing()
{
    const QDateTime start(QDate(2024, 3, 6), QTime(14, 0), Qt::UTC);
    const MeterState meter = advancemeter(startmeter(start), start.addSecs(-60));
    QCOMPARE(meter.time, start.addSecs(-60));
    QCOMPARE(meter.seconds, 0.0);
    QCOMPARE(meter.gas, 0.0);
    QCOMPARE(meter.energy[normalrate][0][0], 0.0);
}

QTEST_GUILESS_MAIN(TestMeterSimulation)
#include "test_metersimulation.moc"
