#pragma once

#include "costs/tariff.h"

#include <QTimeZone>

#include <array>
#include <cstdint>
#include <optional>

// The live figures of one meter while it is read: this quarter hour's
// demand so far and where it is heading, the month's peak and how much
// more the quarter may draw, the price now and what today cost so far.
//
// Contract: pure; one tracker per meter, fed each telegram's meter time and
// registers in order (a telegram whose time goes back is taken as it comes:
// its quarter starts anew). Quarters and days follow the meter's own time in
// zone, as the store does.
//
//   quarter_demand_kw    4 * kWh imported since the quarter began (all import
//                        registers), the average over the whole quarter so far
//   quarter_projected_kw 4 * (kWh so far + kW now * hours left in the quarter)
//   month_peak_kw        the month's peak: the meter's own (1-0:1.6.0) when
//                        it sends one, else the highest quarter this tracker
//                        saw close this month (none before one closed)
//   peak_headroom_kw     how much more than now the rest of the quarter may
//                        draw on average without passing the limit: the
//                        month's peak raised to the floor, or --peak-warning
//                        when given; negative: that much must be cut
//   peak_warning         the projection passes that limit
//                        (the projection, headroom and warning need the
//                        power now: none without 1-0:1.7.0)
//   price_now            the import price of this quarter hour on the
//                        register in force (0-0:96.14.0), EUR per kWh
//                        (looked up once per quarter hour and register, at
//                        the first telegram's time in it)
//   cost_today           import since local midnight, each step at its price
//                        (none once a step had no price, until midnight)
//
// The first telegram of a quarter hour takes as the quarter's start its own
// reading when it came right on the quarter's start (and then also ends the
// quarter before); else the last reading before it when that came less than
// a quarter hour earlier; else its own (the energy before it is unknown).
// A step of cost_today that began yesterday is not counted today.

struct LiveReading {
    std::int64_t time = 0;                         // UTC seconds, from the meter's clock
    std::array<std::optional<double>, 4> import;   // kWh, registers 1..4
    std::optional<double> importtotal;             // kWh, when the meter sends only a total
    std::optional<double> power;                   // kW imported now (1-0:1.7.0)
    std::optional<double> meterpeak;               // kW, 1-0:1.6.0
    int tariff = 0;                                // 0-0:96.14.0; 0 unknown
};

struct LiveFields {
    std::optional<double> quarterdemand;
    std::optional<double> projected;
    std::optional<double> monthpeak;
    std::optional<double> headroom;
    bool warning = false;
    std::optional<double> pricenow;
    std::optional<double> costtoday;
};

class LiveTracker {
public:
    // tariff may be null (no prices); warningkw overrides the limit.
    LiveTracker(const Tariff *tariff, const QTimeZone &zone, std::optional<double> warningkw = std::nullopt);

    LiveFields take(const LiveReading &reading);

    // Prices from now on with tariff (may be null), the quarter, peak and
    // day so far kept: a tariff file read again.
    void usetariff(const Tariff *tariff)
    {
        m_tariff = tariff;
        m_pricequarter = -1;
    }

private:
    // The local day that holds utc, from the cache when it holds it: a
    // conversion in the zone costs more than all the rest of a telegram.
    struct LocalDay {
        std::int64_t start = 0;  // UTC seconds of local midnight
        std::int64_t end = 0;    // and of the next; empty before the first
        qint64 julian = 0;
        int month = 0;           // year * 12 + month - 1
    };
    const LocalDay &dayof(std::int64_t utc);
    // The import price of the quarter hour that holds utc on register
    // (0..3, -1 all together), looked up once per quarter hour.
    std::optional<double> priceof(std::int64_t utc, int registerindex);

    const Tariff *m_tariff;
    QTimeZone m_zone;
    std::optional<double> m_warningkw;
    std::int64_t m_quarter = 0;           // start of the quarter being filled; 0 none
    double m_quarterbase = 0;             // kWh at its start
    std::optional<double> m_lastimport;   // the last reading's total and registers
    std::array<std::optional<double>, 4> m_lastregisters;
    std::int64_t m_lasttime = 0;
    int m_month = 0;                      // year * 12 + month - 1 of m_peak
    std::optional<double> m_peak;         // highest closed quarter this month
    qint64 m_day = 0;                     // local Julian day of m_cost
    std::optional<double> m_cost;
    bool m_costbroken = false;
    LocalDay m_localday;
    std::int64_t m_pricequarter = -1;     // the quarter of m_prices; -1 none
    std::array<std::optional<std::optional<double>>, 5> m_prices;  // by register + 1, once looked up
};
