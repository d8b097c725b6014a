#pragma once

#include "costs/tariff.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

// Peak demand as capacity tariffs bill it.
//
// Contract: pure. A quarter hour's demand is the energy imported in a
// clock-aligned quarter hour (all import registers together; export never
// offsets it) times 4, in kW; an hour window's demand is its four quarters'
// energy in kWh (per hour, so kW). A window belongs to the local day and
// month (in zone) it starts in. Of a month's windows the rule keeps those
// on its weekdays and hours, weights night windows, keeps the best of each
// day when it counts distinct days, and the month's peak is the average of
// the count highest left (the highest, by default). The billed figure is the
// peak raised to the floor; the average the bill uses is that of the billed
// figures of the last `months` months, this one included, over the months
// there are figures for: with fewer months of history (a new meter, a new
// store) the average is of those there are, and a month without any figure
// counts neither way.
//
// A meter's own peaks (1-0:1.6.0 this month, 0-0:98.1.0 past months) are
// the billed ones when the rule is one the meter counts
// (CapacityRule::meterpeaksapply): they replace the store's figure for their
// month, with source "meter".

struct QuarterImport {
    std::int64_t start = 0;  // UTC seconds, a multiple of 900
    double kwh = 0;          // imported in it, every register together
};

// A peak a meter reported for a month.
struct MeterPeak {
    int year = 0;
    int month = 0;
    double kw = 0;
    std::int64_t time = 0;  // UTC seconds of the quarter hour (its end, as meters stamp it); 0 unknown
};

struct DemandWindow {
    std::int64_t start = 0;  // UTC seconds
    double kw = 0;           // average power drawn in it
    double counted = 0;      // kw as the rule counts it (night weight)
};

struct MonthPeak {
    int year = 0;
    int month = 0;
    double peakkw = 0;             // the month's peak as the rule finds it
    std::int64_t peakstart = 0;    // start of its highest window (UTC); 0 unknown
    double billedkw = 0;           // peakkw raised to the floor
    double averagekw = 0;          // the rolling average the bill uses
    int monthsaveraged = 0;        // how many months that average is of
    QString source;                // "meter" or "store"
};

// The windows of the quarters that the rule counts, each with its demand,
// highest counted first (latest first among equals); with distinctdays only
// each day's highest. quarters need not be sorted.
std::vector<DemandWindow> countedwindows(const CapacityRule &rule, const std::vector<QuarterImport> &quarters,
                                         const QTimeZone &zone);

// One figure per month that has quarters or a meter peak, oldest first,
// with the rolling average of each.
std::vector<MonthPeak> monthpeaks(const CapacityRule &rule, const std::vector<QuarterImport> &quarters,
                                  const std::vector<MeterPeak> &meterpeaks, const QTimeZone &zone);
