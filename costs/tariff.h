#pragma once

#include "costs/pricefile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// What a household pays: the tariff file (INI, read through QSettings).
//
//   [import]                 what is drawn from the grid, EUR per kWh
//   price = 0.28             at every hour and on every register, or
//   t1 = 0.22                per tariff register (t1..t4: 1-0:1.8.1..4)
//   t2 = 0.30
//   dynamic = prices.xml     a price per quarter hour or hour from a file
//                            (ENTSO-E XML or CSV, see costs/pricefile.h),
//                            relative to the tariff file's folder
//   charges = 0.12           EUR per kWh added to every price
//   tax = 0.21               the price paid is (price + charges) * (1 + tax)
//   [import-slots]           time of use: weekdays = ranges with their price
//   mon-fri = 07:00-21:00 0.30, 21:00-07:00 0.22
//   sat-sun = 00:00-24:00 0.22
//   [export] and [export-slots]  the same keys, for what is fed back
//   [gas]       price = EUR per m3, tax = as above
//   [fixed]     day = EUR per day, whatever is used
//   [capacity]  price = EUR per kW per year, and the rule (CapacityRule)
//
// Which price a quarter hour's energy gets: the dynamic price when the file
// is given (the same for every register); else the slot that holds the
// quarter's local time; else the register's own price (tN); else price.
// No price at all: none (never zero), and the report says so.
//
// Slots: a key names weekdays (mon, tue, wed, thu, fri, sat, sun, a range
// such as mon-fri or fri-mon); its value lists ranges HH:MM-HH:MM (or HH-HH)
// with a price, separated by commas; 24:00 is the end of the day, a range
// whose end lies before its start runs past midnight into the next day.
// Two slots that hold the same weekday and time are an error.
//
// Errors: "FILE:LINE: ..." as p1collect's configuration; unknown sections
// and keys are errors, so that a typo never prices at zero.

// A weekday set: bit (day - 1) for Qt's days 1 (Monday) .. 7 (Sunday).
using WeekdaySet = unsigned;
constexpr WeekdaySet everyday = 0x7f;

// A part of a day in minutes [from, to), wrapping midnight when to <= from
// (0-1440 is the whole day).
struct DayRange {
    int from = 0;
    int to = 1440;
    bool holds(int minute) const
    {
        return from < to ? minute >= from && minute < to : minute >= from || minute < to;
    }
};

struct PriceSlot {
    WeekdaySet days = everyday;
    DayRange range;
    double price = 0;
};

// How the prices of one direction (import, export) are made.
struct PriceRule {
    bool given = false;                             // the section is in the file
    std::optional<double> price;                    // every hour, every register
    std::array<std::optional<double>, 4> registers; // t1..t4
    std::vector<PriceSlot> timeslots;
    QString dynamicfile;                            // as written
    std::optional<PriceSeries> dynamic;
    double charges = 0;
    double tax = 0;

    // Whether each register's energy must be priced apart (t1..t4 differ or
    // some only given): then quarters are priced per register.
    bool perregister() const;

    // The price paid for energy on register (0..3, or -1 for all registers
    // together) in the quarter hour starting at utc, whose local time is
    // local; none when nothing gives one.
    std::optional<double> priceat(std::int64_t utc, const QDateTime &local, int registerindex) const;
};

// How a month's peak demand is found and billed. The default is the Flemish
// capacity tariff: the highest quarter hour of the month, at least 2.5 kW,
// averaged over the last 12 months.
struct CapacityRule {
    int window = 15;            // minutes: 15 or 60, clock-aligned
    int count = 1;              // the highest windows that make the month's peak (their average)
    bool distinctdays = false;  // at most one of them per day
    WeekdaySet days = everyday; // the weekdays whose windows count
    DayRange hours;             // the hours whose windows count (by the window's start)
    double nightweight = 1;     // a night window's demand counts times this
    DayRange night{22 * 60, 6 * 60};
    double floor = 2.5;         // kW: a lower month peak is billed as this
    int months = 12;            // months averaged

    // Whether the meter's own quarter-hour peaks (1-0:1.6.0, 0-0:98.1.0) are
    // the ones this rule bills: one highest quarter hour, every day and hour,
    // no weight.
    bool meterpeaksapply() const;
};

struct Tariff {
    QString path;
    PriceRule import;
    PriceRule exported;
    std::optional<double> gasprice;   // EUR per m3, tax included
    std::optional<double> fixedday;   // EUR per day
    std::optional<double> capacityprice;  // EUR per kW per year
    CapacityRule capacity;
};

// Reads the tariff file at path into tariff; the problems found, each
// "PATH:LINE: ..." (or "PATH: ..."), empty when it reads.
QStringList readtariff(const QString &path, Tariff &tariff);

// Reads a weekday set ("mon-fri", "sat", "fri-mon", "mon-sun"); none when
// the text is none.
std::optional<WeekdaySet> weekdayset(const QString &text);

// Reads "07-19", "07:00-19:30" or "22-06" into a DayRange; none otherwise.
std::optional<DayRange> dayrange(const QString &text);
