// Speed of history reports on an SQLite store of realistic size: 1000
// meters with a quarter hour each for every quarter hour of December 2026
// (1000 x 31 days x 96 = 2 976 000 rows), and one more meter with every
// quarter hour of the year 2026 (35 040 rows). Measured:
//   - the daily report of December for all 1000 meters (31 rows each);
//   - the monthly report of 2026 for the one meter;
//   - the daily report of December for one meter of the 1000.
// Each is to take well under a second. The store is made once, in a
// temporary directory, before the first measurement (about 20 s).

#include "history/report.h"

#include "benchstore.h"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <cstdlib>

namespace {

constexpr int fleet = benchfleet;

BenchStore &store()
{
    static BenchStore made("bench_report", {"0.05", "0.2 + (q.n * 7 + s.id) % 50 * 0.1"});
    return made;
}

void runreport(benchmark::State &state, const ReportRequest &request, std::size_t rows)
{
    SqlLink &link = *store().link;
    for (auto _ : state) {
        Report report;
        QString error;
        if (!readreport(link, request, report, error) || report.rows.size() != rows) {
            state.SkipWithError(qPrintable(error.isEmpty() ? QStringLiteral("wrong row count") : error));
            return;
        }
        benchmark::DoNotOptimize(report);
    }
}

void BM_DaysOfAThousandMeters(benchmark::State &state)
{
    // The year's meter counts in December too: 1001 meters.
    runreport(state, {ReportPeriodKind::day, QDate(2026, 12, 1), QDate(2026, 12, 31), QString()},
              (fleet + 1) * 31);
}

void BM_MonthsOfOneMeter(benchmark::State &state)
{
    runreport(state, {ReportPeriodKind::month, QDate(2026, 1, 1), QDate(2026, 12, 31),
                      QStringLiteral("meter-%1").arg(fleet + 1)},
              12);
}

void BM_DaysOfOneMeterAmongAThousand(benchmark::State &state)
{
    runreport(state, {ReportPeriodKind::day, QDate(2026, 12, 1), QDate(2026, 12, 31), QStringLiteral("meter-0500")},
              31);
}

} // namespace

BENCHMARK(BM_DaysOfAThousandMeters)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MonthsOfOneMeter)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DaysOfOneMeterAmongAThousand)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
