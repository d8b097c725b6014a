#include "telegram/meterzone.h"

#include "telegram/metertime.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace {

constexpr int hourseconds = 3600;
constexpr int firstyear = 2001;
constexpr int lastyear = 2099;

// The last Sunday of month in year.
QDate lastsunday(int year, int month)
{
    const QDate last(year, month, QDate(year, month, 1).daysInMonth());
    return last.addDays(-(last.dayOfWeek() % 7));
}

QDateTime utcat(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// The moment of the EU's change in month (3 or 10) of year: 01:00 UTC on
// its last Sunday.
QDateTime euchange(int year, int month)
{
    return QDateTime(lastsunday(year, month), QTime(1, 0), Qt::UTC);
}

// The first change of zone's offset after after. Qt 5 finds none from the
// last change of the system's table of dates (2037), and the right one from
// a second later.
QTimeZone::OffsetData nextchange(const QTimeZone &zone, const QDateTime &after)
{
    QTimeZone::OffsetData next = zone.nextTransition(after);
    if (!next.atUtc.isValid())
        next = zone.nextTransition(after.addSecs(1));
    return next;
}

// The first year from which zone's every change of offset up to 2099 is
// one of the EU's, to standard + 1 h in March and back to standard in
// October, with standard its offset at the start of 2099 (a whole number
// of hours that keeps the change on the Sunday); 0 when there is none.
// (Lithuania, for one, kept no summer time in 2001 and 2002.)
int firstruleyear(const QTimeZone &zone, int &standard)
{
    standard = zone.offsetFromUtc(QDateTime(QDate(lastyear, 1, 1), QTime(0, 0), Qt::UTC));
    if (standard % hourseconds != 0 || standard < -hourseconds || standard > 3 * hourseconds)
        return 0;
    // Each year's changes, in order.
    std::vector<std::vector<QTimeZone::OffsetData>> changes(lastyear - firstyear + 1);
    const QDateTime from(QDate(firstyear, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(lastyear, 12, 31), QTime(23, 59, 59), Qt::UTC);
    int offset = zone.offsetFromUtc(from);
    for (QTimeZone::OffsetData change = nextchange(zone, from); change.atUtc.isValid() && change.atUtc <= to;
         change = nextchange(zone, change.atUtc)) {
        if (change.offsetFromUtc == offset)
            continue;  // a change of name or of daylight saving alone
        offset = change.offsetFromUtc;
        changes[static_cast<std::size_t>(change.atUtc.date().year() - firstyear)].push_back(change);
    }
    int ruleyear = 0;
    for (int year = lastyear; year >= firstyear; --year) {
        const std::vector<QTimeZone::OffsetData> &ofyear = changes[static_cast<std::size_t>(year - firstyear)];
        const bool fits = ofyear.size() == 2 && ofyear[0].atUtc == euchange(year, 3)
                          && ofyear[0].offsetFromUtc == standard + hourseconds && ofyear[1].atUtc == euchange(year, 10)
                          && ofyear[1].offsetFromUtc == standard
                          && zone.offsetFromUtc(QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC)) == standard;
        if (!fits)
            break;
        ruleyear = year;
    }
    return ruleyear;
}

// Seconds since 1970 of clock read as if it were UTC.
qint64 asutc(const MeterClock &clock)
{
    return (QDate(clock.year, clock.month, clock.day).toJulianDay() - 2440588) * 86400
           + clock.hour * 3600 + clock.minute * 60 + clock.second;
}

}  // namespace

MeterZone::MeterZone() : MeterZone(amsterdam())
{
}

const MeterZone &MeterZone::amsterdam()
{
    // Made once: checking a zone against the EU rule reads its changes of a
    // century.
    static const MeterZone zone(QTimeZone(QByteArrayLiteral("Europe/Amsterdam")));
    return zone;
}

MeterZone::MeterZone(const QTimeZone &timezone) : zone(timezone)
{
    ruleyear = firstruleyear(zone, standard);
}

std::optional<MeterZone> MeterZone::named(const QString &name)
{
    const QByteArray id = name.toLatin1();
    if (name.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id))
        return std::nullopt;
    const QTimeZone zone(id);
    if (!zone.isValid())
        return std::nullopt;
    return MeterZone(zone);
}

int MeterZone::offset(const MeterClock &clock, char season) const
{
    ChangeDays days;
    return offset(clock, season, days);
}

int MeterZone::offset(const MeterClock &clock, char season, ChangeDays &days) const
{
    const bool byrule = ruleyear != 0 && clock.year >= ruleyear;
    return byrule ? ruleoffset(clock, season, days) : zoneoffset(clock, season);
}

int MeterZone::ruleoffset(const MeterClock &clock, char season, ChangeDays &days) const
{
    const int summer = standard + hourseconds;
    const int month = clock.month;
    if (month > 3 && month < 10)
        return summer;
    if (month < 3 || month > 10)
        return standard;
    // QDate's conversions to and from Julian days, made for every time,
    // took a tenth of a full decode of a telegram with two March times:
    // the days are worked out once a year.
    if (days.year != clock.year) {
        days.march = lastsunday(clock.year, 3).day();
        days.october = lastsunday(clock.year, 10).day();
        days.year = clock.year;
    }
    const int change = month == 3 ? days.march : days.october;
    // The change comes at 01:00 UTC, at this hour of standard time.
    const int hour = 1 + standard / hourseconds;
    if (month == 3) {
        if (clock.day != change)
            return clock.day < change ? standard : summer;
        return clock.hour < hour + 1 ? standard : summer;  // the hour skipped is read in standard time
    }
    if (clock.day != change)
        return clock.day < change ? summer : standard;
    if (clock.hour < hour)
        return summer;
    if (clock.hour == hour)
        return season == 'W' ? standard : summer;  // the hour that comes twice
    return standard;
}

int MeterZone::zoneoffset(const MeterClock &clock, char season) const
{
    const qint64 local = asutc(clock);
    const int before = zone.offsetFromUtc(utcat(local - 86400));
    const int after = zone.offsetFromUtc(utcat(local + 86400));
    const bool isbefore = zone.offsetFromUtc(utcat(local - before)) == before;
    const bool isafter = zone.offsetFromUtc(utcat(local - after)) == after;
    if (isbefore && isafter && before != after) {
        // A time that comes twice: the first unless the letter tells.
        const int first = std::max(before, after);
        const int second = std::min(before, after);
        if (season == 'W' || season == 'S') {
            const bool firstdaylight = zone.isDaylightTime(utcat(local - first));
            const bool seconddaylight = zone.isDaylightTime(utcat(local - second));
            if (firstdaylight != seconddaylight)
                return (season == 'S') == firstdaylight ? first : second;
        }
        return first;
    }
    if (isbefore)
        return before;
    if (isafter)
        return after;
    return before;  // skipped: as the clock would show it had it not jumped
}
