/*
 * Turns a stream of meter telegrams into live demand, peak and cost figures. Each call to take()
 * works from the state the previous call left. It closes the quarter that was being filled and
 * rolls the month, then opens the new quarter, adds the step since the last reading to today's
 * cost, and stores this reading for the next call. Days and prices go through two small caches, so
 * a zone conversion or tariff lookup is repeated only when the day, quarter or register changes.
 */
#include "costs/livetracker.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr std::int64_t quarter = 900;

std::optional<double> importof(const LiveReading &reading)
{
    // A total wins over the registers; without either the result is empty, not zero.
    if (reading.importtotal)
        return reading.importtotal;
    std::optional<double> sum;
    for (const auto &each : reading.import)
        if (each)
            sum = sum.value_or(0) + *each;
    return sum;
}

}  // namespace

// The tariff is kept as a pointer, so it must outlive the tracker or be replaced through
// usetariff().
LiveTracker::LiveTracker(const Tariff *tariff, const QTimeZone &zone, std::optional<double> warningkw)
    : m_tariff(tariff), m_zone(zone), m_warningkw(warningkw)
{
}

const LiveTracker::LocalDay &LiveTracker::dayof(std::int64_t utc)
{
    if (utc >= m_localday.start && utc < m_localday.end)
        return m_localday;
    const QDate date = QDateTime::fromSecsSinceEpoch(utc, m_zone).date();
    m_localday.julian = date.toJulianDay();
    m_localday.month = date.year() * 12 + date.month() - 1;
    m_localday.start = QDateTime(date, QTime(0, 0), m_zone).toSecsSinceEpoch();
    // Taken from the next date's midnight, not start + 86400, since a day on which the clocks
    // change lasts 23 or 25 hours.
    m_localday.end = QDateTime(date.addDays(1), QTime(0, 0), m_zone).toSecsSinceEpoch();
    // A midnight the clocks skip, or an odd zone: this moment's day alone.
    if (utc < m_localday.start || utc >= m_localday.end) {
        m_localday.start = utc;
        m_localday.end = utc + 1;
    }
    return m_localday;
}

std::optional<double> LiveTracker::priceof(std::int64_t utc, int registerindex)
{
    // Division truncates toward zero, so times before 1970 need a step down: -1 gives 0, then
    // -900.
    std::int64_t start = utc / quarter * quarter;
    if (utc < 0 && utc % quarter)
        start -= quarter;
    if (start != m_pricequarter) {
        m_pricequarter = start;
        m_prices.fill(std::nullopt);
    }
    // An empty outer optional means not looked up yet, an empty inner one that the tariff has no
    // price; index 0 is all registers together. Callers check m_tariff first.
    std::optional<std::optional<double>> &cached = m_prices[std::size_t(registerindex + 1)];
    if (!cached)
        cached = m_tariff->import.priceat(utc, QDateTime::fromSecsSinceEpoch(utc, m_zone), registerindex);
    return *cached;
}

