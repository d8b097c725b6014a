// Speed of history reports on an SQLite store of realistic size: 1000
// meters with a quarter hour each for every quarter hour of December 2026
// (1000 x 31 days x 96 = 2 976 000 rows), and one more meter with every
// quarter hour of the year 2026 (35 040 rows). Measured:
//   - the daily report of December for all 1000 meters (31 rows each);
//   - the monthly report of 2026 for the one meter;
//   - the daily report of December for one meter of the 1000.
// Each is to take well under a second. The store is made once, in a
// temporary directory, before the first measurement (about 20 s).

#include "history/daysums.h"
#include "history/report.h"
#include "history/schema.h"
#include "history/sqlitelink.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int fleet = 1000;

void mustexec(SqlLink &link, const std::string &sql)
{
    QString error;
    if (!link.exec(sql, {}, nullptr, error)) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
        std::exit(2);
    }
}

// Quarter hours of series seriesexpression for n in 0..count-1 from start.
std::string quarterinsert(std::int64_t start, int count, const std::string &seriesfrom)
{
    return "WITH RECURSIVE q(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM q WHERE n < " + std::to_string(count - 1)
        + ") INSERT INTO quarterhours (series_id, start, import_t1, import_t2, import_total, used_import_t1,"
          " used_import_t2, used_import_total, used_export_t1, used_export_t2, used_export_total, used_gas,"
          " demand, power_min, power_max, telegrams)"
          " SELECT s.id, " + std::to_string(start) + " + q.n * 900, 1000 + q.n * 0.05, 2000 + q.n * 0.05,"
          " 3000 + q.n * 0.1, 0.05 * (q.n % 2), 0.05 * (1 - q.n % 2), 0.05, 0.01 * (q.n % 3), 0, 0.01 * (q.n % 3),"
          " 0.002, 0.2 + (q.n * 7 + s.id) % 50 * 0.1, 0.1, 3.5, 90 FROM q, (" + seriesfrom + ") s ORDER BY q.n, s.id";
}

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<SqlLink> link;

    Store()
    {
        QString error;
        link = opensqlitelink(dir.filePath(QStringLiteral("history.db")), error);
        if (!link || !preparehistoryschema(*link, error)) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
            std::exit(2);
        }
        mustexec(*link, "BEGIN");
        mustexec(*link, "WITH RECURSIVE m(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM m WHERE id < "
                            + std::to_string(fleet + 1) + ") INSERT INTO meters (id, name, first_seen, last_seen)"
                            " SELECT id, printf('meter-%04d', id), 0, 0 FROM m");
        mustexec(*link, "INSERT INTO series (id, meter_id, started, reason) SELECT id, id, 0, 'first' FROM meters");
        const std::int64_t december = localmidnight(QDate(2026, 12, 1));
        mustexec(*link, quarterinsert(december, 31 * 96, "SELECT id FROM series WHERE id <= " + std::to_string(fleet)));
        const std::int64_t newyear = localmidnight(QDate(2026, 1, 1));
        mustexec(*link, quarterinsert(newyear, 365 * 96, "SELECT " + std::to_string(fleet + 1) + " AS id"));
        if (!rebuildalldays(*link, error)) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
            std::exit(2);
        }
        mustexec(*link, "COMMIT");
    }
};

Store &store()
{
    static Store made;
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
