#include "decryption/warninglimiter.h"

#include <QtTest>

using namespace std::chrono_literals;

class TestWarningLimiter : public QObject {
    Q_OBJECT

private slots:
    void oncePerIntervalPerSubject();
    void manySubjectsBounded();
};

void TestWarningLimiter::oncePerIntervalPerSubject()
{
    std::chrono::steady_clock::time_point now{};
    WarningLimiter limiter(1min, [&] { return now; });
    QVERIFY(limiter.allows("SAG1"));
    QVERIFY(!limiter.allows("SAG1"));
    QVERIFY(limiter.allows("SAG2"));  // another meter
    now += 59s;
    QVERIFY(!limiter.allows("SAG1"));
    now += 1s;
    QVERIFY(limiter.allows("SAG1"));
    QVERIFY(!limiter.allows("SAG1"));
    now += 30s;
    QVERIFY(limiter.allows("SAG2"));
}

void TestWarningLimiter::manySubjectsBounded()
{
    // Subjects past the bound push out those of old, and then all; a
    // subject warned about within the interval may come again only when
    // it was pushed out.
    std::chrono::steady_clock::time_point now{};
    WarningLimiter limiter(1min, [&] { return now; });
    QVERIFY(limiter.allows("old"));
    now += 2min;
    for (std::size_t i = 0; i < WarningLimiter::maxsubjects - 1; ++i)
        QVERIFY(limiter.allows(QByteArray::number(int(i))));
    QVERIFY(limiter.allows("new"));  // forgets "old", whose interval passed
    QVERIFY(!limiter.allows("new"));
    QVERIFY(!limiter.allows("0"));
    for (int i = 0; i < 10000; ++i)
        limiter.allows("junk" + QByteArray::number(i));
    QVERIFY(!limiter.allows("junk9999"));
}

QTEST_GUILESS_MAIN(TestWarningLimiter)
#include "test_warninglimiter.moc"
