#pragma once

#include "tools/p1bridge/linestarts.h"
#include "tools/p1bridge/metersimulation.h"
#include "tools/p1bridge/simulatedclock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// How a meter sends on its line.
struct LineSettings {
    double period = 1;       // seconds between the starts of telegrams; 0: back to back
    double phase = 0;        // seconds after each wall-clock multiple of period that telegrams start
    int baud = 115200;       // the line's speed; 0: each telegram at once
    int chunk = 0;           // hand bytes over in pieces of this many; 0: as carried
    bool delimiter = false;  // end each telegram with ">"
    // Turns each telegram into the encrypted frame sent instead; empty:
    // telegrams go as they are.
    std::function<QByteArray(const QByteArray &)> frame;
    // The meter's time: from start (invalid: now) on, speed times as fast as
    // the wall clock; the wall clock itself when start is invalid and speed 1.
    QDateTime start;
    double speed = 1;
    // The load the household draws for each telegram, asked before it is
    // made; unset or none: the household's own (see MeterState).
    std::function<std::optional<double>()> load;
};

// Where the line's bytes go.
struct LineOutput {
    std::function<void()> telegramstarts;             // before the first byte of a telegram
    std::function<void(const QByteArray &)> carry;    // the next bytes, in order
    std::function<void()> telegramends;               // after the last byte of a telegram
};

// One simulated meter and its serial line, running from construction on
// whoever listens: the simulation counts on, and each telegram is made from
// sample with the readings of the moment it starts (see livetelegram()).
// Telegrams start phase seconds after wall-clock multiples of the period
// (see periodstart()), or back to back with period 0, and their bytes go out at the line's speed:
// every pacingtick milliseconds what the line has carried since, or with a
// chunk size in pieces of that size, the last piece of a telegram shorter.
// A telegram that outlasts the period delays the next to the first multiple
// after its end. Needs a running Qt event loop; output's functions are
// called from it and must all be set.
class MeterLine {
public:
    MeterLine(const QByteArray &sample, const LineSettings &settings, LineOutput output);

    MeterLine(const MeterLine &) = delete;
    MeterLine &operator=(const MeterLine &) = delete;

    // Has the telegrams started by starts (see LineStarts) rather than by a
    // timer of the line's own, up to its slice late, when the line has a
    // period. Call before start(); starts must outlive the line.
    void startwith(LineStarts &starts);

    // Schedules the first telegram, at the next period multiple (and phase).
    void start();

    // The telegrams begun so far.
    int telegrams() const;

    // The bytes of the telegram the sample makes, as the line sends it.
    qint64 telegramsize() const;

    // The moment the telegram under way (or the last one) shows, in
    // milliseconds since the epoch; 0 before the first.
    qint64 telegramtime() const;

private:
    void schedule(qint64 earliestms);
    void startdue();
    void begin();
    void pace();
    void handover(const QByteArray &bytes, bool last);

    QByteArray sample;
    LineSettings settings;
    LineOutput output;
    SimulatedClock clock;
    MeterState meter;
    QTimer next;              // the start of the next telegram
    LineStarts *shared = nullptr;  // starts the telegrams instead of next
    int sharedline = -1;      // this line's number there
    QTimer pacing;            // the next hand-over while a telegram goes out
    QElapsedTimer lineclock;  // since construction
    qint64 plannedms = 0;     // when the next telegram starts, since the epoch
    qint64 shownms = 0;       // the moment the telegram under way shows, since the epoch
    qint64 startus = 0;       // when the telegram under way started, on lineclock
    QByteArray telegram;      // the telegram under way
    qint64 carried = 0;       // its bytes carried so far
    QByteArray piece;         // carried bytes not yet handed over, with a chunk size
    int count = 0;
};
