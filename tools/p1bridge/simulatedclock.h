#pragma once

#include <QDateTime>

// The time a simulated meter lives in: the wall clock, or, to fill a
// history store with months of readings in minutes, a clock that starts at
// a chosen moment and runs speed times as fast as the wall clock.
//
// Contract: pure. Both tell Europe/Amsterdam time (where the meters'
// tariffs and timestamps are), whatever the system's time zone (TZ). Meter
// time only grows with real time.
class SimulatedClock {
public:
    // The wall clock.
    SimulatedClock() = default;
    // Meter time start at real time realstartms (ms since the epoch),
    // running speed (1 or more) times as fast from there. An invalid start
    // means "at realstartms".
    SimulatedClock(const QDateTime &start, double speed, qint64 realstartms);

    // The meter's time at real time realms (ms since the epoch).
    QDateTime at(qint64 realms) const;

private:
    bool chosen = false;
    qint64 startms = 0;      // meter time at realstartms
    double speed = 1;
    qint64 realstartms = 0;
};

// Reads text, YYYY-MM-DDThh:mm (or with :ss) in Europe/Amsterdam time, into
// start; false for anything else, or a time the clocks skip.
bool readsimulatedstart(const QString &text, QDateTime &start);
