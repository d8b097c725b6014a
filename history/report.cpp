/*
 * Turns a history store into reports: summed day rows per period, or single quarter hours. The
 * store is opened and its schema version checked first; each reading function then works on that
 * link alone and keeps nothing between calls. Database rows belong to series, so results go
 * through a map from series to meter, and the series of one meter are added up. Day rows begin at
 * local midnights of their meter's zone, so the period report groups meters by zone and queries
 * each group with its own UTC bounds.
 */
#include "history/report.h"

#include "history/daysums.h"
#include "history/schema.h"

#include <QDateTime>
#include <QFileInfo>

#include <map>
#include <string>

namespace {

// addseriessums() reads the sums back by position in this order, so a column added or moved here
// must be added or moved there too.
const char *const summedcolumns[] = {
    "used_import_t1", "used_import_t2", "used_import_t3", "used_import_t4", "used_import_total",
    "used_export_t1", "used_export_t2", "used_export_t3", "used_export_t4", "used_export_total",
    "used_gas",
};
constexpr std::size_t summedcount = sizeof summedcolumns / sizeof summedcolumns[0];

// The statement that adds up one period's days per series; $1 and $2 the
// period's UTC bounds (local midnights). seriesfilter narrows it to some
// series.
std::string periodstatement(const std::string &seriesfilter)
{
    // The result has the series id at 0, the quarter hour count at 1, the eleven sums at 2 to 12
    // and the packed peak at 13. A sum over nothing but NULLs is itself NULL, which addto() passes
    // over.
    std::string sql = "SELECT series_id, sum(quarters)";
    for (const char *column : summedcolumns)
        sql += std::string(", sum(") + column + ")";
    sql += ", " + peakexpression("peak_demand", "peak_start");
    sql += " FROM days WHERE start >= $1 AND start < $2" + seriesfilter + " GROUP BY series_id";
    return sql;
}

// " AND series_id IN (3, 7)" for the series ids given; the ids are the
// database's own integers, written as digits.
std::string seriesfilterof(const std::vector<std::int64_t> &ids)
{
    // ids must not be empty, since PostgreSQL rejects "IN ()"; the callers test for that first.
    std::string filter = " AND series_id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i)
        filter += (i ? ", " : "") + std::to_string(ids[i]);
    return filter + ")";
}

// NULL leaves total as it was, so a value stays empty until a first number comes, and "no reading"
// differs from 0. NULL, 1.5 and 2 give 3.5.
void addto(ReportValue &total, const SqlValue &value)
{
    if (!sqlisnull(value))
        total = total.value_or(0.0) + sqldouble(value);
}

// Adds one result row of periodstatement to row.
void addseriessums(const SqlRow &result, ReportRow &row)
{
    // Adds rather than assigns, because several series of one meter can end up in the same row.
    row.quarters += static_cast<int>(sqlint(result[1]));
    std::size_t column = 2;
    for (ReportValue &value : row.import)
        addto(value, result[column++]);
    addto(row.importtotal, result[column++]);
    for (ReportValue &value : row.exported)
        addto(value, result[column++]);
    addto(row.exporttotal, result[column++]);
    addto(row.gas, result[column++]);
    const SqlValue &packed = result[column];
    if (sqlisnull(packed))
        return;
    const DayPeak peak = unpackpeak(sqlint(packed));
    // Of equal demands the earlier quarter hour wins, as in the packed maximum, so the result does
    // not depend on the order in which the series arrive.
    if (!row.peakdemand || peak.demand > *row.peakdemand
        || (peak.demand == *row.peakdemand && peak.start < row.peakstart)) {
        row.peakdemand = peak.demand;
        row.peakstart = peak.start;
    }
}

// Filled together by readmeters(). A series id leads to its meter id, and that to the meter's name
// and zone.
struct Meters {
    std::map<std::int64_t, QString> names;            // by meter id
    std::map<std::int64_t, std::int64_t> meterofseries;  // by series id
    std::map<std::int64_t, DayZone> zones;            // by meter id
};

bool readmeters(SqlLink &link, Meters &meters, QString &error)
{
    // The zones have a reader of their own because a store older than schema version 4 has no zone
    // column to select along with the names.
    if (!readdayzones(link, meters.zones, error))
        return false;
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT id, name FROM meters", {}, &rows, error))
        return false;
    for (const SqlRow &row : rows)
        meters.names[sqlint(row[0])] = QString::fromStdString(sqltext(row[1]));
    if (!link.exec("SELECT id, meter_id FROM series", {}, &rows, error))
        return false;
    for (const SqlRow &row : rows)
        meters.meterofseries[sqlint(row[0])] = sqlint(row[1]);
    return true;
}

// The series of the meter called name; false with error when there is no
// such meter.
bool seriesofmeter(SqlLink &link, const Meters &meters, const QString &name, std::int64_t &meterid,
                   std::vector<std::int64_t> &series, QString &error)
{
    // -1 means not found, so ids are taken to be non-negative. The comparison is exact, including
    // case. The series found are appended, so the caller passes an empty vector.
    meterid = -1;
    for (const auto &[id, metername] : meters.names)
        if (metername == name)
            meterid = id;
    if (meterid < 0) {
        error = QStringLiteral("no meter '%1' in history store %2").arg(name, link.where());
        return false;
    }
    for (const auto &[seriesid, owner] : meters.meterofseries)
        if (owner == meterid)
            series.push_back(seriesid);
    return true;
}

// The meters and series of the store, and with name the meter of that name
// (onlymeter, its id) and its series; false with error on a failure or
// when there is no such meter.
bool readmetersfor(SqlLink &link, const QString &name, Meters &meters, std::int64_t &onlymeter,
                   std::vector<std::int64_t> &series, QString &error)
{
    onlymeter = -1;
    if (!readmeters(link, meters, error))
        return false;
    // An empty name succeeds with onlymeter at -1 and series empty, which the callers take as
    // "every meter".
    return name.isEmpty() || seriesofmeter(link, meters, name, onlymeter, series, error);
}

ReportRow emptyrow(const QString &meter, const ReportPeriod &period, const QTimeZone &zone)
{
    ReportRow row;
    row.meter = meter;
    row.period = period;
    row.zone = zone;
    return row;
}

// The meters counted in one zone, with their series and that zone's periods.
struct ZoneGroup {
    // The same calendar days have different UTC bounds in different zones, so periods holds bounds
    // that suit this zone's day rows alone.
    QTimeZone zone;
    std::vector<std::int64_t> meters;
    std::vector<std::int64_t> series;
    std::vector<ReportPeriod> periods;
};

// Whether the days of the meter name, counted in zone, are those of asked.
bool samezone(SqlLink &link, const QString &name, const QTimeZone &zone, const QTimeZone &asked, QString &error)
{
    // Zones are compared by name, not by their rules: Europe/Berlin does not pass for
    // Europe/Amsterdam even where their clocks agree.
    if (zone.id() == asked.id())
        return true;
    error = QStringLiteral("the days of meter '%1' in history store %2 are counted in %3, not %4")
                .arg(name, link.where(), QString::fromLatin1(zone.id()), QString::fromLatin1(asked.id()));
    return false;
}

// The zone of meter meterid, or of the first meter by name of those given,
// or Europe/Amsterdam without one.
bool zoneofmeters(SqlLink &link, const Meters &meters, const std::vector<std::int64_t> &ids, QTimeZone &zone,
                  QString &error)
{
    zone = MeterZone().timezone();
    // Points into ids and stays null when there are none, in which case the default zone set above
    // stands. With meters 1 called "b" and 2 called "a", the zone is that of meter 2.
    const std::int64_t *first = nullptr;
    for (const std::int64_t &id : ids)
        if (!first || meters.names.at(id) < meters.names.at(*first))
            first = &id;
    return !first || dayzoneof(link, meters.zones, *first, meters.names.at(*first), zone, error);
}

} // namespace

