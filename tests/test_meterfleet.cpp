#include "testsupport.h"

#include "telegram/fulltelegram.h"
#include "tools/p1bridge/meterfleet.h"

#include <QtTest>

// The meters of p1bridge --meters: one sample, each meter its own.

class TestMeterfleet : public QObject {
    Q_OBJECT

private slots:
    void eachmeterisitsown();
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

QTEST_MAIN(TestMeterfleet)
#include "test_meterfleet.moc"
