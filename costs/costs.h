#pragma once

#include "costs/capacity.h"
#include "costs/tariff.h"

#include <QDate>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// What a period cost, from its quarter hours and the tariff.
//
// Contract: pure. Each quarter hour's energy is priced at that quarter's
// price (costs/tariff.h), per tariff register when the tariff prices
// registers apart, else all registers together; export is revenue, priced
// the same way with [export]. Gas is priced per m3, the fixed charge per
// local day of the period, and capacity per month: a twelfth of the yearly
// price per kW times the month's rolling average (costs/capacity.h), a
// period that covers part of a month getting the share of its days.
//
// A cost is empty (none) when the tariff prices nothing of it, when there is
// nothing to price (no gas meter) or when a quarter hour of the period has
// no price: those never count as zero; the missing quarters are counted and
// said in notes. total is import + gas + fixed + capacity - export, of the
// costs the tariff gives; empty when one of those is missing prices.

struct QuarterEnergy {
    std::int64_t start = 0;                         // UTC seconds of the quarter hour
    std::array<std::optional<double>, 4> import;    // kWh per register t1..t4
    std::optional<double> importtotal;              // kWh, all registers (a meter with totals only)
    std::array<std::optional<double>, 4> exported;
    std::optional<double> exporttotal;
    std::optional<double> gas;                      // m3
};

struct PeriodCosts {
    std::optional<double> importcost;     // EUR
    std::optional<double> exportrevenue;  // EUR
    std::optional<double> gascost;
    std::optional<double> fixedcost;
    std::optional<double> capacitycost;
    std::optional<double> totalcost;
    int importmissing = 0;   // quarter hours without an import price
    int exportmissing = 0;
    QStringList notes;       // what left a cost empty
};

// The energy costs of quarters (the quarter hours of one period, one meter).
// first..last are the period's local dates (for the fixed and the capacity
// charge); capacity holds the rolling average kW of each month (year * 12 +
// month - 1 as key), from monthpeaks().
PeriodCosts periodcosts(const Tariff &tariff, const std::vector<QuarterEnergy> &quarters, const QDate &first,
                        const QDate &last, const std::map<int, double> &capacity, const QTimeZone &zone);

// The key of a month in the capacity map.
inline int capacitymonthkey(int year, int month)
{
    return year * 12 + month - 1;
}

// The capacity map of monthpeaks()'s result.
std::map<int, double> capacityaverages(const std::vector<MonthPeak> &peaks);
