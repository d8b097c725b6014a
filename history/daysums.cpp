/*
 * Sums quarter hour rows into one row per series and local day, and settles which time zone those
 * days are counted in. rebuildday() does the work: one grouped SELECT over a span of time, then an
 * upsert per series found. The rebuild functions walk the days and call it for each, with bounds
 * from localdaystart(). Peak demand and its time travel through SQL as one packed integer, made by
 * peakexpression() and taken apart by unpackpeak(). None of these functions opens a transaction.
 */
#include "history/daysums.h"

#include "history/reportperiods.h"
#include "history/schema.h"
#include "telegram/meterzone.h"

#include <QDateTime>

#include <vector>

// One list drives the SELECT, the upsert and the reading of rows, so their positions agree. A name
// added here must be a column of both quarterhours and days, and nullptr must stay last.
const char *const daysummedcolumns[] = {
    "used_import_t1", "used_import_t2", "used_import_t3", "used_import_t4", "used_import_total",
    "used_export_t1", "used_export_t2", "used_export_t3", "used_export_t4", "used_export_total",
    "used_gas", nullptr,
};

namespace {

// 2 to the power 32, the same number peakexpression() writes out in its SQL; the two must stay
// equal.
constexpr std::int64_t startspan = std::int64_t(1) << 32;

std::size_t summedcount()
{
    std::size_t count = 0;
    while (daysummedcolumns[count])
        ++count;
    return count;
}

std::string dayupsert()
{
    std::string columns = "series_id, start";
    std::string values = "$1, $2";
    std::string update;
    int parameter = 3;
    // Adds a column to all three parts at once, so names and parameter numbers can't drift apart.
    // With the 11 summed columns at $3 to $13, quarters is $14, peak_demand $15 and peak_start
    // $16.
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
    // The result is series_id, the row count, the sums in list order and the packed peak. The span
    // is half open, so a quarter hour starting at the next midnight counts for the next day.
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
    // Puts demand in thousandths in the high part and the inverted start in the low part, so a
    // plain max() finds the highest demand and, among equals, the earliest start. The limit of
    // 1000000 keeps the product near 4.3e18, within 64 bits; a demand beyond it or NULL gives
    // NULL, which max() skips.
    const std::string demand = demandcolumn;
    return "max(CASE WHEN " + demand + " BETWEEN -1000000 AND 1000000 THEN CAST(round(" + demand
        + " * 1000) AS BIGINT) * 4294967296 + (4294967295 - " + startcolumn + ") END)";
}

DayPeak unpackpeak(std::int64_t packed)
{
    std::int64_t watts = packed / startspan;
    std::int64_t rest = packed % startspan;
    // C++ division rounds towards zero. A demand of -0.5 at start 900 is packed as -499 * 2^32 -
    // 901, which divides into -499 and -901; the correction makes that -500 and 2^32 - 901, and so
    // start 900 again.
    if (rest < 0) {  // round towards minus infinity for negative demands
        rest += startspan;
        --watts;
    }
    return {static_cast<double>(watts) / 1000.0, startspan - 1 - rest};
}

std::int64_t localdaystart(std::int64_t utc, const QTimeZone &zone, std::int64_t &nextday)
{
    const QDate date = QDateTime::fromSecsSinceEpoch(utc, zone).date();
    // Taken from the calendar and not as 86400 seconds on, since a day with a clock change lasts
    // longer or shorter.
    nextday = localmidnight(date.addDays(1), zone);
    return localmidnight(date, zone);
}

// NULL means the default zone, while nullopt means a name that can't be resolved. Callers must
// keep the two apart.
std::optional<QTimeZone> storeddayzone(const SqlValue &stored)
{
    if (sqlisnull(stored))
        return MeterZone().timezone();
    const std::optional<MeterZone> zone = MeterZone::named(QString::fromStdString(sqltext(stored)));
    if (!zone)
        return std::nullopt;
    return zone->timezone();
}

SqlValue storedzonevalue(const QTimeZone &zone)
{
    return zone.id().toStdString();
}

bool readdayzones(SqlLink &link, std::map<std::int64_t, DayZone> &zones, QString &error)
{
    zones.clear();
    // Cleared first because an empty error is how success of the version query is told below.
    error.clear();
    const int version = historyschemaversionof(link, error);
    if (!error.isEmpty())
        return false;
    std::vector<SqlRow> rows;
    // Before version 4 zones aren't read from the table; a NULL in their place lets the loop below
    // treat each meter as having the default zone.
    if (!link.exec(version >= 4 ? "SELECT id, zone FROM meters" : "SELECT id, NULL FROM meters", {}, &rows, error))
        return false;
    for (const SqlRow &row : rows) {
        DayZone &zone = zones[sqlint(row[0])];
        zone.zone = storeddayzone(row[1]);
        zone.name = sqlisnull(row[1]) ? QStringLiteral("Europe/Amsterdam") : QString::fromStdString(sqltext(row[1]));
    }
    return true;
}

bool dayzoneof(SqlLink &link, const std::map<std::int64_t, DayZone> &zones, std::int64_t meterid,
               const QString &metername, QTimeZone &zone, QString &error)
{
    const auto found = zones.find(meterid);
    // A meter not in the map gets the default zone, but one with an unresolved zone is an error,
    // as its days can't be placed.
    if (found == zones.end()) {
        zone = MeterZone().timezone();
        return true;
    }
    if (!found->second.zone) {
        error = QStringLiteral("meter '%1' in history store %2 has its days in zone '%3', which this system does "
                               "not know")
                    .arg(metername, link.where(), found->second.name);
        return false;
    }
    zone = *found->second.zone;
    return true;
}

// Reads the quarter hours anew instead of adding to the old sums, so it may be repeated. A series
// without quarter hours in the span gives no row, and a day row it already has is left standing.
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
        // Sums start at column 2, after series_id and the count. A register NULL in all the day's
        // quarter hours has a NULL sum and is stored as NULL, not as 0.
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

namespace {

// Rebuilds the day rows in zone of every day with a quarter hour of
// seriesid (of every series when empty).
bool rebuilddays(SqlLink &link, std::optional<std::int64_t> seriesid, const QTimeZone &zone, QString &error)
{
    std::vector<SqlRow> rows;
    if (seriesid ? !link.exec("SELECT min(start), max(start) FROM quarterhours WHERE series_id = $1", {*seriesid},
                              &rows, error)
                 : !link.exec("SELECT min(start), max(start) FROM quarterhours", {}, &rows, error))
        return false;
    // min() over no rows still returns one row, holding NULL.
    if (rows.empty() || sqlisnull(rows[0][0]))
        return true;
    const std::int64_t last = sqlint(rows[0][1]);
    std::int64_t nextday = 0;
    // Each day's end is the next one's start, so the days join without gaps. nextday is passed
    // both by value and by reference: the value is copied before the function overwrites it. Days
    // without quarter hours are walked over and write nothing.
    for (std::int64_t day = localdaystart(sqlint(rows[0][0]), zone, nextday); day <= last;
         day = localdaystart(nextday, zone, nextday)) {
        if (!rebuildday(link, day, nextday, seriesid, error))
            return false;
    }
    return true;
}

} // namespace

bool rebuildalldays(SqlLink &link, QString &error)
{
    return rebuilddays(link, std::nullopt, MeterZone().timezone(), error);
}

bool rebuildmeterdays(SqlLink &link, std::int64_t meterid, const QTimeZone &zone, std::vector<std::int64_t> &series,
                      QString &error)
{
    series.clear();
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT id FROM series WHERE meter_id = $1", {meterid}, &rows, error))
        return false;
    for (const SqlRow &row : rows)
        series.push_back(sqlint(row[0]));
    // The old rows must go first: midnights differ between zones, so the upsert would not hit them
    // and both sets would remain. On failure some series may be done and others not, which leaves
    // the rollback to the caller.
    for (const std::int64_t each : series)
        if (!link.exec("DELETE FROM days WHERE series_id = $1", {each}, nullptr, error)
            || !rebuilddays(link, each, zone, error))
            return false;
    return true;
}
