#pragma once

#include "history/reportperiods.h"
#include "history/sqllink.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Reports from the history: per period and meter the energy imported and
// exported per tariff and in total, the gas, and the highest quarter-hour
// demand with the quarter hour it came in.
//
// Contract: a report of periods only reads the tables meters, series and
// days (the quarter-hour report below reads quarterhours). Every
// period is a union of whole local days, so it adds up the day sums
// (history/daysums.h) whose start lies in a period: the used_ columns of
// its quarter hours, so that a register reset or a replaced meter (a new
// series) shows neither a negative nor a jump. One statement per period,
// each reading the days of that period only (through the index on start, or
// with a meter named through the key (series_id, start)); in SQL that SQLite
// and PostgreSQL both speak. A failing statement ends the report with the
// database's words; nothing is half-filled then.

// A quantity that may be absent: the meter sends no such register, or no
// quarter hour came in the period.
using ReportValue = std::optional<double>;

// What a row cost with a tariff (costs/costreport.h): EUR, empty where the
// tariff prices nothing of it or prices are missing (said in note).
struct ReportCosts {
    ReportValue importcost;
    ReportValue exportrevenue;
    ReportValue gascost;
    ReportValue fixedcost;
    ReportValue capacitycost;
    ReportValue totalcost;
    QString note;
};

struct ReportRow {
    QString meter;                       // the meter's name
    ReportPeriod period;                 // in the meter's zone
    QTimeZone zone;                      // the meter's, whose days its store rows count
    int quarters = 0;                    // quarter-hour rows added up
    std::array<ReportValue, 4> import;   // kWh per tariff 1..4
    ReportValue importtotal;             // kWh
    std::array<ReportValue, 4> exported; // kWh per tariff 1..4
    ReportValue exporttotal;             // kWh
    ReportValue gas;                     // m3
    ReportValue peakdemand;              // kW, the highest quarter-hour average import
    std::int64_t peakstart = 0;          // UTC seconds its quarter hour began at; 0 without peak
    ReportCosts costs;                   // with a tariff only
};

// What to report.
struct ReportRequest {
    ReportPeriodKind kind = ReportPeriodKind::day;
    QDate from;     // first and last local date, both included
    QDate to;
    QString meter;  // a meter's name; empty: every meter with a quarter hour from..to
    // The zone the periods are to count in; every meter reported on must
    // have its day rows in it. Nothing: each meter's own (see reportzone).
    std::optional<QTimeZone> zone = std::nullopt;
};

struct Report {
    ReportPeriodKind kind = ReportPeriodKind::day;
    QTimeZone zone = MeterZone().timezone();  // the periods' zone (see reportzone)
    std::vector<ReportPeriod> periods;  // in zone; a row's own are those of its meter's zone
    QStringList meters;            // the meters reported on, by name
    std::vector<ReportRow> rows;   // meter by meter (in the order of meters), period by period
    int quarters = 0;              // quarter hours added up in all rows
    bool withcosts = false;        // rows carry costs (a tariff was given)
};

// Opens the history store target (an SQLite file or a PostgreSQL URL) to
// read reports from: a file that does not exist is not made ("history store
// PATH does not exist"), and one without the history's tables or with a
// newer schema is refused. nullptr with error set otherwise.
std::unique_ptr<SqlLink> openhistoryforreading(const QString &target, QString &error);

// The zone a report on meter (every meter when empty) counts in unless
// told: the zone the meter's day rows were made in (history/daysums.h);
// for every meter, the one zone they share, or when they differ that of the
// first by name; Europe/Amsterdam in a store without meters. With asked,
// asked, when every such meter's days are in it. False with error on a
// database failure, an unknown meter, a zone this system does not know or
// a meter whose days are not in asked (as readreport says it).
bool reportzone(SqlLink &link, const QString &meter, const std::optional<QTimeZone> &asked, QTimeZone &zone,
                QString &error);

// The first local date (in zone) with a quarter hour of meter (every meter
// when empty); invalid when there is none or on failure (error set then).
QDate firstreportdate(SqlLink &link, const QString &meter, QString &error, const QTimeZone &zone);

// Reads the report request asks for into report, each meter's periods in
// the zone of its day rows. False with error on a database failure, an
// unknown meter ("no meter 'NAME' in history store WHERE"), too long a
// range, or a meter whose days are not in request.zone ("the days of meter
// 'NAME' in history store WHERE are counted in ZONE, not OTHER").
bool readreport(SqlLink &link, const ReportRequest &request, Report &report, QString &error);

// A report by quarter hours: per meter every quarter hour of the local days
// from..to (in the meters' zone: 92, 96 or 100 of them a day), with the
// energy imported and exported in it and its demand, the average import
// power. Read from the store's quarterhours table, the used_ columns of
// every series of a meter added up, so that a replaced meter or a register
// that went back never shows as a jump or a negative.
//
// Contract: a count of the series with readings, then one statement for
// the whole range, in SQL that SQLite and PostgreSQL both speak; at most
// maximumquarterdays days and maximumquarterrows rows (a meter's 31 days
// are 2976), so that the answer stays bounded however many meters the
// store has. A quarter hour without a row in the store is listed with its
// quantities absent. Failing, nothing is half-filled.

// The most days one quarter-hour report covers, and the most rows it has.
constexpr int maximumquarterdays = 31;
constexpr int maximumquarterrows = 100000;

struct QuarterRow {
    QString meter;
    std::int64_t start = 0;  // UTC seconds the quarter hour began at
    ReportValue importtotal; // kWh
    ReportValue exporttotal; // kWh
    ReportValue demand;      // kW, the quarter hour's average import
};

struct QuarterReport {
    QTimeZone zone = MeterZone().timezone();
    QStringList meters;            // by name
    std::vector<QuarterRow> rows;  // meter by meter, quarter hour by quarter hour
    int quarters = 0;              // rows that the store had
    bool toolarge = false;         // refused: more than maximumquarterdays or maximumquarterrows
};

// Reads the quarter hours of from..to (local dates in zone, both included)
// of meter (every meter with a quarter hour in the range when empty). False
// with error for a database failure, an unknown meter ("no meter 'NAME' in
// history store WHERE") or a range that cannot be.
bool readquarterreport(SqlLink &link, const QString &meter, const QDate &from, const QDate &to,
                       const QTimeZone &zone, QuarterReport &report, QString &error);