std::unique_ptr<SqlLink> openhistoryforreading(const QString &target, QString &error)
{
    // SQLite by default creates a missing file on opening, so a mistyped path is refused before it
    // comes to that.
    if (!ispostgresqltarget(target) && !QFileInfo::exists(target)) {
        error = QStringLiteral("history store %1 does not exist").arg(target);
        return nullptr;
    }
    std::unique_ptr<SqlLink> link = opensqllink(target, error);
    if (!link)
        return nullptr;
    // historyschemaversionof() tells of a failure through error, so text left in it from before
    // would be taken for one.
    error.clear();
    const int version = historyschemaversionof(*link, error);
    if (!error.isEmpty()) {
        error = QStringLiteral("cannot read history store %1: %2").arg(link->where(), error);
        return nullptr;
    }
    if (version == 0) {
        error = QStringLiteral("%1 is no history store: it has no Kestrum tables").arg(link->where());
        return nullptr;
    }
    // Older versions pass, since reading can cope with them: readdayzones(), for one, handles a
    // store without zones.
    if (version > historyschemaversion) {
        error = QStringLiteral("history store %1 has schema version %2, newer than this program's %3: update Kestrum")
                    .arg(link->where()).arg(version).arg(historyschemaversion);
        return nullptr;
    }
    return link;
}