LiveFields LiveTracker::take(const LiveReading &reading)
{
    LiveFields fields;
    const LocalDay today = dayof(reading.time);
    const int month = today.month;
    const std::optional<double> import = importof(reading);
    std::int64_t start = reading.time / quarter * quarter;
    if (reading.time < 0 && reading.time % quarter)
        start -= quarter;

    // A reading right on a quarter's start ends the quarter before it too.
    const bool onboundary = reading.time == start && import;
    // Close the quarter being filled when this reading lies past it.
    if (m_quarter && start != m_quarter && m_lastimport) {
        const bool adjoining = onboundary && start == m_quarter + quarter;
        // Without a reading right on the boundary, the last one before it closes the quarter;
        // 100.0 kWh at the start and 100.5 at the close give 2 kW.
        const double demand = ((adjoining ? *import : *m_lastimport) - m_quarterbase) * 4;
        // A quarter counts for the month it began in, so the one from 23:45 on the last day never
        // becomes the new month's peak.
        const QDate closed = QDateTime::fromSecsSinceEpoch(m_quarter, m_zone).date();
        const int closedmonth = closed.year() * 12 + closed.month() - 1;
        if (closedmonth != m_month) {
            m_month = closedmonth;
            m_peak.reset();
        }
        // A clock that went back or a register that fell sets no peak.
        if (start > m_quarter && demand >= 0)
            m_peak = std::max(m_peak.value_or(0), demand);
    }
    if (month != m_month) {
        m_month = month;
        m_peak.reset();
    }
    if (start != m_quarter) {
        const bool continues = m_lastimport && import && reading.time > m_lasttime && reading.time - m_lasttime < quarter
                               && m_lasttime >= start - quarter;
        m_quarter = start;
        m_quarterbase = onboundary ? *import : continues ? *m_lastimport : import.value_or(0);
    }

    // Today's cost, step by step at each step's price.
    const qint64 day = today.julian;
    if (day != m_day) {
        m_day = day;
        m_cost.reset();
        m_costbroken = false;
    }
    const bool sameday = m_lasttime && m_lasttime >= today.start && m_lasttime < today.end;
    if (m_tariff && m_tariff->import.given && sameday && reading.time > m_lasttime && !m_costbroken) {
        std::optional<double> step;
        bool priced = true;
        if (m_tariff->import.perregister()) {
            for (std::size_t index = 0; index < 4; ++index) {
                if (!reading.import[index] || !m_lastregisters[index])
                    continue;
                const double used = std::max(0.0, *reading.import[index] - *m_lastregisters[index]);
                // The step is priced in the quarter where it began. Asking for that before the
                // price now lets the cache still hold the older quarter.
                const std::optional<double> price = priceof(m_lasttime, int(index));
                // A register without a price spoils the day only if it was used.
                if (!price && used > 0)
                    priced = false;
                else if (price)
                    step = step.value_or(0) + used * *price;
            }
        } else if (import && m_lastimport) {
            const std::optional<double> price = priceof(m_lasttime, -1);
            if (price)
                step = std::max(0.0, *import - *m_lastimport) * *price;
            else
                priced = false;
        }
        if (!priced) {
            m_costbroken = true;
            m_cost.reset();
        } else {
            m_cost = m_cost.value_or(0) + step.value_or(0);
        }
    } else if (m_tariff && m_tariff->import.given && !m_costbroken && !m_cost) {
        // The day's first reading shows a cost of zero instead of none.
        m_cost = 0.0;
    }
    if (!m_costbroken)
        fields.costtoday = m_cost;
    if (m_tariff && m_tariff->import.given) {
        const int registerindex = reading.tariff >= 1 && reading.tariff <= 4 ? reading.tariff - 1 : -1;
        fields.pricenow = priceof(reading.time, m_tariff->import.perregister() ? registerindex : -1);
    }

    // Stored only now, because the steps above compare against the previous reading.
    m_lastimport = import;
    m_lastregisters = reading.import;
    m_lasttime = reading.time;

    fields.monthpeak = reading.meterpeak ? reading.meterpeak : m_peak;
    if (!import)
        return fields;
    const double sofar = std::max(0.0, *import - m_quarterbase);
    const double hoursleft = double(m_quarter + quarter - reading.time) / 3600.0;
    fields.quarterdemand = sofar * 4;
    // Without the power now, where the quarter is heading is not known.
    if (!reading.power)
        return fields;
    const double power = std::max(0.0, *reading.power);
    // With 0.5 kWh after 5 minutes and 3 kW now, 4 * (0.5 + 3 / 6) = 4 kW.
    fields.projected = 4 * (sofar + power * hoursleft);
    const double floor = m_tariff ? m_tariff->capacity.floor : CapacityRule().floor;
    const double limit = m_warningkw ? *m_warningkw : std::max(fields.monthpeak.value_or(0), floor);
    fields.warning = *fields.projected > limit;
    // In that example a limit of 5 kW leaves (1.25 - 0.5) * 6 - 3 = 1.5 kW.
    if (hoursleft > 0)
        fields.headroom = (limit / 4 - sofar) / hoursleft - power;
    return fields;
}
