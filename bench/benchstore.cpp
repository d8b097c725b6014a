/*
 * Fills a temporary SQLite history store with quarter hours computed in SQL. The constructor opens
 * the link, prepares the schema, then inserts meters, series and quarter hours in that order,
 * because later statements select the ids that earlier ones made. The day rows are rebuilt from
 * the finished quarter hours, and more adds its rows last, before the single commit.
 */
#include "benchstore.h"

#include "history/daysums.h"
#include "history/reportperiods.h"
#include "history/schema.h"
#include "history/sqlitelink.h"

#include <QDate>

#include <cstdio>
#include <cstdlib>

namespace {

// Quarter hours of the series seriesfrom selects for n in 0..count-1 from start.
std::string quarterinsert(std::int64_t start, int count, const std::string &seriesfrom, const BenchQuarters &quarters)
{
    // The recursion gives row 0 without a test, so count must be at least 1. Even n put 0.05 in
    // tariff 2 and odd n in tariff 1; n = 3 starts 2700 seconds after start.
    return "WITH RECURSIVE q(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM q WHERE n < " + std::to_string(count - 1)
        + ") INSERT INTO quarterhours (series_id, start, import_t1, import_t2, import_total, used_import_t1,"
          " used_import_t2, used_import_total, used_export_t1, used_export_t2, used_export_total, used_gas,"
          " demand, power_min, power_max, telegrams)"
          " SELECT s.id, " + std::to_string(start) + " + q.n * 900, 1000 + q.n * 0.05, 2000 + q.n * 0.05,"
          " 3000 + q.n * 0.1, 0.05 * (q.n % 2), 0.05 * (1 - q.n % 2), " + quarters.usedimporttotal
        + ", 0.01 * (q.n % 3), 0, 0.01 * (q.n % 3), 0.002, " + quarters.demand + ", 0.1, 3.5, 90 FROM q, ("
        + seriesfrom + ") s ORDER BY q.n, s.id";
}

}  // namespace

BenchStore::BenchStore(const char *name, const BenchQuarters &quarters, const std::function<void(BenchStore &)> &more)
    : program(name)
{
    QString error;
    link = opensqlitelink(dir.filePath(QStringLiteral("history.db")), error);
    if (!link || !preparehistoryschema(*link, error))
        fail(error);
    exec("BEGIN");
    exec("WITH RECURSIVE m(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM m WHERE id < "
         + std::to_string(benchfleet + 1) + ") INSERT INTO meters (id, name, first_seen, last_seen)"
         " SELECT id, printf('meter-%04d', id), 0, 0 FROM m");
    exec("INSERT INTO series (id, meter_id, started, reason) SELECT id, id, 0, 'first' FROM meters");
    const std::int64_t december = localmidnight(QDate(2026, 12, 1));
    exec(quarterinsert(december, 31 * 96, "SELECT id FROM series WHERE id <= " + std::to_string(benchfleet), quarters));
    const std::int64_t newyear = localmidnight(QDate(2026, 1, 1));
    // The bare SELECT yields one row without reading a table; its alias is what s.id in the insert
    // refers to. 365 * 96 makes 35040 quarter hours.
    exec(quarterinsert(newyear, 365 * 96, "SELECT " + std::to_string(benchfleet + 1) + " AS id", quarters));
    if (!rebuildalldays(*link, error))
        fail(error);
    if (more)
        more(*this);
    exec("COMMIT");
}

void BenchStore::exec(const std::string &sql)
{
    QString error;
    if (!link->exec(sql, {}, nullptr, error))
        fail(error);
}

void BenchStore::fail(const QString &error) const
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(error));
    std::exit(2);
}