// Without asked, the zone of the first meter by name is taken and the others are not checked. With
// asked, every meter concerned must have its days in that zone, and the first that does not gives
// the error.
bool reportzone(SqlLink &link, const QString &meter, const std::optional<QTimeZone> &asked, QTimeZone &zone,
                QString &error)
{
    Meters meters;
    if (!readmeters(link, meters, error))
        return false;
    std::vector<std::int64_t> ids;
    if (!meter.isEmpty()) {
        std::int64_t meterid = -1;
        std::vector<std::int64_t> series;
        if (!seriesofmeter(link, meters, meter, meterid, series, error))
            return false;
        ids.push_back(meterid);
    } else {
        for (const auto &[id, name] : meters.names)
            ids.push_back(id);
    }
    if (!asked)
        return zoneofmeters(link, meters, ids, zone, error);
    // zone serves as scratch space in this loop, so after a failure it may hold some meter's zone.
    // In a store without meters the zone asked for is accepted as it is.
    for (const std::int64_t id : ids)
        if (!dayzoneof(link, meters.zones, id, meters.names[id], zone, error)
            || !samezone(link, meters.names[id], zone, *asked, error))
            return false;
    zone = *asked;
    return true;
}

// An invalid date means either a failure or no day rows at all. Only a failure puts text in error,
// so the caller should pass it in empty to tell them apart.
QDate firstreportdate(SqlLink &link, const QString &meter, QString &error, const QTimeZone &zone)
{
    std::string filter;
    if (!meter.isEmpty()) {
        Meters meters;
        std::int64_t meterid = -1;
        std::vector<std::int64_t> series;
        if (!readmeters(link, meters, error) || !seriesofmeter(link, meters, meter, meterid, series, error))
            return QDate();
        if (series.empty())
            return QDate();
        // Cutting four characters removes the leading " AND", so " AND series_id IN (3, 7)"
        // becomes " WHERE series_id IN (3, 7)".
        filter = " WHERE" + seriesfilterof(series).substr(4);
    }
    std::vector<SqlRow> rows;
    // min() over no rows still returns one row, holding NULL.
    if (!link.exec("SELECT min(start) FROM days" + filter, {}, &rows, error) || rows.empty()
        || sqlisnull(rows.front().front()))
        return QDate();
    // start is a local midnight in UTC seconds, so it must be read in the zone the days were made
    // in. 23:00 UTC on 31 December is 1 January in Amsterdam, but would give 31 December if read
    // in UTC.
    return QDateTime::fromSecsSinceEpoch(sqlint(rows.front().front()), zone).date();
}

