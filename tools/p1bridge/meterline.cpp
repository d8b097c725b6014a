#include "tools/p1bridge/meterline.h"

#include "tools/p1bridge/linepacing.h"
#include "tools/p1bridge/livetelegram.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {

// The bytes a frame adds around its telegram.
constexpr int framebytesaround = 30;

qint64 periodms(const LineSettings &settings)
{
    return qRound64(settings.period * 1000);
}

qint64 microseconds(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1000;
}

}

MeterLine::MeterLine(const QByteArray &sample_, const LineSettings &settings_, LineOutput output_)
    : sample(sample_), settings(settings_), output(std::move(output_)),
      clock(settings_.start.isValid() || settings_.speed != 1
                ? SimulatedClock(settings_.start, settings_.speed, QDateTime::currentMSecsSinceEpoch())
                : SimulatedClock()),
      meter(startmeter(clock.at(QDateTime::currentMSecsSinceEpoch())))
{
    lineclock.start();
    next.setSingleShot(true);
    next.setTimerType(Qt::PreciseTimer);
    QObject::connect(&next, &QTimer::timeout, &next, [this]() { startdue(); });
    pacing.setInterval(pacingtick);
    pacing.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pacing, &QTimer::timeout, &pacing, [this]() { pace(); });
}

void MeterLine::startwith(LineStarts &starts)
{
    if (periodms(settings) <= 0)
        return;
    shared = &starts;
    sharedline = starts.add([this]() { begin(); });
}

void MeterLine::start()
{
    startus = microseconds(lineclock);
    schedule(QDateTime::currentMSecsSinceEpoch());
}

int MeterLine::telegrams() const
{
    return count;
}

qint64 MeterLine::telegramtime() const
{
    return shownms;
}

qint64 MeterLine::telegramsize() const
{
    return sample.size() + (settings.frame ? framebytesaround : 0) + (settings.delimiter ? 1 : 0);
}

void MeterLine::schedule(qint64 earliestms)
{
    plannedms = periodstart(earliestms, periodms(settings), qRound64(settings.phase * 1000));
    if (shared)
        shared->plan(sharedline, plannedms);
    else
        next.start(int(std::max<qint64>(0, plannedms - QDateTime::currentMSecsSinceEpoch())));
}

void MeterLine::startdue()
{
    // Qt's timers keep to the monotonic clock, the plan to the wall clock:
    // when the wall clock is set back or slowed while the timer runs, the
    // timer runs out before the planned moment. A telegram is then begun
    // only once that moment came, as a meter's is (LineStarts waits so
    // too), never a millisecond before its period's start.
    const qint64 early = plannedms - QDateTime::currentMSecsSinceEpoch();
    if (early > 0) {
        next.start(int(std::min<qint64>(early, 24 * 3600 * 1000)));
        return;
    }
    begin();
}

void MeterLine::begin()
{
    // A timer may fire a little early, or late on a loaded machine or after
    // a fleet's events gathered: the telegram shows the moment it was
    // planned for, so that each period's telegram shows its own second.
    const qint64 nowms = plannedms;
    const QDateTime shown = clock.at(nowms);
    shownms = shown.toMSecsSinceEpoch();
    if (settings.load)
        meter.load = settings.load();
    meter = advancemeter(meter, shown);
    telegram = livetelegram(sample, meter);
    if (settings.frame)
        telegram = settings.frame(telegram);
    if (settings.delimiter)
        telegram += '>';
    carried = 0;
    // Back to back, a telegram follows the end of the one before on the
    // line, however late the timer ran (but catches up one tick at most).
    const qint64 nowus = microseconds(lineclock);
    startus = periodms(settings) > 0 ? nowus : std::max(startus, nowus - pacingtick * 1000);
    ++count;
    output.telegramstarts();
    pace();
    if (carried < telegram.size())
        pacing.start();
}

void MeterLine::pace()
{
    const qint64 due = std::min<qint64>(telegram.size(), linebytes(microseconds(lineclock) - startus, settings.baud));
    if (due <= carried)
        return;
    const QByteArray fresh = telegram.mid(int(carried), int(due - carried));
    carried = due;
    const bool last = carried == telegram.size();
    handover(fresh, last);
    if (!last)
        return;
    pacing.stop();
    output.telegramends();
    startus += linetime(telegram.size(), settings.baud);
    schedule(std::max(QDateTime::currentMSecsSinceEpoch(), plannedms + 1));
}

void MeterLine::handover(const QByteArray &bytes, bool last)
{
    if (settings.chunk <= 0) {
        output.carry(bytes);
        return;
    }
    piece += bytes;
    while (piece.size() >= settings.chunk) {
        output.carry(piece.left(settings.chunk));
        piece.remove(0, settings.chunk);
    }
    if (last && !piece.isEmpty()) {
        output.carry(piece);
        piece.clear();
    }
}
