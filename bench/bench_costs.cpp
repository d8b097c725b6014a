// Speed of the reports with costs and peaks on an SQLite store of realistic
// size: 1000 meters with every quarter hour of December 2026 (2 976 000
// rows) and the day rows of January to November (as their quarter hours
// leave them: 334 000 rows), and one more meter with every quarter hour of
// 2026 (35 040 rows). Measured:
//   - the monthly report of 2026 with costs for the one meter, priced with a
//     dynamic price per quarter hour (35 040 prices), per register charges,
//     gas, a fixed charge and the capacity charge;
//   - December's capacity report for the 1000 meters under the Flemish rule
//     (the rolling average reads twelve months);
//   - the same under a Swedish rule (three hours on distinct weekdays,
//     07-19, one month), which reads the month's quarter hours.
// The first two are to take under a second. The store is made once, in a
// temporary directory, before the first measurement (about 30 s).

#include "costs/costreport.h"
#include "costs/tariff.h"
#include "history/report.h"
#include "history/reportperiods.h"

#include "benchstore.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int fleet = benchfleet;

// The fleet's days of January to November.
void addearlierdays(BenchStore &made)
{
    for (QDate day(2026, 1, 1); day < QDate(2026, 12, 1); day = day.addDays(1)) {
        const std::int64_t start = localmidnight(day);
        made.exec("INSERT INTO days (series_id, start, used_import_total, quarters, peak_demand, peak_start)"
                  " SELECT id, " + std::to_string(start) + ", 10, 96, 1 + (id * 13 + " + std::to_string(day.dayOfYear())
                  + ") % 40 * 0.1, " + std::to_string(start + 18 * 3600) + " FROM series WHERE id <= "
                  + std::to_string(fleet));
    }
}

// The benchmarks' store, the prices of 2026 and the two tariffs.
struct Store {
    BenchStore history{"bench_costs", {"0.05 + (q.n * 7 + s.id) % 50 * 0.01", "4 * (0.05 + (q.n * 7 + s.id) % 50 * 0.01)"},
                    addearlierdays};
    std::unique_ptr<SqlLink> &link = history.link;
    Tariff tariff;
    Tariff swedish;

    Store()
    {
        const std::int64_t newyear = localmidnight(QDate(2026, 1, 1));
        QFile prices(history.dir.filePath(QStringLiteral("prices.csv")));
        if (!prices.open(QIODevice::WriteOnly))
            std::exit(2);
        prices.write("start,price\n");
        for (std::int64_t at = newyear; at < localmidnight(QDate(2027, 1, 1)); at += 900)
            prices.write(QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate).toLatin1() + ','
                         + QByteArray::number(0.05 + (at / 900 % 96) * 0.002) + '\n');
        prices.close();
        QFile file(history.dir.filePath(QStringLiteral("tariff.ini")));
        if (!file.open(QIODevice::WriteOnly))
            std::exit(2);
        file.write("[import]\ndynamic = prices.csv\ncharges = 0.12\ntax = 0.06\n[export]\nt1 = 0.04\nt2 = 0.02\n"
                   "[gas]\nprice = 1.2\n[fixed]\nday = 0.95\n[capacity]\nprice = 53\n");
        file.close();
        const QStringList problems = readtariff(file.fileName(), tariff);
        QFile sweden(history.dir.filePath(QStringLiteral("sweden.ini")));
        if (!problems.isEmpty() || !sweden.open(QIODevice::WriteOnly))
            history.fail(problems.join(QLatin1Char('\n')));
        sweden.write("[capacity]\nprice = 600\nwindow = 60\ncount = 3\ndistinct-days = true\ndays = mon-fri\n"
                     "hours = 07-19\nfloor = 0\nmonths = 1\n");
        sweden.close();
        if (!readtariff(sweden.fileName(), swedish).isEmpty())
            std::exit(2);
    }
};

Store &store()
{
    static Store made;
    return made;
}

void BM_MonthsWithCostsOfOneMeter(benchmark::State &state)
{
    Store &made = store();
    const ReportRequest request{ReportPeriodKind::month, QDate(2026, 1, 1), QDate(2026, 12, 31),
                                QStringLiteral("meter-%1").arg(fleet + 1)};
    for (auto _ : state) {
        Report report;
        QString error;
        if (!readreport(*made.link, request, report, error) || !addreportcosts(*made.link, made.tariff, request, report, error)
            || report.rows.size() != 12 || !report.rows.back().costs.totalcost) {
            state.SkipWithError(qPrintable(error.isEmpty() ? QStringLiteral("wrong rows or no total") : error));
            return;
        }
        benchmark::DoNotOptimize(report);
    }
}

void runcapacity(benchmark::State &state, const Tariff &tariff)
{
    Store &made = store();
    for (auto _ : state) {
        std::vector<CapacityRow> rows;
        QString error;
        if (!readcapacityreport(*made.link, &tariff, QString(), QDate(2026, 12, 1), QDate(2026, 12, 31), rows, error)
            || rows.size() != fleet + 1) {
            state.SkipWithError(qPrintable(error.isEmpty() ? QStringLiteral("wrong row count %1").arg(rows.size()) : error));
            return;
        }
        benchmark::DoNotOptimize(rows);
    }
}

void BM_CapacityOfAThousandMeters(benchmark::State &state)
{
    runcapacity(state, store().tariff);
}

void BM_SwedishCapacityOfAThousandMeters(benchmark::State &state)
{
    runcapacity(state, store().swedish);
}

} // namespace

BENCHMARK(BM_MonthsWithCostsOfOneMeter)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CapacityOfAThousandMeters)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SwedishCapacityOfAThousandMeters)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
