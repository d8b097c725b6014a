#pragma once

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <optional>

struct MeterClock;

// The time zone a meter keeps its clock in, Europe/Amsterdam unless told
// otherwise: the offset from UTC of a time the meter sends.
//
// Most meters live in zones that change their clocks by the EU rules: at
// 01:00 UTC on the last Sundays of March and October, with a fixed standard
// offset (Amsterdam, Brussels and Vienna +01:00, Vilnius and Helsinki
// +02:00, Lisbon and Dublin +00:00). A zone whose every change up to 2099
// is such a change is read by that rule, from the date alone, from the
// first year on that it holds for (2001, or 2003 in Lithuania); any other
// zone, and earlier years, through QTimeZone. Both read a time the same way:
//   - a local time that occurs once has the offset the zone has then;
//   - of a time that occurs twice (the hour the clocks go back), the first,
//     in daylight saving time, unless the meter's letter is "W";
//   - a time the clocks skip (the hour they go forward) is read with the
//     offset before the jump, as the clock would show it had it not jumped.
//
// Contract: pure and cheap to copy; safe to share between threads.
class MeterZone {
public:
    // Europe/Amsterdam (cheap: a copy of one made once).
    MeterZone();
    // zone, which must be valid.
    explicit MeterZone(const QTimeZone &zone);

    // The zone of an IANA name ("Europe/Vilnius"); nothing when the system
    // knows no such zone.
    static std::optional<MeterZone> named(const QString &name);

    // The IANA name, "Europe/Amsterdam".
    QString name() const { return QString::fromLatin1(zone.id()); }
    const QTimeZone &timezone() const { return zone; }

    // Whether the zone is read by the EU rule (see above), and from which
    // year on.
    bool followseurule() const { return ruleyear != 0; }
    int euruleyear() const { return ruleyear; }
    // The standard (winter) offset, when followseurule().
    int standardoffset() const { return standard; }

    // The offset from UTC, in seconds, of clock, a real local date and time
    // of 2001 to 2099 (see isrealclock), read with season, the letter sent
    // ('S', 'W', or 0 for none), as above.
    int offset(const MeterClock &clock, char season) const;

    bool operator==(const MeterZone &other) const { return zone == other.zone; }
    bool operator!=(const MeterZone &other) const { return !(*this == other); }

    // The days of the month of the last Sundays of March and October of a
    // year, which the EU rule needs for every time of those months; an
    // owner that reads many times keeps the last year's (see
    // MeterTimeReader).
    struct ChangeDays {
        int year = 0;  // 0: none yet
        int march = 0;
        int october = 0;
    };
    // The same offset, with days kept (and updated) by the caller.
    int offset(const MeterClock &clock, char season, ChangeDays &days) const;

private:
    static const MeterZone &amsterdam();
    int ruleoffset(const MeterClock &clock, char season, ChangeDays &days) const;
    int zoneoffset(const MeterClock &clock, char season) const;

    QTimeZone zone;
    int ruleyear = 0;  // 0: none
    int standard = 0;
};
