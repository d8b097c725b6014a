/*
 * Cuts a range of local dates into days, ISO weeks, months or years and gives each piece a label
 * and its UTC bounds. periodbegin() finds where a whole period starts, nextbegin() steps to the
 * following one, and makeperiod() puts the result together. Labels come from the start of the
 * whole period, dates and bounds from the part that lies in the range.
 */
#include "history/reportperiods.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The first day of the whole period of kind that holds date.
QDate periodbegin(ReportPeriodKind kind, const QDate &date)
{
    switch (kind) {
    case ReportPeriodKind::day:
        return date;
    case ReportPeriodKind::week:
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so Sunday 2026-03-29 goes back six
        // days to Monday 2026-03-23.
        return date.addDays(1 - date.dayOfWeek());
    case ReportPeriodKind::month:
        return QDate(date.year(), date.month(), 1);
    case ReportPeriodKind::year:
        return QDate(date.year(), 1, 1);
    }
    return date;
}

// The first day of the period after the one that begins at begin.
QDate nextbegin(ReportPeriodKind kind, const QDate &begin)
{
    switch (kind) {
    case ReportPeriodKind::day:
        return begin.addDays(1);
    case ReportPeriodKind::week:
        return begin.addDays(7);
    case ReportPeriodKind::month:
        return begin.addMonths(1);
    case ReportPeriodKind::year:
        return begin.addYears(1);
    }
    return begin.addDays(1);
}

QString periodlabel(ReportPeriodKind kind, const QDate &begin)
{
    switch (kind) {
    case ReportPeriodKind::day:
        return begin.toString(Qt::ISODate);
    case ReportPeriodKind::week: {
        int weekyear = 0;
        // An ISO week can belong to another year than its Monday: the week that begins on
        // 2025-12-29 is 2026-W01, so the year must come from weekNumber() and not from begin.
        const int week = begin.weekNumber(&weekyear);
        return QStringLiteral("%1-W%2").arg(weekyear, 4, 10, QLatin1Char('0')).arg(week, 2, 10, QLatin1Char('0'));
    }
    case ReportPeriodKind::month:
        return begin.toString(QStringLiteral("yyyy-MM"));
    case ReportPeriodKind::year:
        return QString::number(begin.year());
    }
    return QString();
}

ReportPeriod makeperiod(ReportPeriodKind kind, const QDate &begin, const QDate &first, const QDate &last,
                        const QTimeZone &zone)
{
    // The end is the midnight that starts the day after last, so consecutive periods meet without
    // gap or overlap and a day of a clock change gets its real length.
    return {periodlabel(kind, begin), first, last, localmidnight(first, zone), localmidnight(last.addDays(1), zone)};
}

} // namespace

std::optional<ReportPeriodKind> reportperiodkind(const QString &name)
{
    if (name == QLatin1String("day"))
        return ReportPeriodKind::day;
    if (name == QLatin1String("week"))
        return ReportPeriodKind::week;
    if (name == QLatin1String("month"))
        return ReportPeriodKind::month;
    if (name == QLatin1String("year"))
        return ReportPeriodKind::year;
    return std::nullopt;
}

std::int64_t localmidnight(const QDate &date, const QTimeZone &zone)
{
    // Midnight exists on every day in the zones of the EU rule: the clocks
    // change at 01:00 UTC, never at local midnight. Where a zone jumps over
    // midnight, the day begins with the jump.
    const QDateTime midnight(date, QTime(0, 0), zone);
    if (midnight.isValid())
        return midnight.toSecsSinceEpoch();
    return QDateTime(date, QTime(1, 0), zone).toSecsSinceEpoch();
}

ReportPeriod reportperiodof(ReportPeriodKind kind, const QDate &date, const QTimeZone &zone)
{
    const QDate begin = periodbegin(kind, date);
    return makeperiod(kind, begin, begin, nextbegin(kind, begin).addDays(-1), zone);
}

std::vector<ReportPeriod> reportperiods(ReportPeriodKind kind, const QDate &first, const QDate &last,
                                        const QTimeZone &zone)
{
    std::vector<ReportPeriod> periods;
    if (!first.isValid() || !last.isValid() || last < first)
        return periods;
    // Starts at the whole period around first, which may begin before it; the cuts below bring it
    // back into the range.
    for (QDate begin = periodbegin(kind, first); begin <= last && periods.size() < static_cast<std::size_t>(maximumreportperiods);
         begin = nextbegin(kind, begin)) {
        // For weeks from 2026-03-25 to 2026-04-01 this gives 03-25 to 03-29, still labelled
        // 2026-W13, and then 03-30 to 04-01.
        const QDate cutfirst = std::max(begin, first);
        const QDate cutlast = std::min(nextbegin(kind, begin).addDays(-1), last);
        periods.push_back(makeperiod(kind, begin, cutfirst, cutlast, zone));
    }
    return periods;
}
