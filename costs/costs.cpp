/*
 * Prices the quarter hours of one period and adds the charges that depend on days and months.
 * periodcosts sends each quarter through pricequarter, once for import and once for export, and
 * keeps the running sums in optionals, so that having nothing to price stays distinct from a cost
 * of zero. Quarters without a price are counted; one is enough to leave that direction's cost and
 * the total empty. The capacity charge reads a map keyed by month, which capacityaverages builds.
 * Nothing is kept between calls.
 */
#include "costs/costs.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The meter's own sum wins over adding registers. Empty registers are skipped: 1.5, none, 0.5,
// none gives 2.0, and four empty ones give none, not zero.
std::optional<double> total(const std::array<std::optional<double>, 4> &registers, const std::optional<double> &sum)
{
    if (sum)
        return sum;
    std::optional<double> added;
    for (const auto &each : registers)
        if (each)
            added = added.value_or(0) + *each;
    return added;
}

// The cost of one direction's energy in one quarter; none when a price is
// missing; nothing to price leaves cost untouched.
bool pricequarter(const PriceRule &rule, const std::array<std::optional<double>, 4> &registers,
                  const std::optional<double> &sum, std::int64_t start, const QDateTime &local,
                  std::optional<double> &cost)
{
    // A meter with totals only has no register to price, so even a per-register rule then falls
    // through to the single price asked for with index -1.
    const bool anyregister = std::any_of(registers.cbegin(), registers.cend(), [](const auto &e) { return bool(e); });
    if (rule.perregister() && anyregister) {
        for (int index = 0; index < 4; ++index) {
            if (!registers[index])
                continue;
            const std::optional<double> price = rule.priceat(start, local, index);
            // Registers before this one may already be in cost, so after false the caller must
            // discard the sum; periodcosts does so through its missing counts.
            if (!price)
                return false;
            cost = cost.value_or(0) + *registers[index] * *price;
        }
        return true;
    }
    const std::optional<double> energy = total(registers, sum);
    if (!energy)
        return true;
    const std::optional<double> price = rule.priceat(start, local, -1);
    if (!price)
        return false;
    cost = cost.value_or(0) + *energy * *price;
    return true;
}

}  // namespace

// The key holds no meter, and a later entry for the same month replaces the earlier one, so pass
// the peaks of one meter.
std::map<int, double> capacityaverages(const std::vector<MonthPeak> &peaks)
{
    std::map<int, double> averages;
    for (const MonthPeak &peak : peaks)
        averages[capacitymonthkey(peak.year, peak.month)] = peak.averagekw;
    return averages;
}

PeriodCosts periodcosts(const Tariff &tariff, const std::vector<QuarterEnergy> &quarters, const QDate &first,
                        const QDate &last, const std::map<int, double> &capacity, const QTimeZone &zone)
{
    PeriodCosts costs;
    std::optional<double> importcost;
    std::optional<double> exportrevenue;
    std::optional<double> gas;
    for (const QuarterEnergy &quarter : quarters) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(quarter.start, zone);
        if (tariff.import.given && !pricequarter(tariff.import, quarter.import, quarter.importtotal, quarter.start, local, importcost))
            ++costs.importmissing;
        if (tariff.exported.given && !pricequarter(tariff.exported, quarter.exported, quarter.exporttotal, quarter.start, local, exportrevenue))
            ++costs.exportmissing;
        if (quarter.gas)
            gas = gas.value_or(0) + *quarter.gas;
    }
    // Set when a charge the tariff gives could not be worked out; a direction without any energy
    // does not set it.
    bool incomplete = false;
    if (tariff.import.given) {
        if (costs.importmissing) {
            costs.notes << QStringLiteral("no import price for %1 quarter hours").arg(costs.importmissing);
            incomplete = true;
        } else {
            costs.importcost = importcost;
        }
    }
    if (tariff.exported.given) {
        if (costs.exportmissing) {
            costs.notes << QStringLiteral("no export price for %1 quarter hours").arg(costs.exportmissing);
            incomplete = true;
        } else {
            costs.exportrevenue = exportrevenue;
        }
    }
    if (tariff.gasprice && gas)
        costs.gascost = *gas * *tariff.gasprice;
    // Both end days count: 1 to 31 March is 30 + 1 = 31. Invalid or reversed dates give 0, which
    // skips the fixed and the capacity charge.
    const qint64 days = first.isValid() && last.isValid() && last >= first ? first.daysTo(last) + 1 : 0;
    if (tariff.fixedday && days)
        costs.fixedcost = *tariff.fixedday * double(days);
    if (tariff.capacityprice && days) {
        double sum = 0;
        bool known = true;
        for (QDate month(first.year(), first.month(), 1); month <= last; month = month.addMonths(1)) {
            const QDate monthlast = month.addMonths(1).addDays(-1);
            const QDate from = std::max(first, month);
            const QDate to = std::min(last, monthlast);
            const auto found = capacity.find(capacitymonthkey(month.year(), month.month()));
            if (found == capacity.end()) {
                known = false;
                break;
            }
            // For 16 April to 15 May the shares are 15/30 and 15/31. At 48 per kW a year and an
            // average of 3 kW, April adds 48 / 12 * 3 * 0.5 = 6.
            const double share = double(from.daysTo(to) + 1) / double(month.daysInMonth());
            sum += *tariff.capacityprice / 12.0 * found->second * share;
        }
        if (known) {
            costs.capacitycost = sum;
        } else {
            costs.notes << QStringLiteral("no peak demand for a month of the period");
            incomplete = true;
        }
    }
    const bool anycost = costs.importcost || costs.exportrevenue || costs.gascost || costs.fixedcost || costs.capacitycost;
    // Costs still empty here had no price in the tariff or nothing to price, so they may count as
    // zero. Export is subtracted, so the total can be negative.
    if (!incomplete && anycost)
        costs.totalcost = costs.importcost.value_or(0) + costs.gascost.value_or(0) + costs.fixedcost.value_or(0)
                          + costs.capacitycost.value_or(0) - costs.exportrevenue.value_or(0);
    return costs;
}
