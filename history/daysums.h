#pragma once

#include "history/sqllink.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The rows of "days" (history/schema.h): per series and local day
// (Europe/Amsterdam) the sums of the used_ columns of its quarter hours, how
// many quarter hours there were, and the highest demand with its quarter
// hour's start. A day row is always rebuilt whole from the day's quarter
// hours, so it matches them however often a quarter hour was rewritten.
//
// Contract: runs inside the caller's transaction (begins none); false with
// the database's words in error.

// The used_ columns a day row sums, in order; nullptr-terminated.
extern const char *const daysummedcolumns[];

// The UTC seconds of the local midnight that begins the day of utc, and
// (in nextday) that of the day after.
std::int64_t localdaystart(std::int64_t utc, std::int64_t &nextday);

// Rebuilds the day rows of the day [daystart, dayend) from its quarter
// hours: of every series when seriesid is empty, else of that one only.
bool rebuildday(SqlLink &link, std::int64_t daystart, std::int64_t dayend, std::optional<std::int64_t> seriesid,
                QString &error);

// Rebuilds the day rows of every day that has a quarter hour.
bool rebuildalldays(SqlLink &link, QString &error);

// The highest demand and its quarter hour travel through SQL as one
// integer, so that a single max() finds both in either dialect: the demand
// in watts above the low 32 bits, and below them the start counted down, so
// that of equal demands the earliest quarter hour wins. Demands beyond
// +-1 GW are no meter's and are left out (they would not fit).
std::string peakexpression(const char *demandcolumn, const char *startcolumn);

struct DayPeak {
    double demand;        // kW, rounded to watts
    std::int64_t start;   // UTC seconds its quarter hour began at
};

DayPeak unpackpeak(std::int64_t packed);
