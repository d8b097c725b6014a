#pragma once

#include "telegram/meterzone.h"

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

// The periods a report adds up over: days, ISO weeks (Monday to Sunday),
// calendar months or years, counted in a meter's local time (the zone its
// day rows were made in, see history/daysums.h), so that a day is 23, 24 or
// 25 hours long.
//
// Contract: pure. reportperiods() covers the dates first..last, both
// included, with consecutive periods: the first and the last are cut to
// those dates when they do not fall on the period's own bounds. Each period
// knows its UTC bounds as Unix seconds, [start, end), multiples of 900 in
// a zone whose offset is whole quarter hours (every European one: its
// quarter hours are the same in UTC and local time). An empty list when
// last is before first or either date is invalid; at most maximumreportperiods periods, the
// rest left out (a caller refuses such a range before asking).

enum class ReportPeriodKind { day, week, month, year };

// The most periods one report has: ten years of days.
constexpr int maximumreportperiods = 3700;

struct ReportPeriod {
    QString label;       // "2026-03-29", "2026-W13", "2026-03", "2026"
    QDate first;         // its first and last local date, both included
    QDate last;
    std::int64_t start;  // UTC Unix seconds of local midnight at first
    std::int64_t end;    // and of local midnight after last
};

// The kind that name ("day", "week", "month", "year") means; nothing for
// any other text.
std::optional<ReportPeriodKind> reportperiodkind(const QString &name);

// The periods of kind from first to last in zone (see above).
std::vector<ReportPeriod> reportperiods(ReportPeriodKind kind, const QDate &first, const QDate &last,
                                        const QTimeZone &zone = MeterZone().timezone());

// The period of kind that date falls in, whole (not cut).
ReportPeriod reportperiodof(ReportPeriodKind kind, const QDate &date, const QTimeZone &zone = MeterZone().timezone());

// The UTC Unix seconds of local midnight starting date in zone.
std::int64_t localmidnight(const QDate &date, const QTimeZone &zone = MeterZone().timezone());
