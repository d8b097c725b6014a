/*
 * Writes finished reports as text: period reports and quarter-hour reports, each as CSV, one JSON
 * object a line, or an aligned table. The three writers of the period report walk the same list
 * from quantitiesof(), which ties a column's key, its heading and the function that reads it from
 * a row, so header and cells cannot drift apart. Readers return an optional value, and each writer
 * decides what stands for an absent one. The quarter-hour writers have fixed columns and share
 * only the helpers for numbers, times, quoting and alignment. Nothing is kept between calls.
 */
#include "history/reportformat.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The quantities of a row in the order of the CSV columns after quarters.
struct Quantity {
    QString key;      // "import_t1"
    QString heading;  // "imp T1" for the table
    // Reads the quantity from a row; an empty result means the row has no such value, which is not
    // the same as zero.
    std::function<ReportValue(const ReportRow &)> of;
};

// The order of the entries is the order of the CSV columns, of the JSON members and of the table,
// so moving one changes all three.
std::vector<Quantity> quantities()
{
    std::vector<Quantity> all;
    // Tariffs count from 0 in the row's arrays and from 1 in the names: index 0 becomes import_t1
    // and "in T1". The reader captures tariff by value because it is called long after the loop
    // has ended.
    for (int tariff = 0; tariff < 4; ++tariff)
        all.push_back({QStringLiteral("import_t%1").arg(tariff + 1), QStringLiteral("in T%1").arg(tariff + 1),
                       [tariff](const ReportRow &row) { return row.import[static_cast<std::size_t>(tariff)]; }});
    all.push_back({QStringLiteral("import_total"), QStringLiteral("in total"),
                   [](const ReportRow &row) { return row.importtotal; }});
    for (int tariff = 0; tariff < 4; ++tariff)
        all.push_back({QStringLiteral("export_t%1").arg(tariff + 1), QStringLiteral("out T%1").arg(tariff + 1),
                       [tariff](const ReportRow &row) { return row.exported[static_cast<std::size_t>(tariff)]; }});
    all.push_back({QStringLiteral("export_total"), QStringLiteral("out total"),
                   [](const ReportRow &row) { return row.exporttotal; }});
    all.push_back({QStringLiteral("gas"), QStringLiteral("gas m3"), [](const ReportRow &row) { return row.gas; }});
    all.push_back({QStringLiteral("peak_demand"), QStringLiteral("peak kW"),
                   [](const ReportRow &row) { return row.peakdemand; }});
    return all;
}

// The quantities of a report's rows: with costs when it has them.
std::vector<Quantity> quantitiesof(const Report &report)
{
    std::vector<Quantity> all = quantities();
    if (!report.withcosts)
        return all;
    // Pairs each key with the member of ReportCosts that holds it, so that one loop makes all the
    // cost columns.
    const std::pair<const char *, ReportValue ReportCosts::*> costs[] = {
        {"import_cost", &ReportCosts::importcost}, {"export_revenue", &ReportCosts::exportrevenue},
        {"gas_cost", &ReportCosts::gascost},       {"fixed_cost", &ReportCosts::fixedcost},
        {"capacity_cost", &ReportCosts::capacitycost}, {"total_cost", &ReportCosts::totalcost}};
    for (const auto &[key, member] : costs) {
        const QString name = QString::fromLatin1(key);
        QString heading = name;
        heading.replace(QLatin1Char('_'), QLatin1Char(' '));
        // The heading is shortened in place while name keeps the full key: "gas cost" becomes "gas
        // EUR", "export revenue" becomes "export rev EUR". The capture member = member is needed
        // because C++17 does not let a lambda capture a structured binding by its name.
        all.push_back({name, heading.replace(QLatin1String(" cost"), QString()).replace(QLatin1String(" revenue"), QStringLiteral(" rev")) + QStringLiteral(" EUR"),
                       [member = member](const ReportRow &row) { return row.costs.*member; }});
    }
    return all;
}

