// A simulated meter's serial line: telegrams on the period's multiples,
// paced at the line's speed, handed over as carried or in pieces.

#include "bridgetelegrams.h"
#include "tools/p1bridge/bridgesamples.h"
#include "tools/p1bridge/linepacing.h"
#include "tools/p1bridge/linestarts.h"
#include "tools/p1bridge/meterline.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// One telegram as the line handed it over.
struct Handed {
    qint64 startms = 0;        // wall clock at its start
    qint64 startus = 0;        // on the recorder's clock, at its start
    qint64 lastus = 0;         // on the recorder's clock, at its last piece
    qint64 endus = -1;         // on the recorder's clock, at its end; -1 while under way
    QList<QByteArray> pieces;
    QByteArray bytes() const { return pieces.isEmpty() ? QByteArray() : pieces.join(); }
};

// Records what a line hands over.
struct Recorder {
    QElapsedTimer clock;
    QList<Handed> telegrams;
    bool outside = false;  // bytes came outside a telegram

    Recorder() { clock.start(); }

    qint64 now() const { return clock.nsecsElapsed() / 1000; }

    LineOutput output()
    {
        return {[this]() {
                    Handed handed;
                    handed.startms = QDateTime::currentMSecsSinceEpoch();
                    handed.startus = now();
                    telegrams.append(handed);
                },
                [this](const QByteArray &bytes) {
                    if (telegrams.isEmpty() || telegrams.back().endus >= 0) {
                        outside = true;
                        return;
                    }
                    telegrams.back().pieces.append(bytes);
                    telegrams.back().lastus = now();
                },
                [this]() {
                    if (!telegrams.isEmpty())
                        telegrams.back().endus = now();
                }};
    }

    // Waits up to ms for count telegrams to end.
    bool ended(int count, int ms)
    {
        return QTest::qWaitFor([&]() { return telegrams.size() >= count && telegrams[count - 1].endus >= 0; }, ms);
    }
};

// How far past a multiple of periodms the wall-clock moment ms is.
qint64 pastperiod(qint64 ms, qint64 periodms)
{
    return ms % periodms;
}

}

class TestMeterLine : public QObject {
    Q_OBJECT

private slots:
    void telegramsOnTheLine_data();
    void telegramsOnTheLine();
    void backToBack();
    void longTelegramWaitsForTheNextPeriod();
    void sharedStartsKeepEachPhase();
};

void TestMeterLine::telegramsOnTheLine_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("delimiter");
    QTest::addColumn<int>("periodms");  // longer than the line takes for a telegram
    QTest::newRow("115200") << threephase << 115200 << 0 << false << 300;
    QTest::newRow("9600") << singlephase << 9600 << 0 << false << 500;
    QTest::newRow("chunk 16") << threephase << 115200 << 16 << false << 300;
    QTest::newRow("chunk 64, delimiter") << threephase << 115200 << 64 << true << 300;
    QTest::newRow("no pacing") << threephase << 0 << 0 << false << 300;
    QTest::newRow("no pacing, chunk 100") << oldmeter << 0 << 100 << true << 300;
}

// Two telegrams, each whole and live, starting on multiples of the period
// a period apart, their bytes spread over about the line's time for them.
// The time checks are loose: they catch a line that does not pace or does
// not keep to the clock, not a few milliseconds.
void TestMeterLine::telegramsOnTheLine()
{
    QFETCH(QByteArray, sample);
    QFETCH(int, baud);
    QFETCH(int, chunk);
    QFETCH(bool, delimiter);
    QFETCH(int, periodms);
    LineSettings settings;
    settings.period = periodms / 1000.0;
    settings.baud = baud;
    settings.chunk = chunk;
    settings.delimiter = delimiter;
    Recorder recorder;
    MeterLine line(sample, settings, recorder.output());
    QCOMPARE(line.telegramsize(), qint64(sample.size() + (delimiter ? 1 : 0)));
    line.start();
    QVERIFY(recorder.ended(2, 5000));
    QVERIFY(!recorder.outside);

    const qint64 transfer = linetime(line.telegramsize(), baud);
    for (const Handed &handed : recorder.telegrams.mid(0, 2)) {
        const QByteArray bytes = handed.bytes();
        QCOMPARE(bytes.size(), int(line.telegramsize()));
        QVERIFY(bytes.startsWith(telegramlinelist(sample).value(0)));
        QVERIFY(bytes.endsWith(delimiter ? "\r\n>" : "\r\n"));
        if (haschecksum(sample))
            QVERIFY2(checksumright(bytes), bytes.constData());
        for (int piece = 0; chunk > 0 && piece < handed.pieces.size(); ++piece) {
            const bool last = piece + 1 == handed.pieces.size();
            QVERIFY2(last ? handed.pieces[piece].size() <= chunk : handed.pieces[piece].size() == chunk,
                     qPrintable(QString::number(handed.pieces[piece].size())));
        }
        const qint64 past = pastperiod(handed.startms, periodms);
        QVERIFY2(past < 100, qPrintable(QStringLiteral("started %1 ms past a multiple of the period, at %2")
                                            .arg(past)
                                            .arg(handed.startms)));
        const qint64 spread = handed.lastus - handed.startus;
        QVERIFY2(spread >= transfer * 6 / 10 - 2 * pacingtick * 1000 && spread <= transfer + 300000,
                 qPrintable(QStringLiteral("%1 us for a line time of %2 us").arg(spread).arg(transfer)));
    }
    const qint64 apart = recorder.telegrams[1].startms - recorder.telegrams[0].startms;
    QVERIFY2(apart >= periodms - 100 && apart <= periodms + 100, qPrintable(QString::number(apart)));
    // The simulation moved on between the two; an old meter (no checksum)
    // shows it too coarsely to tell: no time but its hourly gas reading's,
    // powers in steps of 10 W.
    QVERIFY(recorder.telegrams[0].bytes() != recorder.telegrams[1].bytes() || !haschecksum(sample));
}

