/*
 * Turns the quarter hours, day rows and telegrams of the history store into costs per report row,
 * peaks per month and highest demand windows, and writes the last two as CSV, JSON lines or a text
 * table. The reading functions first map series to meters and zones; peaks are then queried zone
 * by zone, since a month starts at another instant in each. The monthly peaks feed both the
 * capacity report and the capacity part of the costs. A reader returns false as soon as a step
 * fails, while the writers work on finished rows alone.
 */
#include "costs/costreport.h"

#include "history/daysums.h"
#include "history/reportformat.h"
#include "history/reportperiods.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace {

// A meter's series and the zone its day rows count in.
struct MeterSeries {
    std::vector<std::int64_t> series;
    QTimeZone zone;
};

// The name of each series' meter, and the series and zone of each meter
// with a series (of meter only, when given); false with error for an
// unknown meter or a zone this system does not know.
bool readseries(SqlLink &link, const QString &meter, std::map<std::int64_t, QString> &names,
                std::map<QString, MeterSeries> &meters, QString &error)
{
    std::map<std::int64_t, DayZone> zones;
    if (!readdayzones(link, zones, error))
        return false;
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT s.id, m.name, m.id FROM series s JOIN meters m ON m.id = s.meter_id ORDER BY s.id", {},
                   &rows, error))
        return false;
    for (const SqlRow &row : rows) {
        const QString name = QString::fromStdString(sqltext(row[1]));
        // Filled before the meter filter, so names covers every series in the store even when one
        // meter is asked for.
        names[sqlint(row[0])] = name;
        if (!meter.isEmpty() && name != meter)
            continue;
        MeterSeries &each = meters[name];
        // The zone is looked up once per meter, at its first series; later series of the same
        // meter share it.
        if (each.series.empty() && !dayzoneof(link, zones, sqlint(row[2]), name, each.zone, error))
            return false;
        each.series.push_back(sqlint(row[0]));
    }
    // Only a named meter can be missing: a store without series gives empty maps and true. The
    // join drops meters without a series, so naming one of those ends here too.
    if (!meter.isEmpty() && meters.empty()) {
        error = QStringLiteral("no meter '%1' in history store %2").arg(meter, link.where());
        return false;
    }
    return true;
}

// " AND series_id IN (...)" of series.
std::string seriesfilter(const std::vector<std::int64_t> &series)
{
    // Series 3 and 7 give " AND series_id IN (3, 7)". The leading AND means the filter has to
    // follow an existing WHERE condition.
    std::string filter = " AND series_id IN (";
    for (std::size_t at = 0; at < series.size(); ++at)
        filter += (at ? ", " : "") + std::to_string(series[at]);
    // An empty list becomes IN (NULL), which is true for no row, so no series selects nothing
    // rather than everything.
    return filter + (series.empty() ? "NULL)" : ")");
}

// Of every series, or those of meters when meter narrows them.
std::string seriesfilter(const QString &meter, const std::map<QString, MeterSeries> &meters)
{
    // No filter at all when no meter is named; the statement then reads every series.
    if (meter.isEmpty())
        return std::string();
    std::vector<std::int64_t> series;
    for (const auto &[name, each] : meters)
        series.insert(series.end(), each.series.begin(), each.series.end());
    return seriesfilter(series);
}

// The meters that count in one zone, and the filter of their series: none
// when they are every meter of the store (no meter named, one zone).
struct ZoneMeters {
    QTimeZone zone;
    std::vector<QString> names;
    std::string filter;
};