// Text passes unchanged unless it holds a comma, a double quote or a line break, which would
// otherwise split or end the field. Then it is wrapped in quotes and its own quotes are doubled:
// a"b becomes "a""b".
QString csvfield(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Leaves the escaping to QJsonDocument: the text goes in as the only element of an array, and
// cutting off the first and last byte removes the brackets, so ["a"] gives "a" with its quotes.
// This relies on the compact form, as the indented one puts line breaks inside the brackets.
QString jsonstring(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The zone a row's times are shown in: its meter's.
QTimeZone zoneof(const ReportRow &row, const Report &report)
{
    // A row without a valid zone of its own falls back to the zone of the report.
    return row.zone.isValid() ? row.zone : report.zone;
}

// Empty for a row without a peak demand; peakstart counts only when peakdemand has a value.
QString peaktime(const ReportRow &row, const QTimeZone &zone)
{
    return row.peakdemand ? reportlocaltime(row.peakstart, zone) : QString();
}

// The table's text of a peak's start: "2026-03-29 18:45".
QString shortpeaktime(const ReportRow &row, const QTimeZone &zone)
{
    if (!row.peakdemand)
        return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(row.peakstart, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Must name the columns in the order in which reportcsv() appends its fields: five fixed ones, the
// quantities, peak_start and, with costs, cost_note.
QStringList csvheader(const Report &report)
{
    QStringList header{QStringLiteral("meter"), QStringLiteral("period"), QStringLiteral("from"),
                       QStringLiteral("to"), QStringLiteral("quarters")};
    for (const Quantity &quantity : quantitiesof(report))
        header << quantity.key;
    header << QStringLiteral("peak_start");
    if (report.withcosts)
        header << QStringLiteral("cost_note");
    return header;
}

} // namespace

QString reportnumber(double value)
{
    // NaN and infinity have no form in JSON and would spoil a column of numbers, so they are
    // written as zero.
    if (!std::isfinite(value))
        return QStringLiteral("0.000");
    // Rounding comes before the test for zero: -0.0004 rounds to -0.0, which equals 0.0 and is
    // replaced by a plain zero, so the text is "0.000" and not "-0.000".
    const double rounded = std::round(value * 1000.0) / 1000.0;
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 3);
}

// The offset in the text keeps the repeated hour apart when the clocks go back: 02:30 comes once
// with +02:00 and once with +01:00 in Amsterdam.
QString reportlocaltime(std::int64_t utcseconds, const QTimeZone &zone)
{
    return QDateTime::fromSecsSinceEpoch(utcseconds, zone).toString(Qt::ISODate);
}

// Takes two passes, since no cell can be padded before the widest one of its column is known.
// Lines may differ in length; a short line just ends early.
QString reportcolumns(const std::vector<QStringList> &lines, int textcolumns)
{
    std::vector<int> widths;
    for (const QStringList &line : lines)
        for (int at = 0; at < line.size(); ++at) {
            // Columns are visited from left to right, so widths is at most one entry short here
            // and a single push is enough.
            if (std::size_t(at) >= widths.size())
                widths.push_back(0);
            widths[std::size_t(at)] = std::max(widths[std::size_t(at)], int(line.at(at).size()));
        }
    QString text;
    for (const QStringList &line : lines) {
        QStringList cells;
        for (int at = 0; at < line.size(); ++at)
            cells << (at < textcolumns ? line.at(at).leftJustified(widths[std::size_t(at)])
                                       : line.at(at).rightJustified(widths[std::size_t(at)]));
        QString joined = cells.join(QStringLiteral("  "));
        // Padding of the last cell, or an empty last cell, would leave spaces at the end of the
        // line.
        while (joined.endsWith(QLatin1Char(' ')))
            joined.chop(1);
        text += joined + QLatin1Char('\n');
    }
    return text;
}

QString reportcsv(const Report &report)
{
    const std::vector<Quantity> all = quantitiesof(report);
    QString text = csvheader(report).join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const ReportRow &row : report.rows) {
        QStringList fields{csvfield(row.meter), row.period.label, row.period.first.toString(Qt::ISODate),
                           row.period.last.toString(Qt::ISODate), QString::number(row.quarters)};
        for (const Quantity &quantity : all) {
            const ReportValue value = quantity.of(row);
            // An absent value still adds an empty field, which keeps the later columns in their
            // places.
            fields << (value ? reportnumber(*value) : QString());
        }
        fields << peaktime(row, zoneof(row, report));
        if (report.withcosts)
            fields << csvfield(row.costs.note);
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

// Objects are put together as text because a QJsonObject would sort its keys and write 12.340 as
// 12.34.
QString reportjson(const Report &report)
{
    const std::vector<Quantity> all = quantitiesof(report);
    QString text;
    for (const ReportRow &row : report.rows) {
        QStringList members{
            QStringLiteral("\"meter\":") + jsonstring(row.meter),
            QStringLiteral("\"period\":") + jsonstring(row.period.label),
            QStringLiteral("\"from\":\"%1\"").arg(row.period.first.toString(Qt::ISODate)),
            QStringLiteral("\"to\":\"%1\"").arg(row.period.last.toString(Qt::ISODate)),
            QStringLiteral("\"quarters\":%1").arg(row.quarters)};
        for (const Quantity &quantity : all) {
            const ReportValue value = quantity.of(row);
            members << QStringLiteral("\"%1\":%2").arg(quantity.key, value ? reportnumber(*value)
                                                                          : QStringLiteral("null"));
        }
        // The null stands without quotes, while a time goes through jsonstring() and gets them.
        members << QStringLiteral("\"peak_start\":")
                       + (row.peakdemand ? jsonstring(peaktime(row, zoneof(row, report))) : QStringLiteral("null"));
        if (report.withcosts)
            members << QStringLiteral("\"cost_note\":")
                           + (row.costs.note.isEmpty() ? QStringLiteral("null") : jsonstring(row.costs.note));
        text += QLatin1Char('{') + members.join(QLatin1Char(',')) + QStringLiteral("}\n");
    }
    return text;
}

// Gathers the table by column, because whether a column appears at all depends on every row, and
// then writes it out line by line.
QString reporttable(const Report &report)
{
    std::vector<QStringList> columns;  // each: heading, then a cell per row
    // Calls cell for all rows before it returns and does not keep it, so the callers may capture
    // loop variables by reference.
    auto addcolumn = [&columns, &report](const QString &heading, const std::function<QString(const ReportRow &)> &cell) {
        QStringList column{heading};
        for (const ReportRow &row : report.rows)
            column << cell(row);
        columns.push_back(column);
    };
    if (report.meters.size() > 1)
        addcolumn(QStringLiteral("meter"), [](const ReportRow &row) { return row.meter; });
    addcolumn(QStringLiteral("period"), [](const ReportRow &row) { return row.period.label; });
    // Taken before the quantities are added: 1 with the period alone, 2 with the meter in front.
    // Columns below this index are left-aligned.
    const std::size_t textcolumns = columns.size();
    for (const Quantity &quantity : quantitiesof(report)) {
        const bool present = std::any_of(report.rows.begin(), report.rows.end(),
                                         [&quantity](const ReportRow &row) { return quantity.of(row).has_value(); });
        // The "_t" is found in import_t1 to export_t4 and also in import_total and export_total,
        // so those columns go when no row has a value. Gas, peak and cost columns stay and show
        // "-".
        const bool tariff = quantity.key.contains(QLatin1String("_t")) && !quantity.key.endsWith(QLatin1String("_cost"));
        if (tariff && !present)
            continue;
        addcolumn(quantity.heading, [&quantity](const ReportRow &row) {
            const ReportValue value = quantity.of(row);
            return value ? reportnumber(*value) : QStringLiteral("-");
        });
    }
    addcolumn(QStringLiteral("peak at"), [&report](const ReportRow &row) { return shortpeaktime(row, zoneof(row, report)); });

    QString text = QStringLiteral("Energy in kWh (in: imported, out: exported, T1..T4: tariffs), gas in m3, "
                                  "peak: highest quarter-hour demand in kW; local time\n");
    // One more than the rows, for the heading; addcolumn gives every column exactly that many
    // cells, so column.at(line) stays in range.
    const int lines = static_cast<int>(report.rows.size()) + 1;
    for (int line = 0; line < lines; ++line) {
        QStringList cells;
        for (std::size_t index = 0; index < columns.size(); ++index) {
            const QStringList &column = columns[index];
            int width = 0;
            for (const QString &cell : column)
                width = std::max(width, static_cast<int>(cell.size()));
            // The last column, "peak at", holds text as well and is left-aligned like the first
            // ones.
            const bool left = index < textcolumns || index + 1 == columns.size();
            cells << (left ? column.at(line).leftJustified(width) : column.at(line).rightJustified(width));
        }
        QString joined = cells.join(QStringLiteral("  "));
        while (joined.endsWith(QLatin1Char(' ')))
            joined.chop(1);
        text += joined + QLatin1Char('\n');
    }
    if (report.withcosts) {
        text += QStringLiteral("Costs in EUR (three decimals); \"-\": not priced\n");
        // Notes follow below the table, one line for each row that has one, and name the meter
        // only when the table has a meter column too.
        for (const ReportRow &row : report.rows)
            if (!row.costs.note.isEmpty())
                text += QStringLiteral("%1%2: %3\n").arg(report.meters.size() > 1 ? row.meter + QLatin1Char(' ') : QString(),
                                                          row.period.label, row.costs.note);
    }
    return text;
}

namespace {

// The caller passes its own text for an absent value: empty for CSV, null for JSON, "-" for the
// table.
QString quarternumber(const ReportValue &value, const QString &absent)
{
    return value ? reportnumber(*value) : absent;
}

} // namespace

// Every row takes the zone of the report, whereas reportcsv() asks zoneof() for each row.
QString quartercsv(const QuarterReport &report)
{
    QString text = QStringLiteral("meter,start,import_total,export_total,demand\n");
    for (const QuarterRow &row : report.rows)
        text += QStringList{csvfield(row.meter), reportlocaltime(row.start, report.zone),
                            quarternumber(row.importtotal, QString()), quarternumber(row.exporttotal, QString()),
                            quarternumber(row.demand, QString())}
                    .join(QLatin1Char(','))
                + QLatin1Char('\n');
    return text;
}

QString quarterjson(const QuarterReport &report)
{
    const QString null = QStringLiteral("null");
    QString text;
    // All texts go to a single arg() call, which fills the places in one pass; with chained calls
    // a meter name holding "%2" would be taken for a place to fill.
    for (const QuarterRow &row : report.rows)
        text += QStringLiteral("{\"meter\":%1,\"start\":\"%2\",\"import_total\":%3,\"export_total\":%4,\"demand\":%5}\n")
                    .arg(jsonstring(row.meter), reportlocaltime(row.start, report.zone),
                         quarternumber(row.importtotal, null), quarternumber(row.exporttotal, null),
                         quarternumber(row.demand, null));
    return text;
}

QString quartertable(const QuarterReport &report)
{
    const bool meters = report.meters.size() > 1;
    std::vector<QStringList> lines;
    lines.push_back(QStringList{QStringLiteral("start"), QStringLiteral("in kWh"), QStringLiteral("out kWh"),
                                QStringLiteral("demand kW")});
    if (meters)
        lines.back().prepend(QStringLiteral("meter"));
    const QString dash = QStringLiteral("-");
    for (const QuarterRow &row : report.rows) {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(row.start, report.zone);
        // Minutes east of UTC. The sign is written apart from the digits, so an offset of less
        // than an hour keeps it: 120 gives "+02:00", -210 gives "-03:30" and -30 gives "-00:30".
        const int offset = start.offsetFromUtc() / 60;
        QStringList line{start.toString(QStringLiteral("yyyy-MM-dd HH:mm "))
                             + QStringLiteral("%1%2:%3")
                                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                   .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                   .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')),
                         quarternumber(row.importtotal, dash), quarternumber(row.exporttotal, dash),
                         quarternumber(row.demand, dash)};
        // Follows the same condition as the heading, so that headings and cells stay above each
        // other.
        if (meters)
            line.prepend(row.meter);
        lines.push_back(line);
    }
    return QStringLiteral("Energy per quarter hour in kWh (in: imported, out: exported), demand: its average "
                          "import in kW; local time\n")
           + reportcolumns(lines, meters ? 2 : 1);
}
