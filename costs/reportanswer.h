#pragma once

#include "history/report.h"
#include "history/sqllink.h"

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <optional>

struct Tariff;

// The one way a report is asked for and answered from the history store,
// for p1read --report and the web server's /api/report alike: the ranges a
// report takes when none is given, the report read (history/report,
// costs/costreport) and written in the form asked for.

enum class ReportForm { table, csv, json };

// What a report tells: energy (and costs) per period, energy per quarter
// hour, or peak demand.
enum class ReportSubject { periods, quarters, capacity, peaks };

struct ReportQuestion {
    ReportSubject subject = ReportSubject::periods;
    ReportPeriodKind kind = ReportPeriodKind::day;  // of periods
    QString meter;      // empty: every meter with readings in the range
    QDate from;         // first and last local date, both included; invalid: the subject's default
    QDate to;
    QDate month;        // of peaks: its first day
    int top = 10;       // of peaks: the windows listed per meter
    const Tariff *tariff = nullptr;  // prices periods, and gives capacity and peaks their rule; null: none
    // The zone asked for (p1read --meter-zone), which must be the one the
    // store made the meter's days in; none: that zone, each meter's own.
    std::optional<QTimeZone> zone;
    ReportForm form = ReportForm::table;
};

enum class ReportOutcome {
    answered,      // text holds the report
    nothing,       // no readings in the range
    unknownmeter,  // the store has no such meter
    otherzone,     // the zone asked for is not the one the store counts the meter's days in
    badrange,      // a range that cannot be reported (ends before it begins, too long)
    failed,        // the store could not be read
};

struct ReportAnswer {
    ReportOutcome outcome = ReportOutcome::failed;
    QString text;    // answered: the report in its form
    QString error;   // otherwise: what went wrong, one line, with the store and dates
    QDate from;      // the range reported (the defaults filled in)
    QDate to;
    Report report;   // periods: the report read, for a chart of it
};

// The defaults, with today the local date in the zone of the meter's days
// (of the first meter by name when none is named):
// - periods: to today; from the first of to's month (days), twelve weeks
//   back (weeks), the first of January (months) or the year of the first
//   reading (years);
// - quarters: a day, today or from's; from alone is that day, to alone too;
//   at most maximumquarterdays days;
// - capacity: to today, from the first of the month eleven months before;
// - peaks: question.month.
ReportAnswer answerreport(SqlLink &link, const ReportQuestion &question);
