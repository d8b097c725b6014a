/*
 * Checks a watch that holds one deadline and one callback for each key. Most tests call expire()
 * with a moment of their own, so the outcome does not hang on real time; one lets the watch's own
 * timer do it through the event loop. Arming a key again replaces its entry, and a call that was
 * made takes its entry away.
 */
#include "tools/p1collect/silencewatch.h"

#include <QtTest>

#include <vector>

// The one timer that keeps the silence of every reader on a thread: which
// deadlines a look at a given moment calls, and that its own tick calls
// them.
class TestSilenceWatch : public QObject {
    Q_OBJECT

private slots:
    void expire_data();
    void expire();
    void callsmayrearmanddisarm();
    void tickcallsapasseddeadline();
    void tickfor_data();
    void tickfor();
};

namespace {

// What is done to the watch before the look: arm key at deadline, or
// disarm it (deadline -1).
struct Step {
    int key;
    // A moment on the same scale as the nowms column, in milliseconds; no real clock is involved.
    qint64 deadlinems;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::vector<int>)

void TestSilenceWatch::expire_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<qint64>("nowms");
    QTest::addColumn<std::vector<int>>("called");
    QTest::addColumn<int>("left");

    // A deadline equal to the moment counts as passed, so 300 is called at 300. The order follows
    // the deadlines 100, 200, 300, not the order of arming.
    QTest::newRow("passed, earliest first") << std::vector<Step>{{1, 300}, {2, 100}, {3, 200}} << qint64(300)
                                            << std::vector<int>{2, 3, 1} << 0;
    QTest::newRow("not passed") << std::vector<Step>{{1, 301}, {2, 100}} << qint64(300) << std::vector<int>{2} << 1;
    QTest::newRow("two on one moment") << std::vector<Step>{{1, 100}, {2, 100}} << qint64(100)
                                       << std::vector<int>{1, 2} << 0;
    QTest::newRow("disarmed") << std::vector<Step>{{1, 100}, {2, 100}, {1, -1}} << qint64(100) << std::vector<int>{2}
                              << 0;
    QTest::newRow("disarming what is not armed") << std::vector<Step>{{1, -1}, {2, 100}} << qint64(100)
                                                 << std::vector<int>{2} << 0;
    // The second arming replaces the first: at 300 nothing is due and one entry is left, not two.
    QTest::newRow("re-armed later") << std::vector<Step>{{1, 100}, {1, 500}} << qint64(300) << std::vector<int>{} << 1;
    QTest::newRow("re-armed earlier") << std::vector<Step>{{1, 500}, {1, 100}} << qint64(300) << std::vector<int>{1}
                                      << 0;
    QTest::newRow("nothing armed") << std::vector<Step>{} << qint64(300) << std::vector<int>{} << 0;
}

void TestSilenceWatch::expire()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(qint64, nowms);
    QFETCH(std::vector<int>, called);
    QFETCH(int, left);

    SilenceWatch watch;
    std::vector<int> calls;
    // The addresses serve as keys, so four ints stand for four readers; their values are not used.
    int keys[4] = {0, 1, 2, 3};
    for (const Step &step : steps) {
        // The callback holds its own copy of step, while calls is shared by reference to record
        // the order.
        if (step.deadlinems < 0)
            watch.disarm(&keys[step.key]);
        else
            watch.arm(&keys[step.key], step.deadlinems, [&calls, step] { calls.push_back(step.key); });
    }
    watch.expire(nowms);
    QCOMPARE(calls, called);
    QCOMPARE(int(watch.size()), left);
    // Each call is made once.
    watch.expire(nowms);
    QCOMPARE(calls, called);
}

// A reader whose deadline passed looks at its last telegram and arms
// again; one may also stop another reader that was due too.
void TestSilenceWatch::callsmayrearmanddisarm()
{
    SilenceWatch watch;
    int first = 0;
    int second = 0;
    int third = 0;
    std::vector<int> calls;
    // At 300 all three are due. The first call arms its own key for 400 and disarms second, so 2
    // is never called although 150 has passed, and 3 still is. The entries thus change while
    // expire() goes through them, so it must not rely on an iterator kept across a call.
    watch.arm(&first, 100, [&] {
        calls.push_back(1);
        watch.arm(&first, 400, [&] { calls.push_back(11); });
        watch.disarm(&second);
    });
    watch.arm(&second, 150, [&] { calls.push_back(2); });
    watch.arm(&third, 200, [&] { calls.push_back(3); });
    watch.expire(300);
    QCOMPARE(calls, (std::vector<int>{1, 3}));
    QVERIFY(watch.armed(&first));
    QVERIFY(!watch.armed(&second));
    // The new deadline 400 lay beyond the look at 300 and comes due only now.
    watch.expire(400);
    QCOMPARE(calls, (std::vector<int>{1, 3, 11}));
    QCOMPARE(int(watch.size()), 0);
}

void TestSilenceWatch::tickcallsapasseddeadline()
{
    SilenceWatch watch(10);
    int key = 0;
    bool called = false;
    // The deadline is taken from the watch's own clock, which its tick compares it with.
    const qint64 armedms = watch.nowms();
    watch.arm(&key, armedms + 30, [&] { called = true; });
    // The macro runs the event loop while it waits, without which the timer could not tick. The
    // 5000 ms are only an upper bound.
    QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
    QVERIFY(watch.nowms() >= armedms + 30);
    QVERIFY(!watch.armed(&key));
}

void TestSilenceWatch::tickfor_data()
{
    QTest::addColumn<int>("silencems");
    QTest::addColumn<int>("tickms");
    // The rows fit a quarter of the silence kept between 10 and 1000 ms: 600 / 4 = 150, while
    // 60000 / 4 = 15000 is cut to 1000 and 20 / 4 = 5 is raised to 10.
    QTest::newRow("a minute") << 60000 << 1000;
    QTest::newRow("four seconds") << 4000 << 1000;
    QTest::newRow("short, for tests") << 600 << 150;
    QTest::newRow("shorter than the floor") << 20 << 10;
}

void TestSilenceWatch::tickfor()
{
    QFETCH(int, silencems);
    QFETCH(int, tickms);
    QCOMPARE(SilenceWatch::tickfor(silencems), tickms);
}

QTEST_GUILESS_MAIN(TestSilenceWatch)
#include "test_silencewatch.moc"
