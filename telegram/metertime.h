#pragma once

#include "telegram/meterzone.h"
#include "telegram/textcache.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <string_view>

// A timestamp as a meter sends it: YYMMDDhhmmss in the meter's local time,
// then "S" (summer time) or "W" (winter time). DSMR 2.2 and 3.0 send the
// twelve digits without a letter. The meter's time zone is a setting
// (MeterZone: Central European time, Europe/Amsterdam, unless told
// otherwise), and the letter is not always right (Belgian histories mark
// winter dates "S"): the offset is that of the zone's calendar, and the
// letter only tells which of the two hours it is when the clocks go back.
struct MeterTime {
    QString raw;             // the text as sent; kept whatever it holds
    bool valid = false;      // a real moment: false when absent, all zeros, a placeholder or impossible
    QDate date;              // the local date and time, when valid
    QTime time;
    int offsetseconds = 0;   // local time minus UTC, when valid
};

// Reads text, the inner text of a group, as a timestamp. It is valid when it
// is twelve digits naming a real date of 2001 to 2099 and a real time,
// followed by "S" or "W" (either case) or by nothing; the placeholders of
// year 2000 (000101000000W and the like) and of 1 January 1970 (700101010000W)
// are not. raw keeps text in every case, bytes that are not UTF-8 replaced.
// The offset is that of zone (see MeterZone): in Europe/Amsterdam winter
// time's up to 02:00 on the last Sunday of March and from 03:00 on the last
// Sunday of October, summer time's between; the hour from 02:00 that
// October Sunday is in summer time unless the letter is "W", and the hour
// from 02:00 that March Sunday, which the clock skips, is read in winter
// time. Keeps nothing from call to call; a decoder reads its times with a
// MeterTimeReader.
MeterTime readmetertime(std::string_view text, const MeterZone &zone = MeterZone());

// Reads a meter's times as readmetertime does, in its zone, keeping what
// comes again from time to time: the texts of the last few times (a meter
// sends the same capture times in telegram after telegram) and the days
// its zone changes its clocks in the last year read. One reader for one
// meter or decoder; not for sharing between threads.
class MeterTimeReader {
public:
    explicit MeterTimeReader(const MeterZone &zone = MeterZone());

    MeterTime read(std::string_view text);
    const MeterZone &zone() const { return meterzone; }

private:
    MeterZone meterzone;
    MeterZone::ChangeDays days;
    TextCache raws;
};

// The moment with its offset; a null QDateTime when time is not valid.
QDateTime todatetime(const MeterTime &time);

// ISO 8601 with offset, "2024-03-15T14:30:12+01:00"; a null QString when
// time is not valid.
QString isotext(const MeterTime &time);

// The reader of meter times, in pieces that the window's "DD-MM-YYYY
// hh:mm:ss" text and the bridge's telegram writer share with readmetertime.

// The fields of the digits YYMMDDhhmmss of a meter time.
struct MeterClock {
    int year = 0;  // 2000 to 2099
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Reads digits, eleven or twelve ASCII digits YYMMDDhhmmss (of eleven, the
// last one is the seconds), into clock without checking the values; false,
// clock unchanged, for anything else.
bool readmeterclock(std::string_view digits, MeterClock &clock);

// Whether clock names a real date and a real time of day.
bool isrealclock(const MeterClock &clock);

// clock as "DD-MM-YYYY hh:mm:ss", each field with two digits (the year four).
QString daymonthyeartext(const MeterClock &clock);

// time as a meter writes it, YYMMDDhhmmss in time's own zone, then "S" or
// "W" (whether that is daylight saving time) when withseason.
QByteArray metertimetext(const QDateTime &time, bool withseason);