bool readreport(SqlLink &link, const ReportRequest &request, Report &report, QString &error)
{
    report = Report();
    report.kind = request.kind;
    if (!request.from.isValid() || !request.to.isValid() || request.to < request.from) {
        error = QStringLiteral("the report's last day comes before its first");
        return false;
    }
    // reportperiods() stops at its maximum, so a last period that ends before the day asked for
    // means the range needs more periods. The dates are checked above, before back() is called on
    // the result.
    if (reportperiods(request.kind, request.from, request.to).back().last < request.to) {
        error = QStringLiteral("a report has at most %1 periods").arg(maximumreportperiods);
        return false;
    }
    Meters meters;
    std::int64_t onlymeter = -1;
    std::vector<std::int64_t> series;
    if (!readmetersfor(link, request.meter, meters, onlymeter, series, error))
        return false;

    // The meters reported on, grouped by the zone of their days.
    std::vector<std::int64_t> reported;
    if (onlymeter >= 0)
        reported.push_back(onlymeter);
    else
        for (const auto &[id, name] : meters.names)
            reported.push_back(id);
    std::map<QByteArray, ZoneGroup> groups;
    std::map<std::int64_t, QByteArray> groupofmeter;  // the zone's id
    for (const std::int64_t meterid : reported) {
        QTimeZone zone;
        if (!dayzoneof(link, meters.zones, meterid, meters.names[meterid], zone, error))
            return false;
        if (request.zone && !samezone(link, meters.names[meterid], zone, *request.zone, error))
            return false;
        // The first meter of a zone creates the group and finds it empty, which is when its zone
        // and periods are filled in; later meters only join it.
        ZoneGroup &group = groups[zone.id()];
        if (group.meters.empty()) {
            group.zone = zone;
            group.periods = reportperiods(request.kind, request.from, request.to, zone);
        }
        group.meters.push_back(meterid);
        groupofmeter[meterid] = zone.id();
    }
    // Series of meters that are not reported on have no group and are left out.
    for (const auto &[seriesid, owner] : meters.meterofseries) {
        const auto group = groupofmeter.find(owner);
        if (group != groupofmeter.end())
            groups[group->second].series.push_back(seriesid);
    }
    // This zone and its periods describe the report as a whole. With meters in several zones, each
    // row still carries the zone and period of its own group.
    if (request.zone)
        report.zone = *request.zone;
    else if (!zoneofmeters(link, meters, reported, report.zone, error))
        return false;
    report.periods = reportperiods(request.kind, request.from, request.to, report.zone);

    // Each meter's rows, period by period. With every meter in one zone,
    // one statement per period reads all series.
    std::map<std::int64_t, std::vector<ReportRow>> bymeter;
    // Makes an entry for a meter asked for by name, so that it appears with empty rows even
    // without readings. In a report on all meters, those without results are left out.
    if (onlymeter >= 0)
        bymeter[onlymeter];
    for (const auto &[id, group] : groups) {
        // Nothing to read, and an empty filter would not be valid SQL.
        if (group.series.empty())
            continue;
        const bool everyseries = onlymeter < 0 && groups.size() == 1;
        const std::string statement = periodstatement(everyseries ? std::string() : seriesfilterof(group.series));
        // Each period is a query of its own: two zones with three periods each take six. The end
        // is exclusive and is the start of the next day, so no day is counted in two neighbouring
        // periods.
        for (std::size_t index = 0; index < group.periods.size(); ++index) {
            const ReportPeriod &period = group.periods[index];
            std::vector<SqlRow> results;
            if (!link.exec(statement, {period.start, period.end}, &results, error))
                return false;
            for (const SqlRow &result : results) {
                // Fourteen columns are expected: the series id, the quarter hour count, eleven
                // sums and the peak.
                if (result.size() != summedcount + 3)
                    continue;
                const auto owner = meters.meterofseries.find(sqlint(result[0]));
                // The unfiltered statement can return a series added after readmeters() ran, and
                // its meter is not known here.
                if (owner == meters.meterofseries.end())
                    continue;
                std::vector<ReportRow> &rows = bymeter[owner->second];
                // The first result of a meter lays out rows for all its periods, so rows[index]
                // exists and periods without readings show up as empty rows. A meter belongs to
                // one group, so these periods fit all its results.
                if (rows.empty())
                    for (const ReportPeriod &each : group.periods)
                        rows.push_back(emptyrow(meters.names[owner->second], each, group.zone));
                addseriessums(result, rows[index]);
            }
        }
    }

    // bymeter is ordered by id; this second map puts the meters in order of name for the report.
    std::map<QString, std::int64_t> byname;
    for (const auto &[meterid, rows] : bymeter)
        byname[meters.names[meterid]] = meterid;
    for (const auto &[name, meterid] : byname) {
        report.meters << name;
        std::vector<ReportRow> &rows = bymeter[meterid];
        // This is the meter entered by name above, for which no query returned a row.
        if (rows.empty()) {
            const ZoneGroup &group = groups[groupofmeter[meterid]];
            for (const ReportPeriod &each : group.periods)
                rows.push_back(emptyrow(name, each, group.zone));
        }
        for (ReportRow &row : rows) {
            report.quarters += row.quarters;
            report.rows.push_back(std::move(row));
        }
    }
    return true;
}

