// One timer starting the telegrams of many lines: each start at its
// planned moment or up to a turn later, never before, in the order of the
// moments, those of one turn together.

#include "tools/p1bridge/linestarts.h"

#include <QDateTime>
#include <QtTest>

#include <vector>

namespace {

// One call of a line's start.
struct Started {
    int line = 0;
    qint64 atms = 0;  // wall clock when it was called
    int turn = 0;     // the event loop turn it came in
};

}

class TestLineStarts : public QObject {
    Q_OBJECT

private slots:
    void startsInTurnsNeverEarly_data();
    void startsInTurnsNeverEarly();
    void linePlannedAgainWaitsForTheNextTurn();
};

void TestLineStarts::startsInTurnsNeverEarly_data()
{
    QTest::addColumn<int>("slicems");
    QTest::addColumn<QList<int>>("offsetsms");  // each line's moment, after a common base
    QTest::newRow("one line") << 20 << QList<int>{30};
    QTest::newRow("spread wider than a turn") << 20 << QList<int>{30, 90, 150, 210};
    QTest::newRow("several in one turn") << 100 << QList<int>{30, 35, 40, 45, 300};
    QTest::newRow("planned out of order") << 20 << QList<int>{200, 30, 120, 30};
}

void TestLineStarts::startsInTurnsNeverEarly()
{
    QFETCH(int, slicems);
    QFETCH(QList<int>, offsetsms);
    LineStarts starts(slicems);
    std::vector<Started> started;
    int turn = 0;
    // A zero timer counts the event loop's turns.
    QTimer turns;
    connect(&turns, &QTimer::timeout, this, [&turn]() { ++turn; });
    turns.start(0);
    std::vector<int> lines;
    for (int index = 0; index < offsetsms.size(); ++index)
        lines.push_back(starts.add([&started, &turn, index]() {
            started.push_back({index, QDateTime::currentMSecsSinceEpoch(), turn});
        }));
    const qint64 basems = QDateTime::currentMSecsSinceEpoch();
    for (int index = 0; index < offsetsms.size(); ++index)
        starts.plan(lines[std::size_t(index)], basems + offsetsms[index]);
    const int last = *std::max_element(offsetsms.begin(), offsetsms.end());
    QVERIFY(QTest::qWaitFor([&]() { return started.size() == std::size_t(offsetsms.size()); }, last + 5000));
    QTest::qWait(2 * slicems);
    QCOMPARE(started.size(), std::size_t(offsetsms.size()));
    for (std::size_t at = 0; at < started.size(); ++at) {
        const qint64 plannedms = basems + offsetsms[started[at].line];
        QVERIFY2(started[at].atms >= plannedms, qPrintable(QStringLiteral("line %1 %2 ms early")
                                                                  .arg(started[at].line)
                                                                  .arg(plannedms - started[at].atms)));
        if (at > 0) {
            QVERIFY(offsetsms[started[at].line] >= offsetsms[started[at - 1].line]);
            // Turns at least a slice apart, or the same turn.
            const bool sameturn = started[at].turn == started[at - 1].turn;
            QVERIFY2(sameturn || started[at].atms - started[at - 1].atms >= slicems - 1,
                     qPrintable(QStringLiteral("%1 ms apart").arg(started[at].atms - started[at - 1].atms)));
        }
    }
    if (QTest::currentDataTag() == QByteArray("several in one turn")) {
        // The four moments within 15 ms of each other come in two turns at
        // most: the first on time, the rest a slice later (or with it,
        // when its turn came late).
        QSet<int> taken;
        for (std::size_t at = 0; at < 4; ++at)
            taken.insert(started[at].turn);
        QVERIFY2(taken.size() <= 2, qPrintable(QString::number(taken.size())));
    }
}

// A line that plans its next start from its start, for a moment already
// come, is not called again within the same turn (no endless loop) but on
// a later one.
void TestLineStarts::linePlannedAgainWaitsForTheNextTurn()
{
    LineStarts starts(10);
    int calls = 0;
    int line = -1;
    line = starts.add([&]() {
        if (++calls < 3)
            starts.plan(line, QDateTime::currentMSecsSinceEpoch() - 1000);
    });
    const qint64 begunms = QDateTime::currentMSecsSinceEpoch();
    starts.plan(line, begunms);
    QVERIFY(QTest::qWaitFor([&]() { return calls == 3; }, 5000));
    // Three turns, at least a slice apart.
    QVERIFY2(QDateTime::currentMSecsSinceEpoch() - begunms >= 20,
             qPrintable(QString::number(QDateTime::currentMSecsSinceEpoch() - begunms)));
    QTest::qWait(50);
    QCOMPARE(calls, 3);
}

QTEST_GUILESS_MAIN(TestLineStarts)
#include "test_linestarts.moc"
