#include "telegram/metertime.h"

#include "telegram/asciidigits.h"
#include "telegram/utf8.h"

#include <QTimeZone>

namespace {

constexpr int summeroffset = 2 * 3600;
constexpr int winteroffset = 3600;

// Dutch time's offset for a local date and time without a season letter,
// as the system's time zone data gives it; winter time (the zone's standard
// offset) on a system without that data.
int dutchoffset(const QDate &date, const QTime &time)
{
    static const QTimeZone dutch(QByteArrayLiteral("Europe/Amsterdam"));
    if (!dutch.isValid())
        return winteroffset;
    return QDateTime(date, time, dutch).offsetFromUtc();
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
    result.raw = rawtext(text);
    MeterClock clock;
    if ((text.size() != 12 && text.size() != 13) || !readmeterclock(text.substr(0, 12), clock))
        return result;
    int offset = 0;
    if (text.size() == 13) {
        const char season = text[12];
        if (season == 'S' || season == 's')
            offset = summeroffset;
        else if (season == 'W' || season == 'w')
            offset = winteroffset;
        else
            return result;
    }
    if (isplaceholder(clock) || !isrealclock(clock))
        return result;
    result.valid = true;
    result.date = QDate(clock.year, clock.month, clock.day);
    result.time = QTime(clock.hour, clock.minute, clock.second);
    result.offsetseconds = offset != 0 ? offset : dutchoffset(result.date, result.time);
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
