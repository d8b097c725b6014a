#include "telegram/metertime.h"

#include "telegram/utf8.h"

#include <QTimeZone>

namespace {

constexpr int summeroffset = 2 * 3600;
constexpr int winteroffset = 3600;

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

int twodigits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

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
bool isplaceholder(int year2, int month, int day)
{
    return year2 == 0 || (year2 == 70 && month == 1 && day == 1);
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
    if (text.size() != 12 && text.size() != 13)
        return result;
    for (std::size_t at = 0; at < 12; ++at) {
        if (!isdigit(text[at]))
            return result;
    }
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
    const int year2 = twodigits(text, 0);
    const int month = twodigits(text, 2);
    const int day = twodigits(text, 4);
    if (isplaceholder(year2, month, day))
        return result;
    const QDate date(2000 + year2, month, day);
    const QTime time(twodigits(text, 6), twodigits(text, 8), twodigits(text, 10));
    if (!date.isValid() || !time.isValid())
        return result;
    result.valid = true;
    result.date = date;
    result.time = time;
    result.offsetseconds = offset != 0 ? offset : dutchoffset(date, time);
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
