#include "tools/p1bridge/linestarts.h"

#include <QDateTime>

#include <algorithm>

LineStarts::LineStarts(int slice) : slicems(std::max(slice, 0))
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this]() { startdue(); });
}

int LineStarts::add(std::function<void()> start)
{
    starts.push_back(std::move(start));
    return int(starts.size()) - 1;
}

void LineStarts::plan(int line, qint64 atms)
{
    const bool earliest = planned.empty() || atms < planned.top().first;
    planned.emplace(atms, line);
    // While the starts are called the timer is set once after them.
    if (earliest && !starting)
        arm(QDateTime::currentMSecsSinceEpoch());
}

void LineStarts::startdue()
{
    const qint64 nowms = QDateTime::currentMSecsSinceEpoch();
    lastms = nowms;
    // Taken out before any is called: a line planned again for a moment
    // already come waits for the next turn.
    std::vector<int> due;
    while (!planned.empty() && planned.top().first <= nowms) {
        due.push_back(planned.top().second);
        planned.pop();
    }
    starting = true;
    for (const int line : due)
        starts[std::size_t(line)]();
    starting = false;
    arm(QDateTime::currentMSecsSinceEpoch());
}

void LineStarts::arm(qint64 nowms)
{
    if (planned.empty()) {
        timer.stop();
        return;
    }
    const qint64 atms = std::max(planned.top().first, lastms + slicems);
    timer.start(int(std::clamp<qint64>(atms - nowms, 0, 24 * 3600 * 1000)));
}