// With period 0 the line never rests: each telegram starts as the one
// before ends, and the line carries about its speed's bytes a second.
void TestMeterLine::backToBack()
{
    LineSettings settings;
    settings.period = 0;
    settings.baud = 115200;
    Recorder recorder;
    MeterLine line(threephase, settings, recorder.output());
    line.start();
    QTest::qWait(1000);
    qint64 carried = 0;
    for (const Handed &handed : recorder.telegrams)
        carried += handed.bytes().size();
    QVERIFY2(carried >= 11520 / 2 && carried <= 11520 * 11 / 10, qPrintable(QString::number(carried)));
    for (int index = 1; index < recorder.telegrams.size(); ++index) {
        const qint64 gap = recorder.telegrams[index].startus - recorder.telegrams[index - 1].endus;
        QVERIFY2(gap >= 0 && gap <= 50000, qPrintable(QString::number(gap)));
    }
}

// A telegram that outlasts the period delays the next to the first
// multiple of the period after its end.
void TestMeterLine::longTelegramWaitsForTheNextPeriod()
{
    LineSettings settings;
    settings.period = 0.25;
    settings.baud = 9600;
    Recorder recorder;
    MeterLine line(threephase, settings, recorder.output());
    const qint64 transfer = linetime(line.telegramsize(), settings.baud) / 1000;
    QVERIFY(transfer > 500 && transfer < 1000);
    line.start();
    QVERIFY(recorder.ended(2, 5000));
    const qint64 apart = recorder.telegrams[1].startms - recorder.telegrams[0].startms;
    QVERIFY2(apart >= transfer && apart <= transfer + 250 + 100, qPrintable(QString::number(apart)));
    QVERIFY2(pastperiod(recorder.telegrams[1].startms, 250) < 100, qPrintable(QString::number(apart)));
}

// Lines started by one LineStarts, as a fleet's are, still send one
// telegram a period each, at their own phase or up to a turn later, and
// each shows the moment of its phase.
void TestMeterLine::sharedStartsKeepEachPhase()
{
    constexpr int lines = 4;
    constexpr qint64 periodms = 400;
    constexpr int slicems = 30;
    LineStarts starts(slicems);
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<MeterLine>> fleet;
    for (int index = 0; index < lines; ++index) {
        LineSettings settings;
        settings.period = periodms / 1000.0;
        settings.phase = settings.period * index / lines;
        settings.baud = 0;
        recorders.push_back(std::make_unique<Recorder>());
        fleet.push_back(std::make_unique<MeterLine>(threephase, settings, recorders.back()->output()));
        fleet.back()->startwith(starts);
        fleet.back()->start();
    }
    for (const auto &recorder : recorders)
        QVERIFY(recorder->ended(3, 5000));
    for (int index = 0; index < lines; ++index) {
        const QList<Handed> &telegrams = recorders[std::size_t(index)]->telegrams;
        const qint64 phasems = periodms * index / lines;
        for (int at = 0; at < 3; ++at) {
            const qint64 past = pastperiod(telegrams[at].startms - phasems, periodms);
            // Never before the phase, and late by a turn at most (and what
            // a loaded machine adds).
            QVERIFY2(past < slicems + 150, qPrintable(QStringLiteral("line %1: %2 ms past its phase").arg(index).arg(past)));
            if (at > 0) {
                const qint64 apart = telegrams[at].startms - telegrams[at - 1].startms;
                QVERIFY2(apart > periodms / 2 && apart < periodms * 3 / 2, qPrintable(QString::number(apart)));
            }
        }
        QCOMPARE(pastperiod(fleet[std::size_t(index)]->telegramtime() - phasems, periodms), qint64(0));
    }
}

QTEST_GUILESS_MAIN(TestMeterLine)
#include "test_meterline.moc"