// Unlike readreport(), this does not compare zone with the meters' own: quarter hours are picked
// by their UTC start, and zone only decides where the days begin and end.
bool readquarterreport(SqlLink &link, const QString &meter, const QDate &from, const QDate &to,
                       const QTimeZone &zone, QuarterReport &report, QString &error)
{
    report = QuarterReport();
    report.zone = zone;
    if (!from.isValid() || !to.isValid() || to < from) {
        error = QStringLiteral("the report's last day comes before its first");
        return false;
    }
    // daysTo() is one less than the number of days covered, as both ends count: the same day twice
    // gives 0. Hence a range of exactly the maximum passes.
    if (from.daysTo(to) >= maximumquarterdays) {
        // toolarge lets the caller tell a request that is too big from other errors.
        report.toolarge = true;
        error = QStringLiteral("a report by quarter hours covers at most %1 days").arg(maximumquarterdays);
        return false;
    }
    Meters meters;
    std::int64_t onlymeter = -1;
    std::vector<std::int64_t> series;
    if (!readmetersfor(link, meter, meters, onlymeter, series, error))
        return false;
    const std::int64_t begin = localmidnight(from, zone);
    const std::int64_t end = localmidnight(to.addDays(1), zone);
    // Counted from the real length of the range, so changes of the clock are included: an ordinary
    // day has 96 quarter hours, one of 23 hours has 92 and one of 25 hours has 100.
    const std::size_t count = std::size_t((end - begin) / 900);

    // Each meter's quarter hours, the series of a meter added up.
    std::map<QString, std::vector<QuarterRow>> bymeter;
    // Marks the slots that have had a reading. When two series of a meter share a quarter hour
    // their values are added, but report.quarters goes up once.
    std::map<QString, std::vector<bool>> seen;
    if (onlymeter >= 0)
        bymeter[meter];
    // A named meter without series skips the queries, since its filter would be empty, and still
    // gets its empty rows below.
    if (onlymeter < 0 || !series.empty()) {
        const std::string filter = onlymeter >= 0 ? seriesfilterof(series) : std::string();
        std::vector<SqlRow> results;
        // Every series with readings may be a meter of its own: bound the rows before reading them.
        if (!link.exec("SELECT count(DISTINCT series_id) FROM quarterhours WHERE start >= $1 AND start < $2" + filter,
                       {begin, end}, &results, error))
            return false;
        // The product is an upper bound on the rows, as series of one meter share theirs. Ten
        // series over seven ordinary days give 10 * 672 = 6720.
        const std::int64_t most = results.empty() || sqlisnull(results.front().front()) ? 0 : sqlint(results.front().front());
        if (most * std::int64_t(count) > maximumquarterrows) {
            report.toolarge = true;
            error = QStringLiteral("a report by quarter hours has at most %1 rows, and %2 meters' %3 quarter hours "
                                   "may be more: name a meter or fewer days")
                        .arg(maximumquarterrows).arg(most).arg(count);
            return false;
        }
        if (!link.exec("SELECT series_id, start, used_import_total, used_export_total, demand FROM quarterhours "
                       "WHERE start >= $1 AND start < $2" + filter,
                       {begin, end}, &results, error))
            return false;
        for (const SqlRow &result : results) {
            if (result.size() != 5)
                continue;
            const auto owner = meters.meterofseries.find(sqlint(result[0]));
            const std::int64_t start = sqlint(result[1]);
            // A start off the 900 second grid counted from begin would be rounded down into a slot
            // that is not its own, so it is skipped along with unknown series.
            if (owner == meters.meterofseries.end() || start < begin || start >= end || (start - begin) % 900)
                continue;
            std::vector<QuarterRow> &rows = bymeter[meters.names[owner->second]];
            std::vector<bool> &stored = seen[meters.names[owner->second]];
            // Sizes both vectors at the meter's first reading; for later ones it changes nothing.
            rows.resize(count);
            stored.resize(count);
            const std::size_t at = std::size_t((start - begin) / 900);
            QuarterRow &quarter = rows[at];
            if (!stored[at])
                ++report.quarters;
            stored[at] = true;
            addto(quarter.importtotal, result[2]);
            addto(quarter.exporttotal, result[3]);
            addto(quarter.demand, result[4]);
        }
    }
    for (auto &[name, rows] : bymeter) {
        report.meters << name;
        // Does something only for a named meter without readings, whose vector is still empty.
        rows.resize(count);
        for (std::size_t at = 0; at < count; ++at) {
            rows[at].meter = name;
            // Name and start are filled in for every slot here, so that quarter hours without
            // readings carry them too. Slot 4 begins at begin + 3600.
            rows[at].start = begin + std::int64_t(at) * 900;
            report.rows.push_back(std::move(rows[at]));
        }
    }
    return true;
}
