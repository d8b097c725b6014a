#pragma once

#include "costs/capacity.h"
#include "costs/costs.h"
#include "costs/tariff.h"
#include "history/report.h"
#include "history/sqllink.h"

#include <QString>

#include <map>
#include <vector>

// Costs and peaks from the history store: the adapter between the store's
// quarter hours and the pure engines of costs/. Each meter's days, months,
// weekdays and peak windows count in the zone its day rows were made in
// (history/daysums.h), as its report rows do. Every query is in the SQL
// that SQLite and PostgreSQL both speak; a failing one ends the report with
// the database's words.
//
// Peaks: under a rule the meters count themselves (the Flemish default,
// CapacityRule::meterpeaksapply) the store's figure of a month is the
// highest quarter hour of its day rows ("days".peak_demand: used import
// times 4), one aggregate statement per month; and the meter's own figures
// come from the last telegram of each series with a 1-0:1.6.0 or 0-0:98.1.0
// reading up to the month's end (its "others"): 1-0:1.6.0 for the month the
// telegram was sent in, each 0-0:98.1.0 entry for the month of its peak's
// time (an entry without a time is a placeholder and skipped). Under any
// other rule the months' quarter hours are read and the rule counts them.

// Adds each row's costs to report (read with request) under tariff.
bool addreportcosts(SqlLink &link, const Tariff &tariff, const ReportRequest &request, Report &report,
                    QString &error);

// Month figures per meter name for the months first..last (any day of each),
// with the months before them that the rolling average needs.
bool readmonthpeaks(SqlLink &link, const CapacityRule &rule, const QString &meter, const QDate &first,
                    const QDate &last, std::map<QString, std::vector<MonthPeak>> &peaks, QString &error);

// The capacity report: per meter and month first..last its peak, billed and
// average figures and where they come from; with a tariff its capacity cost.
struct CapacityRow {
    QString meter;
    MonthPeak peak;
    std::optional<double> cost;  // EUR for the month, with a tariff
    QTimeZone zone;              // the meter's, in which its months count and times show
};

bool readcapacityreport(SqlLink &link, const Tariff *tariff, const QString &meter, const QDate &first,
                        const QDate &last, std::vector<CapacityRow> &rows, QString &error);

QString capacitycsv(const std::vector<CapacityRow> &rows, bool withcost);
QString capacityjson(const std::vector<CapacityRow> &rows, bool withcost);
QString capacitytable(const std::vector<CapacityRow> &rows, bool withcost);

// The peaks report: a month's highest windows per meter, as rule counts them.
struct PeakRow {
    QString meter;
    int rank = 0;
    DemandWindow window;
    QTimeZone zone;  // the meter's, in which its days, weekdays and times count
};

bool readpeaksreport(SqlLink &link, const CapacityRule &rule, const QString &meter, const QDate &month, int top,
                     std::vector<PeakRow> &rows, QString &error);

QString peakscsv(const std::vector<PeakRow> &rows);
QString peaksjson(const std::vector<PeakRow> &rows);
QString peakstable(const std::vector<PeakRow> &rows, const CapacityRule &rule);
