#pragma once

#include "costs/reportanswer.h"
#include "history/reportperiods.h"
#include "tools/commandline.h"

#include <QDate>
#include <QString>

// p1read's report options: --report and its companions, which read the
// history store instead of a meter.


struct ReportOptions {
    bool enabled = false;         // --report given
    ReportPeriodKind kind = ReportPeriodKind::day;
    QString store;                // --store: an SQLite file or a PostgreSQL URL
    QString meter;                // --meter: one meter; empty: every meter with readings
    QDate from;                   // --from, --to: invalid when not given
    QDate to;
    QString svg;                  // --svg: the chart's file; empty: no chart
    ReportForm form = ReportForm::table;  // from --csv and --json
    ReportSubject subject = ReportSubject::periods;  // --report capacity, --report peaks
    QString tariff;               // --tariff: the tariff file; empty: no costs
    QDate month;                  // --month: the month of --report peaks (its first day)
    int top = 10;                 // --top: the windows --report peaks lists per meter
    bool topgiven = false;
};

// The option group of --report, --store, --meter, --from, --to and --svg.
OptionGroup reportoptiongroup(ReportOptions &report);

// Checks the report options against each other once all are read: --report
// needs --store, its companions need --report, --from comes before --to.
// others names an option given that cannot go with --report ("'--connect'"),
// empty when none. False with a one-line message in error.
bool checkreportoptions(const ReportOptions &report, const QString &others, QString &error);
