/*
 * Converts between the digits of a meter's timestamps and dates, times and texts. Both ways of
 * reading a timestamp go through readtime, which splits the digits into a MeterClock, rejects
 * placeholders and impossible values, and then asks the zone for the offset. They differ in what
 * they keep: readmetertime starts afresh on each call, while MeterTimeReader holds its raw texts
 * and the zone's change days between calls.
 */
#include "telegram/metertime.h"

#include "telegram/asciidigits.h"
#include "telegram/utf8.h"

namespace {

// Dates meters send when they know none: every date in 2000 (the meter's
// zero) and the first day of 1970 (zero seconds since 1970, as local time).
bool isplaceholder(const MeterClock &clock)
{
    // Two-digit years are read as 20YY, so 1970 arrives as 2070: "700101010000W" is a placeholder,
    // but "700102010000W" is a time in 2070.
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

// Reads text as readmetertime does, its raw text made by raw.
template <typename Raw>
MeterTime readtime(std::string_view text, const MeterZone &zone, MeterZone::ChangeDays &days, Raw raw)
{
    MeterTime result;
    // Set before any check, so that a rejected timestamp still carries what was sent.
    result.raw = raw(text);
    MeterClock clock;
    if ((text.size() != 12 && text.size() != 13) || !readmeterclock(text.substr(0, 12), clock))
        return result;
    char season = 0;
    if (text.size() == 13) {
        // Clearing bit 0x20 turns 's' (0x73) into 'S' (0x53); no other characters than the two
        // cases of S and W pass the test below.
        season = static_cast<char>(text[12] & ~0x20);  // upper case
        if (season != 'S' && season != 'W')
            return result;
    }
    // The zone works out its offset from the calendar date, so only a real date may get past here.
    if (isplaceholder(clock) || !isrealclock(clock))
        return result;
    result.valid = true;
    result.date = QDate(clock.year, clock.month, clock.day);
    result.time = QTime(clock.hour, clock.minute, clock.second);
    // season stays 0 when twelve digits came without a letter.
    result.offsetseconds = zone.offset(clock, season, days);
    return result;
}

}  // namespace

MeterTime readmetertime(std::string_view text, const MeterZone &zone)
{
    MeterZone::ChangeDays days;
    return readtime(text, zone, days, rawtext);
}

MeterTimeReader::MeterTimeReader(const MeterZone &zone) : meterzone(zone), raws(rawtext)
{
}

MeterTime MeterTimeReader::read(std::string_view text)
{
    // days outlives the call, so the zone need not work out its change days again while the year
    // stays the same.
    return readtime(text, meterzone, days, [this](std::string_view bytes) { return raws.text(bytes); });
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
    // With eleven digits the seconds are the single last one: "24031514305" ends in second 5.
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
    // Exactly 19 characters with no terminator, hence the explicit length below; the calls that
    // follow overwrite every '\0', and the separators stay.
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
    // The order is that of YYMMDDhhmmss, as field n is written at offset 2 * n; the century is
    // dropped, 2024 giving "24".
    const int fields[6] = {date.year() % 100, date.month(), date.day(), clock.hour(), clock.minute(), clock.second()};
    QByteArray text(12, '0');
    for (int field = 0; field < 6; ++field)
        writetwodigits(fields[field], text.data() + 2 * field);
    if (withseason)
        text += time.isDaylightTime() ? 'S' : 'W';
    return text;
}
