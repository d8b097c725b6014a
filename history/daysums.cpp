/*
 * Condenses quarter hours into one row per series and local day: an aggregate SELECT over the
 * day's time range, then one upsert for each row it returns. Both statements are built from the
 * same column list and the result is read by position, so the list, the SELECT and the upsert have
 * to change together. The day's peak travels as one packed integer, made in SQL and taken apart
 * here.
 */
#include "history/daysums.h"

#include "history/reportperiods.h"

#include <QDateTime>

#include <vector>

const char *const daysummedcolumns[] = {
    "used_import_t1", "used_import_t2", "used_import_t3", "used_import_t4", "used_import_total",
    "used_export_t1", "used_export_t2", "used_export_t3", "used_export_t4", "used_export_total",
    "used_gas", nullptr,
};

namespace {

constexpr std::int64_t startspan = std::int64_t(1) << 32;

std::size_t summedcount()
{
    std::size_t count = 0;
    while (daysummedcolumns[count])
        ++count;
    return count;
}

// The parameters run in the order in which rebuildday() pushes its values: $1 and $2 the key, $3
// to $13 the eleven sums, then $14 to $16 for quarters, peak_demand and peak_start.
std::string dayupsert()
{
    std::string columns = "series_id, start";
    std::string values = "$1, $2";
    std::string update;
    int parameter = 3;
    auto add = [&](const std::string &column) {
        columns += ", " + column;
        values += ", $" + std::to_string(parameter++);
        update += (update.empty() ? "" : ", ") + column + " = excluded." + column;
    };
    for (const char *const *name = daysummedcolumns; *name; ++name)
        add(*name);
    add("quarters");
    add("peak_demand");
    add("peak_start");
    return "INSERT INTO days (" + columns + ") VALUES (" + values
        + ") ON CONFLICT (series_id, start) DO UPDATE SET " + update;
}

std::string daysums(bool oneseries)
{
    std::string sql = "SELECT series_id, count(*)";
    for (const char *const *name = daysummedcolumns; *name; ++name)
        sql += std::string(", sum(") + *name + ")";
    sql += ", " + peakexpression("demand", "start");
    sql += " FROM quarterhours WHERE start >= $1 AND start < $2";
    if (oneseries)
        sql += " AND series_id = $3";
    return sql + " GROUP BY series_id";
}

} // namespace

std::string peakexpression(const char *demandcolumn, const char *startcolumn)
{
    const std::string demand = demandcolumn;
    // Demand 1.5 at start 1000 gives 1500 * 4294967296 + 4294966295. The largest demand let in is
    // 10^9 watts, about 4.3 * 10^18 once shifted, which a BIGINT holds. Other demands fall through
    // the CASE as NULL, which max() skips.
    return "max(CASE WHEN " + demand + " BETWEEN -1000000 AND 1000000 THEN CAST(round(" + demand
        + " * 1000) AS BIGINT) * 4294967296 + (4294967295 - " + startcolumn + ") END)";
}

DayPeak unpackpeak(std::int64_t packed)
{
    std::int64_t watts = packed / startspan;
    std::int64_t rest = packed % startspan;
    // C++ division truncates towards zero. -1 W at start 1000 is packed as -1001, which divides to
    // 0 with rest -1001; the correction makes that -1 and 4294966295, and so start 1000 again.
    if (rest < 0) {  // round towards minus infinity for negative demands
        rest += startspan;
        --watts;
    }
    return {static_cast<double>(watts) / 1000.0, startspan - 1 - rest};
}

std::int64_t localdaystart(std::int64_t utc, std::int64_t &nextday)
{
    // Goes by calendar date, since a day on which the clock changes is not 86400 seconds long.
    const QDate date = QDateTime::fromSecsSinceEpoch(utc, meterzone()).date();
    nextday = localmidnight(date.addDays(1));
    return localmidnight(date);
}

bool rebuildday(SqlLink &link, std::int64_t daystart, std::int64_t dayend, std::optional<std::int64_t> seriesid,
                QString &error)
{
    static const std::string allseries = daysums(false);
    static const std::string oneseries = daysums(true);
    static const std::string upsert = dayupsert();
    std::vector<SqlValue> params{daystart, dayend};
    if (seriesid)
        params.push_back(*seriesid);
    std::vector<SqlRow> rows;
    if (!link.exec(seriesid ? oneseries : allseries, params, &rows, error))
        return false;
    const std::size_t count = summedcount();
    for (const SqlRow &row : rows) {
        if (row.size() != count + 3)
            continue;
        std::vector<SqlValue> values{row[0], daystart};
        // A sum is NULL when the day has no value in that column; it stays NULL instead of turning
        // into 0.
        for (std::size_t at = 0; at < count; ++at)
            values.push_back(sqlisnull(row[2 + at]) ? SqlValue(std::monostate{}) : SqlValue(sqldouble(row[2 + at])));
        values.push_back(sqlint(row[1]));
        const SqlValue &packed = row[2 + count];
        if (sqlisnull(packed)) {
            values.push_back(std::monostate{});
            values.push_back(std::monostate{});
        } else {
            const DayPeak peak = unpackpeak(sqlint(packed));
            values.push_back(peak.demand);
            values.push_back(peak.start);
        }
        if (!link.exec(upsert, values, nullptr, error))
            return false;
    }
    return true;
}

bool rebuildalldays(SqlLink &link, QString &error)
{
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT min(start), max(start) FROM quarterhours", {}, &rows, error))
        return false;
    // min() and max() over an empty table still return one row, of NULLs.
    if (rows.empty() || sqlisnull(rows[0][0]))
        return true;
    const std::int64_t last = sqlint(rows[0][1]);
    std::int64_t nextday = 0;
    // utc is passed by value, so nextday can be both argument and output. A quarter hour that
    // starts right at a midnight belongs to the day beginning there, hence <=.
    for (std::int64_t day = localdaystart(sqlint(rows[0][0]), nextday); day <= last;
         day = localdaystart(nextday, nextday)) {
        if (!rebuildday(link, day, nextday, std::nullopt, error))
            return false;
    }
    return true;
}
