#include "telegram/metertime.h"

#include "telegram/asciidigits.h"
#include "telegram/textcache.h"
#include "telegram/utf8.h"

namespace {

constexpr int summeroffset = 2 * 3600;
constexpr int winteroffset = 3600;

// The last Sunday of month in year.
QDate lastsunday(int year, int month)
{
    const QDate last(year, month, QDate(year, month, 1).daysInMonth());
    return last.addDays(-(last.dayOfWeek() % 7));
}

// The day of the month of the last Sunday of month, March or October, in
// year. Each thread keeps the two days of the last year asked for: QDate's
// conversions to and from Julian days, made for every time, took a tenth
// of the time of a full decode of the benchmark's telegram, with its two
// March times (perf), and 2.2 thousand of its 35.2 thousand instructions
// (callgrind).
int lastsundayday(int year, int month)
{
    struct ChangeDays {
        int year = 0;
        int march = 0;
        int october = 0;
    };
    thread_local ChangeDays kept;
    if (kept.year != year) {
        kept.march = lastsunday(year, 3).day();
        kept.october = lastsunday(year, 10).day();
        kept.year = year;
    }
    return month == 3 ? kept.march : kept.october;
}

// Which offset the local time of a meter in Central European time has by the
// EU rules: summer time from 02:00 on the last Sunday of March (the clock
// jumps to 03:00) to 03:00 on the last Sunday of October (it goes back to
// 02:00).
enum class LocalSeason {
    winter,
    summer,
    skipped,   // 02:00 to 03:00 on the last Sunday of March: no such local time
    repeated,  // 02:00 to 03:00 on the last Sunday of October: occurs twice
};

LocalSeason localseason(const MeterClock &clock)
{
    const int month = clock.month;
    if (month > 3 && month < 10)
        return LocalSeason::summer;
    if (month < 3 || month > 10)
        return LocalSeason::winter;
    const int change = lastsundayday(clock.year, month);
    const int hour = clock.hour;
    if (month == 3) {
        if (clock.day != change)
            return clock.day < change ? LocalSeason::winter : LocalSeason::summer;
        return hour < 2 ? LocalSeason::winter : hour < 3 ? LocalSeason::skipped : LocalSeason::summer;
    }
    if (clock.day != change)
        return clock.day < change ? LocalSeason::summer : LocalSeason::winter;
    return hour < 2 ? LocalSeason::summer : hour < 3 ? LocalSeason::repeated : LocalSeason::winter;
}

// The offset of a local date and time, season the letter sent ('S', 'W', or
// 0 for none). The calendar decides; the letter only tells which of the two
// autumn hours it is (without one, the first, in summer time). An hour that
// the spring jump skips is read in winter time, as the clock would show it
// had it not jumped.
int localoffset(const MeterClock &clock, char season)
{
    switch (localseason(clock)) {
    case LocalSeason::summer:
        return summeroffset;
    case LocalSeason::repeated:
        return season == 'W' ? winteroffset : summeroffset;
    case LocalSeason::winter:
    case LocalSeason::skipped:
        break;
    }
    return winteroffset;
}

// Dates meters send when they know none: every date in 2000 (the meter's
// zero) and the first day of 1970 (zero seconds since 1970, as local time).
bool isplaceholder(const MeterClock &clock)
{
    return clock.year == 2000 || (clock.year == 2070 && clock.month == 1 && clock.day == 1);
}

// The two digits of number, 0 to 99, at text.
void writetwodigits(int number, char *text)
{
    text[0] = static_cast<char>('0' + number / 10);
    text[1] = static_cast<char>('0' + number % 10);
}

// text as a QString: what nearly every meter sends is ASCII, which takes
// the shorter way.
QString rawtext(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return utf8text(text);
    }
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

}  // namespace

MeterTime readmetertime(std::string_view text)
{
    MeterTime result;
    thread_local TextCache raws(rawtext);
    result.raw = raws.text(text);
    MeterClock clock;
    if ((text.size() != 12 && text.size() != 13) || !readmeterclock(text.substr(0, 12), clock))
        return result;
    char season = 0;
    if (text.size() == 13) {
        season = static_cast<char>(text[12] & ~0x20);  // upper case
        if (season != 'S' && season != 'W')
            return result;
    }
    if (isplaceholder(clock) || !isrealclock(clock))
        return result;
    result.valid = true;
    result.date = QDate(clock.year, clock.month, clock.day);
    result.time = QTime(clock.hour, clock.minute, clock.second);
    result.offsetseconds = localoffset(clock, season);
    return result;
}

QDateTime todatetime(const MeterTime &time)
{
    if (!time.valid)
        return QDateTime();
    return QDateTime(time.date, time.time, Qt::OffsetFromUTC, time.offsetseconds);
}

QString isotext(const MeterTime &time)
{
    if (!time.valid)
        return QString();
    return todatetime(time).toString(Qt::ISODate);
}

bool readmeterclock(std::string_view digits, MeterClock &clock)
{
    if (digits.size() != 11 && digits.size() != 12)
        return false;
    for (const char c : digits) {
        if (!isasciidigit(c))
            return false;
    }
    clock.year = 2000 + twodigitvalue(digits, 0);
    clock.month = twodigitvalue(digits, 2);
    clock.day = twodigitvalue(digits, 4);
    clock.hour = twodigitvalue(digits, 6);
    clock.minute = twodigitvalue(digits, 8);
    clock.second = digits.size() == 12 ? twodigitvalue(digits, 10) : digits[10] - '0';
    return true;
}

bool isrealclock(const MeterClock &clock)
{
    return QDate::isValid(clock.year, clock.month, clock.day)
           && QTime::isValid(clock.hour, clock.minute, clock.second);
}

QString daymonthyeartext(const MeterClock &clock)
{
    char text[19] = {'\0', '\0', '-', '\0', '\0', '-', '\0', '\0', '\0', '\0', ' ',
                     '\0', '\0', ':', '\0', '\0', ':', '\0', '\0'};
    writetwodigits(clock.day, text);
    writetwodigits(clock.month, text + 3);
    writetwodigits(clock.year / 100, text + 6);
    writetwodigits(clock.year % 100, text + 8);
    writetwodigits(clock.hour, text + 11);
    writetwodigits(clock.minute, text + 14);
    writetwodigits(clock.second, text + 17);
    return QString::fromLatin1(text, sizeof text);
}

QByteArray metertimetext(const QDateTime &time, bool withseason)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    const int fields[6] = {date.year() % 100, date.month(), date.day(), clock.hour(), clock.minute(), clock.second()};
    QByteArray text(12, '0');
    for (int field = 0; field < 6; ++field)
        writetwodigits(fields[field], text.data() + 2 * field);
    if (withseason)
        text += time.isDaylightTime() ? 'S' : 'W';
    return text;
}
