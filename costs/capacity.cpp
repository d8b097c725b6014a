/*
 * Turns quarter-hour imports into ranked demand windows and month peaks. monthpeaks sorts the
 * quarters into local months, lets countedwindows rank the windows of each, and replaces the
 * results by the meter's peaks where the rule allows it. The rolling averages come last, since
 * they must rest on the replaced figures. Both functions place a window by the local time of its
 * start, which LocalClock works out.
 */
#include "costs/capacity.h"

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <map>

namespace {

// Division rounds toward zero, so a negative remainder takes one more step down: -1 with step 900
// gives -900, not 0.
std::int64_t floorto(std::int64_t seconds, std::int64_t step)
{
    std::int64_t q = seconds / step;
    if (seconds % step < 0)
        --q;
    return q * step;
}

// Local times of many UTC times in one zone: the zone's offset is asked
// once per stretch between two transitions, not once per time (which the
// capacity report of a thousand meters would pay millions of times).
class LocalClock {
public:
    explicit LocalClock(const QTimeZone &meterzone) : zone(meterzone) {}

    // The local wall time of utc, as a QDateTime in UTC carrying its fields.
    QDateTime at(std::int64_t utc)
    {
        if (utc < validfrom || utc >= validto) {
            const QDateTime time = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC);
            offset = zone.offsetFromUtc(time);
            const QTimeZone::OffsetData next = zone.nextTransition(time);
            // The extra second makes a transition at exactly utc count as the last one, so that
            // the stretch starting there includes utc.
            const QTimeZone::OffsetData last = zone.previousTransition(time.addSecs(1));
            validfrom = last.atUtc.isValid() ? last.atUtc.toSecsSinceEpoch() : std::numeric_limits<std::int64_t>::min();
            validto = next.atUtc.isValid() ? next.atUtc.toSecsSinceEpoch() : std::numeric_limits<std::int64_t>::max();
            if (utc < validfrom || utc >= validto) {  // a zone without transition data
                validfrom = utc;
                validto = utc + 1;
            }
        }
        return QDateTime::fromSecsSinceEpoch(utc + offset, Qt::UTC);
    }

private:
    const QTimeZone &zone;
    // A start above the end is an empty range, so the first call of at looks the offset up.
    std::int64_t validfrom = 1;
    std::int64_t validto = 0;
    int offset = 0;
};

bool holdsminute(const DayRange &range, int minute)
{
    return range.holds(minute);
}

// Numbers months without a gap between years, December 2025 as 24311 and January 2026 as 24312, so
// a span of months is a plain subtraction; key / 12 and key % 12 + 1 undo it.
int monthkey(int year, int month)
{
    return year * 12 + (month - 1);
}

}  // namespace

std::vector<DemandWindow> countedwindows(const CapacityRule &rule, const std::vector<QuarterImport> &quarters,
                                         const QTimeZone &zone)
{
    const std::int64_t step = std::int64_t(rule.window) * 60;
    std::map<std::int64_t, double> energy;  // window start to kWh
    // Quarters with the same window start add up, whether from one hour or from several series of
    // a meter; a missing quarter adds nothing and a negative one counts as 0.
    for (const QuarterImport &each : quarters)
        energy[floorto(each.start, step)] += std::max(0.0, each.kwh);
    std::vector<DemandWindow> windows;
    windows.reserve(energy.size());
    std::map<qint64, std::size_t> bestofday;  // local Julian day to its window in windows
    LocalClock clock(zone);
    for (const auto &[start, kwh] : energy) {
        const QDateTime local = clock.at(start);
        const int minute = local.time().hour() * 60 + local.time().minute();
        if (!(rule.days & (1u << (local.date().dayOfWeek() - 1))) || !holdsminute(rule.hours, minute))
            continue;
        DemandWindow window;
        window.start = start;
        // 0.75 kWh in a quarter hour is 3 kW, in an hour 0.75 kW.
        window.kw = kwh * 3600.0 / double(step);
        window.counted = holdsminute(rule.night, minute) && rule.nightweight != 1 ? window.kw * rule.nightweight
                                                                                  : window.kw;
        if (rule.distinctdays) {
            const qint64 day = local.date().toJulianDay();
            const auto found = bestofday.find(day);
            if (found != bestofday.end()) {
                // Starts come in ascending order, so on a tie the later window takes the day's
                // place.
                if (window.counted >= windows[found->second].counted)
                    windows[found->second] = window;
                continue;
            }
            bestofday.emplace(day, windows.size());
        }
        windows.push_back(window);
    }
    std::stable_sort(windows.begin(), windows.end(), [](const DemandWindow &a, const DemandWindow &b) {
        return a.counted != b.counted ? a.counted > b.counted : a.start > b.start;
    });
    return windows;
}

std::vector<MonthPeak> monthpeaks(const CapacityRule &rule, const std::vector<QuarterImport> &quarters,
                                  const std::vector<MeterPeak> &meterpeaks, const QTimeZone &zone)
{
    // The quarters of each month, by the local month their window starts in.
    const std::int64_t step = std::int64_t(rule.window) * 60;
    std::map<int, std::vector<QuarterImport>> bymonth;
    LocalClock clock(zone);
    for (const QuarterImport &each : quarters) {
        // The window's start decides, not the quarter's own, so a window is not split between two
        // months.
        const QDate date = clock.at(floorto(each.start, step)).date();
        bymonth[monthkey(date.year(), date.month())].push_back(each);
    }
    std::map<int, MonthPeak> months;
    for (const auto &[key, monthquarters] : bymonth) {
        const std::vector<DemandWindow> windows = countedwindows(rule, monthquarters, zone);
        MonthPeak peak;
        peak.year = key / 12;
        peak.month = key % 12 + 1;
        peak.source = QStringLiteral("store");
        const std::size_t used = std::min<std::size_t>(windows.size(), std::size_t(std::max(1, rule.count)));
        double sum = 0;
        for (std::size_t at = 0; at < used; ++at)
            sum += windows[at].counted;
        // A month whose windows the rule all leaves out still gets a figure, 0, and so counts in
        // the averages, raised to the floor.
        peak.peakkw = used ? sum / double(used) : 0;
        peak.peakstart = used ? windows.front().start : 0;
        months.emplace(key, peak);
    }
    if (rule.meterpeaksapply()) {
        for (const MeterPeak &each : meterpeaks) {
            if (each.month < 1 || each.month > 12)
                continue;
            // Creates the month if the store has no quarters for it; of several peaks for one
            // month the last in the list stays.
            MonthPeak &peak = months[monthkey(each.year, each.month)];
            peak.year = each.year;
            peak.month = each.month;
            peak.peakkw = each.kw;
            peak.peakstart = each.time ? each.time - 900 : 0;
            peak.source = QStringLiteral("meter");
        }
    }
    std::vector<MonthPeak> ordered;
    for (auto &[key, peak] : months) {
        peak.billedkw = std::max(peak.peakkw, rule.floor);
        double sum = 0;
        int count = 0;
        // With 12 months, January 2026 (24312) averages from key 24301, February 2025; months
        // absent from the map are left out of both sum and count.
        for (auto at = months.lower_bound(key - (rule.months - 1)); at != months.end() && at->first <= key; ++at) {
            sum += std::max(at->second.peakkw, rule.floor);
            ++count;
        }
        peak.averagekw = count ? sum / count : 0;
        peak.monthsaveraged = count;
        ordered.push_back(peak);
    }
    return ordered;
}
