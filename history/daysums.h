#pragma once

#include "history/sqllink.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The rows of "days" (history/schema.h): per series and local day, in the
// zone of the series' meter (meters.zone), the sums of the used_ columns of its quarter hours, how
// many quarter hours there were, and the highest demand with its quarter
// hour's start. A day row is always rebuilt whole from the day's quarter
// hours, so it matches them however often a quarter hour was rewritten.
//
// Contract: runs inside the caller's transaction (begins none); false with
// the database's words in error.

// The used_ columns a day row sums, in order; nullptr-terminated.
extern const char *const daysummedcolumns[];

// The UTC seconds of the local midnight in zone that begins the day of utc,
// and (in nextday) that of the day after.
std::int64_t localdaystart(std::int64_t utc, const QTimeZone &zone, std::int64_t &nextday);

// The zone whose days a meter's rows were made in, from its meters.zone:
// Europe/Amsterdam for NULL (stores made before meters had a zone); nothing
// for a name this system's time zones do not know.
std::optional<QTimeZone> storeddayzone(const SqlValue &stored);
// What meters.zone holds for zone.
SqlValue storedzonevalue(const QTimeZone &zone);

// Rebuilds the day rows of the day [daystart, dayend) from its quarter
// hours: of every series when seriesid is empty, else of that one only.
bool rebuildday(SqlLink &link, std::int64_t daystart, std::int64_t dayend, std::optional<std::int64_t> seriesid,
                QString &error);

// The zone of each meter's day rows, by meter id: as storeddayzone() reads
// meters.zone (Europe/Amsterdam for every meter of a store older than
// version 4, which has no such column); name what the store says, for
// messages.
struct DayZone {
    std::optional<QTimeZone> zone;  // nothing: a name this system does not know
    QString name;
};
bool readdayzones(SqlLink &link, std::map<std::int64_t, DayZone> &zones, QString &error);

// The zone of meter meterid, called metername, from zones; false with
// "meter 'NAME' in history store WHERE has its days in zone 'ZONE', which
// this system does not know" in error.
bool dayzoneof(SqlLink &link, const std::map<std::int64_t, DayZone> &zones, std::int64_t meterid,
               const QString &metername, QTimeZone &zone, QString &error);

// Rebuilds the day rows of every day that has a quarter hour, in
// Europe/Amsterdam (for stores made before meters had a zone).
bool rebuildalldays(SqlLink &link, QString &error);

// Makes the day rows of every series of the meter meterid again, in zone:
// those there are deleted, and one is made for every local day with a
// quarter hour. series: the meter's series.
bool rebuildmeterdays(SqlLink &link, std::int64_t meterid, const QTimeZone &zone, std::vector<std::int64_t> &series,
                      QString &error);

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