// Groups by zone id, so meters that share a zone share one query and one pair of local midnights.
// The series ids are gathered beside the groups, because the filter can be written only once all
// meters of a zone are known.
std::vector<ZoneMeters> byzone(const QString &meter, const std::map<QString, MeterSeries> &meters)
{
    std::map<QByteArray, ZoneMeters> groups;
    std::map<QByteArray, std::vector<std::int64_t>> series;
    for (const auto &[name, each] : meters) {
        ZoneMeters &group = groups[each.zone.id()];
        group.zone = each.zone;
        group.names.push_back(name);
        std::vector<std::int64_t> &ids = series[each.zone.id()];
        ids.insert(ids.end(), each.series.begin(), each.series.end());
    }
    std::vector<ZoneMeters> list;
    for (auto &[id, group] : groups) {
        // With several zones each group needs its filter even when no meter is named, or a query
        // for one zone would also return the meters of the others. Moving a group out below leaves
        // its map entry in place, so the size tested here stays the same throughout the loop.
        if (!meter.isEmpty() || groups.size() > 1)
            group.filter = seriesfilter(series[id]);
        list.push_back(std::move(group));
    }
    return list;
}

// Keeps NULL apart from 0: a register without a value is not the same as one that counted nothing.
std::optional<double> optionalof(const SqlValue &value)
{
    if (sqlisnull(value))
        return std::nullopt;
    return sqldouble(value);
}

QDate monthstart(const QDate &date)
{
    return QDate(date.year(), date.month(), 1);
}

// The meter's own peaks in the last telegram of series before end that has
// them; nothing for a meter that sends no running demand.
bool readmeterpeaks(SqlLink &link, std::int64_t series, std::int64_t end, const QTimeZone &zone,
                    std::vector<MeterPeak> &peaks, QString &error)
{
    std::vector<SqlRow> rows;
    // The newest telegram before end decides whether the meter sends a running demand at all. An
    // end in the past gives the peaks as they stood then.
    if (!link.exec("SELECT demand_import_current FROM telegrams WHERE series_id = $1 AND meter_time < $2 "
                   "ORDER BY meter_time DESC LIMIT 1",
                   {series, end}, &rows, error))
        return false;
    // Having no peaks is a normal outcome, so this returns true with peaks untouched; false is
    // kept for failed queries.
    if (rows.empty() || sqlisnull(rows.front().front()))
        return true;
    // A second query, because the newest telegram may have no others; this takes the newest one
    // that does, which can be older than the one tested above.
    if (!link.exec("SELECT meter_time, others FROM telegrams WHERE series_id = $1 AND meter_time < $2 "
                   "AND others IS NOT NULL ORDER BY meter_time DESC LIMIT 1",
                   {series, end}, &rows, error))
        return false;
    if (rows.empty())
        return true;
    // Text that does not parse, or a missing key, gives an empty object here, so the lookups below
    // find nothing and no peak is added.
    const QJsonObject readings = QJsonDocument::fromJson(QByteArray::fromStdString(sqltext(rows.front()[1])))
                                     .object()
                                     .value(QStringLiteral("readings"))
                                     .toObject();
    // month decides which calendar month the peak counts for, in the meter's zone, while the
    // entry's own time is stored as the moment of the peak, or 0 when it cannot be read. An entry
    // without a numeric value is skipped.
    const auto add = [&peaks, &zone](const QJsonObject &entry, const QDateTime &month) {
        const QJsonValue value = entry.value(QStringLiteral("value"));
        if (!value.isDouble() || !month.isValid())
            return;
        const QDateTime time = QDateTime::fromString(entry.value(QStringLiteral("time")).toString(), Qt::ISODate);
        const QDate local = month.toTimeZone(zone).date();
        peaks.push_back({local.year(), local.month(), value.toDouble(), time.isValid() ? time.toSecsSinceEpoch() : 0});
    };
    const QJsonObject current = readings.value(QStringLiteral("1-0:1.6.0")).toObject();
    // The running month is taken from the telegram's meter time, so this figure has a month even
    // when its own time cannot be read.
    if (!current.isEmpty())
        add(current, QDateTime::fromSecsSinceEpoch(sqlint(rows.front()[0]), QTimeZone::utc()));
    for (const QJsonValue &each : readings.value(QStringLiteral("0-0:98.1.0")).toObject().value(QStringLiteral("value")).toArray()) {
        const QJsonObject entry = each.toObject();
        const QDateTime time = QDateTime::fromString(entry.value(QStringLiteral("time")).toString(), Qt::ISODate);
        // A past month has no other source for its month than the entry's time, so an entry
        // without a valid one is left out.
        if (time.isValid())
            add(entry, time);
    }
    // The running month's figure is the newest: it goes last, so it wins.
    std::stable_sort(peaks.begin(), peaks.end(), [](const MeterPeak &a, const MeterPeak &b) { return a.time < b.time; });
    return true;
}

