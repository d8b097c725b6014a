/*
 * Maps real milliseconds to the time a meter shows, in the Amsterdam zone: the real time itself,
 * or, with a chosen start, one that runs from there at a multiple of real speed.
 */
#include "tools/p1bridge/simulatedclock.h"

#include <QTimeZone>

#include <cmath>

namespace {

QTimeZone meterzone()
{
    return QTimeZone(QByteArrayLiteral("Europe/Amsterdam"));
}

} // namespace

// An invalid start means the real starting time, so a speed can be chosen alone.
SimulatedClock::SimulatedClock(const QDateTime &start, double speed_, qint64 realstartms_)
    : chosen(true), startms(start.isValid() ? start.toMSecsSinceEpoch() : realstartms_), speed(speed_),
      realstartms(realstartms_)
{
}

QDateTime SimulatedClock::at(qint64 realms) const
{
    if (!chosen)
        return QDateTime::fromMSecsSinceEpoch(realms, meterzone());
    // Times before the start count as the start. At speed 60, 1500 real milliseconds move the
    // clock on by 90000, a minute and a half.
    const double elapsed = static_cast<double>(std::max<qint64>(0, realms - realstartms)) * speed;
    return QDateTime::fromMSecsSinceEpoch(startms + static_cast<qint64>(std::llround(elapsed)), meterzone());
}

bool readsimulatedstart(const QString &text, QDateTime &start)
{
    // Sixteen characters hold no seconds, nineteen do; other lengths are refused below.
    const QString format = text.size() == 16 ? QStringLiteral("yyyy-MM-ddTHH:mm") : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    const QDateTime local = QDateTime::fromString(text, format);
    if (!local.isValid() || (text.size() != 16 && text.size() != 19))
        return false;
    // Takes the typed date and time as the meter's local time, without converting from the
    // computer's zone.
    start = QDateTime(local.date(), local.time(), meterzone());
    // A time the clocks skip in spring comes back moved on by an hour.
    return start.isValid() && start.time() == local.time();
}
