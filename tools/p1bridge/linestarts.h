#pragma once

#include <QTimer>

#include <functional>
#include <queue>
#include <utility>
#include <vector>

// One timer that starts the telegrams of many meter lines (p1bridge
// --meters), instead of one timer of each line's own: each wake-up of the
// event loop polls every socket the bridge watches (two for each meter), so
// a fleet of thousands of meters at phases of their own, woken once for
// each meter's telegram, spent most of its time in poll(). The timer runs
// out at a planned start, and then at most once every slicems: each time it
// starts every line whose planned moment has come, in the order of those
// moments, so that a line starts at its moment or up to slicems later, and
// never before. A line planned again while its start is called (its next
// telegram) waits for a later turn. Needs a running Qt event loop; the
// starts are called from it.
class LineStarts {
public:
    explicit LineStarts(int slicems);

    LineStarts(const LineStarts &) = delete;
    LineStarts &operator=(const LineStarts &) = delete;

    // Takes a line's start, called at each moment planned for the line;
    // the line's number for plan().
    int add(std::function<void()> start);

    // Plans line's next start at atms (milliseconds since the epoch); a
    // line is planned once at a time.
    void plan(int line, qint64 atms);

private:
    void startdue();
    void arm(qint64 nowms);

    using Planned = std::pair<qint64, int>;  // the moment, the line
    const int slicems;
    std::vector<std::function<void()>> starts;
    std::priority_queue<Planned, std::vector<Planned>, std::greater<Planned>> planned;
    QTimer timer;
    qint64 lastms = 0;  // when the starts were last called, since the epoch
    bool starting = false;  // the starts of a turn are being called
};