// Takes Qt's day numbers, 1 for Monday to 7 for Sunday: 1 gives (1 + 6) % 7 = 0, "mon", and 7
// gives 13 % 7 = 6, "sun".
QString weekdayname(int day)
{
    static const char *const names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    return QString::fromLatin1(names[(day + 6) % 7]);
}

// For the text tables: local time without a UTC offset, so the two passes through the repeated
// hour in autumn look alike.
QString shorttime(std::int64_t utc, const QTimeZone &zone)
{
    return QDateTime::fromSecsSinceEpoch(utc, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString weekdayof(std::int64_t utc, const QTimeZone &zone)
{
    return weekdayname(QDateTime::fromSecsSinceEpoch(utc, zone).date().dayOfWeek());
}

// Lets Qt do the quoting and escaping: the text is written as a one-element array, ["a"], and the
// brackets are cut off, which leaves "a" with its quotes. Callers therefore add no quotes of their
// own.
QString jsontext(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Quotes a field only when it holds a comma, a quote or a newline, doubling the quotes inside:
// a,"b" becomes "a,""b""".
QString csvtext(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

}  // namespace

// Gathers per meter the quarters and reported peaks that monthpeaks needs, over a longer span than
// first to last. The result therefore also holds earlier months, which a caller that lists months
// has to drop.
bool readmonthpeaks(SqlLink &link, const CapacityRule &rule, const QString &meter, const QDate &first,
                    const QDate &last, std::map<QString, std::vector<MonthPeak>> &peaks, QString &error)
{
    peaks.clear();
    std::map<std::int64_t, QString> names;
    std::map<QString, MeterSeries> meters;
    if (!readseries(link, meter, names, meters, error))
        return false;
    // Starts months - 1 earlier so that the average of the first month asked for has its whole
    // history: with 12 months and first in March 2026, reading starts at 1 April 2025.
    const QDate from = monthstart(first).addMonths(-(rule.months - 1));
    // Exclusive end: the first day of the month after last.
    const QDate to = monthstart(last).addMonths(1);
    // The months of each zone's meters in that zone.
    for (const ZoneMeters &group : byzone(meter, meters)) {
        std::map<QString, std::vector<QuarterImport>> quarters;
        if (rule.meterpeaksapply()) {
            // A month's highest quarter hour from its day rows: one quarter per month and series.
            const std::string statement = "SELECT series_id, " + peakexpression("peak_demand", "peak_start")
                                          + " FROM days WHERE start >= $1 AND start < $2" + group.filter
                                          + " GROUP BY series_id";
            // One query per month, because the statement groups by series only and gives a single
            // peak for the span it covers. The bounds are local midnights, so months with a clock
            // change get their true length.
            for (QDate month = from; month < to; month = month.addMonths(1)) {
                std::vector<SqlRow> rows;
                if (!link.exec(statement,
                               {localmidnight(month, group.zone), localmidnight(month.addMonths(1), group.zone)},
                               &rows, error))
                    return false;
                for (const SqlRow &row : rows) {
                    // The peak is NULL when none of the series' days in this month has one; such a
                    // month adds no quarter.
                    if (row.size() != 2 || sqlisnull(row[1]))
                        continue;
                    const DayPeak peak = unpackpeak(sqlint(row[1]));
                    // The day rows hold demand in kW, while QuarterImport wants the energy of the
                    // quarter hour: 3.6 kW becomes 0.9 kWh, which times 4 is 3.6 kW again. Series
                    // of one meter end up in one list.
                    quarters[names[sqlint(row[0])]].push_back({peak.start, peak.demand / 4});
                }
            }
        } else {
            // A rule the meter does not count itself may look at hour windows, certain hours or
            // weighted nights, so the highest quarter of a day is not enough and every quarter
            // hour is read.
            std::vector<SqlRow> rows;
            if (!link.exec("SELECT series_id, start, used_import_total FROM quarterhours WHERE start >= $1 AND start < $2"
                               + group.filter,
                           {localmidnight(from, group.zone), localmidnight(to, group.zone)}, &rows, error))
                return false;
            for (const SqlRow &row : rows)
                if (!sqlisnull(row[2]))
                    quarters[names[sqlint(row[0])]].push_back({sqlint(row[1]), sqldouble(row[2])});
        }
        for (const QString &name : group.names) {
            const auto found = quarters.find(name);
            // A meter without any quarter in the span gets no entry in peaks, and its telegrams
            // are not read.
            if (found == quarters.end())
                continue;
            std::vector<MeterPeak> meterpeaks;
            if (rule.meterpeaksapply()) {
                // A meter can have several series, and each may hold telegrams with peaks of its
                // own, so all of them are asked.
                for (const std::int64_t series : meters[name].series) {
                    std::vector<MeterPeak> read;
                    if (!readmeterpeaks(link, series, localmidnight(to, group.zone), group.zone, read, error))
                        return false;
                    // A telegram can list months from before the span; only those from from up to,
                    // but not including, to are passed on.
                    for (const MeterPeak &peak : read)
                        if (QDate(peak.year, peak.month, 1) >= from && QDate(peak.year, peak.month, 1) < to)
                            meterpeaks.push_back(peak);
                }
            }
            peaks[name] = monthpeaks(rule, found->second, meterpeaks, group.zone);
        }
    }
    return true;
}

// Prices each report row from the quarter hours inside its period. All quarter hours are read at
// once for the whole report and then cut per row, instead of one query per row.
bool addreportcosts(SqlLink &link, const Tariff &tariff, const ReportRequest &request, Report &report, QString &error)
{
    // Set before the early return, so a report without rows is marked as having costs too.
    report.withcosts = true;
    if (report.rows.empty() || report.periods.empty())
        return true;
    std::map<std::int64_t, QString> names;
    std::map<QString, MeterSeries> meters;
    if (!readseries(link, request.meter, names, meters, error))
        return false;
    // The quarter hours of every row's period, each in its meter's zone.
    std::int64_t from = report.rows.front().period.start;
    // The widest span over all rows, since the same period starts and ends at different instants
    // for meters in different zones.
    std::int64_t to = report.rows.front().period.end;
    for (const ReportRow &row : report.rows) {
        from = std::min(from, row.period.start);
        to = std::max(to, row.period.end);
    }
    // The column order fixes the indexes used below: series and start at 0 and 1, import tariffs
    // at 2 to 5 with their total at 6, export tariffs at 7 to 10 with their total at 11, and gas
    // at 12.
    std::string columns;
    for (const char *direction : {"import", "export"}) {
        for (int index = 1; index <= 4; ++index)
            columns += std::string(", used_") + direction + "_t" + std::to_string(index);
        columns += std::string(", used_") + direction + "_total";
    }
    std::vector<SqlRow> rows;
    // The order by start is needed for the binary searches below; it holds within each meter's
    // list even when several series feed it.
    if (!link.exec("SELECT series_id, start" + columns + ", used_gas FROM quarterhours WHERE start >= $1 AND start < $2"
                       + seriesfilter(request.meter, meters) + " ORDER BY start",
                   {from, to}, &rows, error))
        return false;
    std::map<QString, std::vector<QuarterEnergy>> quarters;
    for (const SqlRow &row : rows) {
        if (row.size() != 13)
            continue;
        QuarterEnergy quarter;
        quarter.start = sqlint(row[1]);
        // Tariff n sits at index n - 1: tariff 3 has index 2 and comes from columns 4 and 9.
        for (std::size_t index = 0; index < 4; ++index) {
            quarter.import[index] = optionalof(row[2 + index]);
            quarter.exported[index] = optionalof(row[7 + index]);
        }
        quarter.importtotal = optionalof(row[6]);
        quarter.exporttotal = optionalof(row[11]);
        quarter.gas = optionalof(row[12]);
        quarters[names[sqlint(row[0])]].push_back(quarter);
    }
    std::map<QString, std::map<int, double>> capacity;
    // Peaks are read only when the tariff has a capacity price; otherwise the map stays empty and
    // periodcosts gets no averages.
    if (tariff.capacityprice) {
        std::map<QString, std::vector<MonthPeak>> peaks;
        // The days come from the first and the last row, so this relies on the rows beginning with
        // the earliest period and ending with the latest.
        if (!readmonthpeaks(link, tariff.capacity, request.meter, report.rows.front().period.first,
                            report.rows.back().period.last, peaks, error))
            return false;
        for (const auto &[name, list] : peaks)
            capacity[name] = capacityaverages(list);
    }
    for (ReportRow &row : report.rows) {
        // A row without quarter hours keeps the costs it had, instead of being priced over
        // nothing.
        if (row.quarters == 0)
            continue;
        const std::vector<QuarterEnergy> &all = quarters[row.meter];
        // Finds the half-open range from start to end: a quarter hour that starts exactly at the
        // period's end belongs to the next period, so none is counted in both.
        const auto begin = std::lower_bound(all.begin(), all.end(), row.period.start,
                                            [](const QuarterEnergy &q, std::int64_t t) { return q.start < t; });
        const auto end = std::lower_bound(begin, all.end(), row.period.end,
                                          [](const QuarterEnergy &q, std::int64_t t) { return q.start < t; });
        // A row without a valid zone of its own is priced in the report's zone.
        const PeriodCosts costs = periodcosts(tariff, std::vector<QuarterEnergy>(begin, end), row.period.first,
                                              row.period.last, capacity[row.meter],
                                              row.zone.isValid() ? row.zone : report.zone);
        // Filled by position, so the order here has to follow the members of the row's costs.
        row.costs = {costs.importcost,   costs.exportrevenue, costs.gascost,
                     costs.fixedcost,    costs.capacitycost,  costs.totalcost,
                     costs.notes.join(QStringLiteral("; "))};
    }
    return true;
}

// Works without a tariff too: a null tariff means the default rule and rows without a cost.
bool readcapacityreport(SqlLink &link, const Tariff *tariff, const QString &meter, const QDate &first,
                        const QDate &last, std::vector<CapacityRow> &rows, QString &error)
{
    rows.clear();
    const CapacityRule rule = tariff ? tariff->capacity : CapacityRule();
    std::map<QString, std::vector<MonthPeak>> peaks;
    std::map<std::int64_t, QString> names;
    std::map<QString, MeterSeries> meters;
    // readmonthpeaks keeps its zones to itself, so the series are read here as well, for the zone
    // each row is shown in.
    if (!readseries(link, meter, names, meters, error) || !readmonthpeaks(link, rule, meter, first, last, peaks, error))
        return false;
    for (const auto &[name, list] : peaks) {
        for (const MonthPeak &peak : list) {
            const QDate month(peak.year, peak.month, 1);
            // Drops the earlier months that were read only for the rolling average. With first on
            // 15 March, March itself stays, because the comparison is with the start of its month.
            if (month < monthstart(first) || month > last)
                continue;
            CapacityRow row{name, peak, std::nullopt, meters[name].zone};
            // A twelfth of the price for each kW of the rolling average, not of the month's own
            // peak: a price of 48 and an average of 2.5 kW give 48 / 12 * 2.5 = 10.
            if (tariff && tariff->capacityprice)
                row.cost = *tariff->capacityprice / 12.0 * peak.averagekw;
            rows.push_back(row);
        }
    }
    return true;
}

// withcost decides on the column for heading and rows alike, so every line has the same number of
// fields; a row without a cost gets an empty one.
QString capacitycsv(const std::vector<CapacityRow> &rows, bool withcost)
{
    QString text = QStringLiteral("meter,month,peak_kw,peak_start,billed_kw,average_kw,months,source");
    text += withcost ? QStringLiteral(",capacity_cost\n") : QStringLiteral("\n");
    for (const CapacityRow &row : rows) {
        const MonthPeak &p = row.peak;
        // The fields follow the heading's order. A peak start of 0 means unknown and leaves its
        // field empty rather than showing 1970.
        QStringList fields{csvtext(row.meter), QDate(p.year, p.month, 1).toString(QStringLiteral("yyyy-MM")),
                           reportnumber(p.peakkw), p.peakstart ? reportlocaltime(p.peakstart, row.zone) : QString(),
                           reportnumber(p.billedkw), reportnumber(p.averagekw), QString::number(p.monthsaveraged),
                           p.source};
        if (withcost)
            fields << (row.cost ? reportnumber(*row.cost) : QString());
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

// Writes one object per line with no array around them, so each line can be parsed by itself.
// Unknown values are null, where the CSV leaves the field empty.
QString capacityjson(const std::vector<CapacityRow> &rows, bool withcost)
{
    QString text;
    for (const CapacityRow &row : rows) {
        const MonthPeak &p = row.peak;
        QStringList members{
            QStringLiteral("\"meter\":") + jsontext(row.meter),
            QStringLiteral("\"month\":\"%1\"").arg(QDate(p.year, p.month, 1).toString(QStringLiteral("yyyy-MM"))),
            QStringLiteral("\"peak_kw\":") + reportnumber(p.peakkw),
            QStringLiteral("\"peak_start\":") + (p.peakstart ? jsontext(reportlocaltime(p.peakstart, row.zone)) : QStringLiteral("null")),
            QStringLiteral("\"billed_kw\":") + reportnumber(p.billedkw),
            QStringLiteral("\"average_kw\":") + reportnumber(p.averagekw),
            QStringLiteral("\"months\":%1").arg(p.monthsaveraged),
            QStringLiteral("\"source\":\"%1\"").arg(p.source)};
        if (withcost)
            members << QStringLiteral("\"capacity_cost\":") + (row.cost ? reportnumber(*row.cost) : QStringLiteral("null"));
        text += QLatin1Char('{') + members.join(QLatin1Char(',')) + QStringLiteral("}\n");
    }
    return text;
}

// Shows the same rows for reading: source stands before the figures, times have no offset, and a
// dash marks an unknown peak time or cost.
QString capacitytable(const std::vector<CapacityRow> &rows, bool withcost)
{
    std::vector<QStringList> lines;
    QStringList heading{QStringLiteral("meter"), QStringLiteral("month"), QStringLiteral("source"),
                        QStringLiteral("peak kW"), QStringLiteral("peak at"), QStringLiteral("billed kW"),
                        QStringLiteral("average kW"), QStringLiteral("months")};
    if (withcost)
        heading << QStringLiteral("cost EUR");
    // The heading is the first line, so it is laid out in columns together with the rows.
    lines.push_back(heading);
    for (const CapacityRow &row : rows) {
        const MonthPeak &p = row.peak;
        QStringList line{row.meter, QDate(p.year, p.month, 1).toString(QStringLiteral("yyyy-MM")), p.source,
                         reportnumber(p.peakkw), p.peakstart ? shorttime(p.peakstart, row.zone) : QStringLiteral("-"),
                         reportnumber(p.billedkw), reportnumber(p.averagekw), QString::number(p.monthsaveraged)};
        if (withcost)
            line << (row.cost ? reportnumber(*row.cost) : QStringLiteral("-"));
        lines.push_back(line);
    }
    return QStringLiteral("Peak demand per month in kW (billed: at least the floor; average: of the last months, "
                          "as the bill counts them); local time\n")
           + reportcolumns(lines, 3);
}

// Lists up to top windows per meter for the month that holds month, as the rule counts them. A
// meter without quarter hours in that month gives no rows.
bool readpeaksreport(SqlLink &link, const CapacityRule &rule, const QString &meter, const QDate &month, int top,
                     std::vector<PeakRow> &rows, QString &error)
{
    rows.clear();
    std::map<std::int64_t, QString> names;
    std::map<QString, MeterSeries> meters;
    if (!readseries(link, meter, names, meters, error))
        return false;
    const QDate first = monthstart(month);
    // Each zone's meters: their month, days and weekdays in that zone.
    std::map<QString, std::vector<QuarterImport>> quarters;
    // Kept per meter because the zone is needed again after the queries, to find the windows'
    // local days and to print their times.
    std::map<QString, QTimeZone> zones;
    for (const ZoneMeters &group : byzone(meter, meters)) {
        std::vector<SqlRow> result;
        if (!link.exec("SELECT series_id, start, used_import_total FROM quarterhours WHERE start >= $1 AND start < $2"
                           + group.filter,
                       {localmidnight(first, group.zone), localmidnight(first.addMonths(1), group.zone)}, &result,
                       error))
            return false;
        for (const SqlRow &row : result)
            if (!sqlisnull(row[2]))
                quarters[names[sqlint(row[0])]].push_back({sqlint(row[1]), sqldouble(row[2])});
        for (const QString &name : group.names)
            zones[name] = group.zone;
    }
    for (const auto &[name, list] : quarters) {
        // The windows arrive highest counted first, so taking them from the front gives the
        // ranking.
        const std::vector<DemandWindow> windows = countedwindows(rule, list, zones[name]);
        // Ranks start at 1 for each meter, and a top of 0 or less gives no rows.
        for (std::size_t at = 0; at < windows.size() && int(at) < top; ++at)
            rows.push_back({name, int(at) + 1, windows[at], zones[name]});
    }
    return true;
}

// demand_kw is the average power in the window and counted_kw the figure after the rule's
// weighting; the ranks follow the second.
QString peakscsv(const std::vector<PeakRow> &rows)
{
    QString text = QStringLiteral("meter,rank,start,weekday,demand_kw,counted_kw\n");
    for (const PeakRow &row : rows)
        text += QStringList{csvtext(row.meter), QString::number(row.rank), reportlocaltime(row.window.start, row.zone),
                            weekdayof(row.window.start, row.zone),
                            reportnumber(row.window.kw), reportnumber(row.window.counted)}
                    .join(QLatin1Char(','))
                + QLatin1Char('\n');
    return text;
}

// One object per line. jsontext brings its own quotes for meter and start, whereas the weekday,
// one of seven fixed words, is quoted in the pattern.
QString peaksjson(const std::vector<PeakRow> &rows)
{
    QString text;
    for (const PeakRow &row : rows)
        text += QStringLiteral("{\"meter\":%1,\"rank\":%2,\"start\":%3,\"weekday\":\"%4\",\"demand_kw\":%5,\"counted_kw\":%6}\n")
                    .arg(jsontext(row.meter))
                    .arg(row.rank)
                    .arg(jsontext(reportlocaltime(row.window.start, row.zone)), weekdayof(row.window.start, row.zone),
                         reportnumber(row.window.kw), reportnumber(row.window.counted));
    return text;
}

// Needs the rule only for the line above the table, which names the window length and whether each
// day counts once.
QString peakstable(const std::vector<PeakRow> &rows, const CapacityRule &rule)
{
    std::vector<QStringList> lines{{QStringLiteral("meter"), QStringLiteral("start"), QStringLiteral("day"),
                                    QStringLiteral("rank"), QStringLiteral("demand kW"), QStringLiteral("counted kW")}};
    for (const PeakRow &row : rows)
        lines.push_back({row.meter, shorttime(row.window.start, row.zone), weekdayof(row.window.start, row.zone),
                         QString::number(row.rank), reportnumber(row.window.kw), reportnumber(row.window.counted)});
    return QStringLiteral("The highest %1-minute windows of the month%2; local time\n")
               .arg(rule.window)
               .arg(rule.distinctdays ? QStringLiteral(", one a day") : QString())
           + reportcolumns(lines, 3);
}
