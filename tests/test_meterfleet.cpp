#include "testsupport.h"

#include "telegram/fulltelegram.h"
#include "tools/p1bridge/meterfleet.h"

#include <QtTest>

// The meters of p1bridge --meters: one sample, each meter its own.

class TestMeterfleet : public QObject {
    Q_OBJECT

private slots:
    void eachmeterisitsown();
    void phasesspread_data();
    void phasesspread();
};

namespace {

// The value of the first line of telegram that starts with code.
QByteArray valueof(const QByteArray &telegram, const QByteArray &code)
{
    for (const QByteArray &line : telegram.split('\n'))
        if (line.startsWith(code + '('))
            return line.mid(code.size() + 1, line.indexOf(')') - code.size() - 1);
    return QByteArray();
}

} // namespace

void TestMeterfleet::eachmeterisitsown()
{
    const QByteArray sample = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    QVERIFY(!sample.isEmpty());
    const QByteArray first = fleetmeter(sample, 0);
    const QByteArray other = fleetmeter(sample, 1234);
    QCOMPARE(QByteArray::fromHex(valueof(first, "0-0:96.1.1")), QByteArray("KESTRUM00000000"));
    QCOMPARE(QByteArray::fromHex(valueof(other, "0-0:96.1.1")), QByteArray("KESTRUM00001234"));
    const QByteArray register181 = valueof(sample, "1-0:1.8.1");
    QCOMPARE(valueof(first, "1-0:1.8.1"), register181);
    const double raised = valueof(other, "1-0:1.8.1").split('*').first().toDouble();
    QCOMPARE(raised, register181.split('*').first().toDouble() + 1234);
    QCOMPARE(valueof(other, "1-0:1.8.1").size(), register181.size());
    // Nothing else changed: the same lines, in the same order.
    QCOMPARE(other.count('\n'), sample.count('\n'));
    QCOMPARE(valueof(other, "1-0:1.8.2"), valueof(sample, "1-0:1.8.2"));
    QVERIFY(decodetelegram(view(other)).complete);
}

void TestMeterfleet::phasesspread_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("meters");
    QTest::addColumn<double>("period");
    QTest::addColumn<double>("phase");
    QTest::newRow("the first on the whole second") << 0 << 1000 << 1.0 << 0.0;
    QTest::newRow("the next a millisecond on") << 1 << 1000 << 1.0 << 0.001;
    QTest::newRow("the last just before the next second") << 999 << 1000 << 1.0 << 0.999;
    QTest::newRow("halfway") << 5 << 10 << 10.0 << 5.0;
    QTest::newRow("one meter") << 0 << 1 << 1.0 << 0.0;
    QTest::newRow("back to back") << 3 << 10 << 0.0 << 0.0;
}

// The meters of a fleet start at moments of their own, spread evenly over
// the period, each within it.
void TestMeterfleet::phasesspread()
{
    QFETCH(int, index);
    QFETCH(int, meters);
    QFETCH(double, period);
    QFETCH(double, phase);
    QVERIFY(qAbs(fleetphase(index, meters, period) - phase) < 1e-12);
}

QTEST_MAIN(TestMeterfleet)
#include "test_meterfleet.moc"
