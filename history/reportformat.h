#pragma once

#include "history/report.h"

#include <QString>
#include <QStringList>

#include <vector>

// A report written out as text, in three forms. Energy in kWh, gas in m3
// and demand in kW, each with three decimals ("12.340", never "-0.000" nor
// binary noise); an absent quantity is empty (CSV), null (JSON) or "-"
// (table). Times are local, each in its row's zone (its meter's).
//
// Contract: pure; every row of the report gives one line (the table adds
// its heading lines, CSV one header line). Meter names are quoted where the
// form needs it.

// "1234.500": value with three decimals.
QString reportnumber(double value);

// The local start of a quarter hour, ISO 8601 with its offset:
// "2026-03-29T18:45:00+02:00".
QString reportlocaltime(std::int64_t utcseconds, const QTimeZone &zone);

// Lines of cells as columns two spaces apart: the first textcolumns
// left-aligned, the rest right-aligned; no line ends in a space.
QString reportcolumns(const std::vector<QStringList> &lines, int textcolumns);

// A header line, then one line per row:
//   meter,period,from,to,quarters,import_t1,...,import_t4,import_total,
//   export_t1,...,export_t4,export_total,gas,peak_demand,peak_start
QString reportcsv(const Report &report);

// One JSON object per row and line, with the keys of the CSV header.
QString reportjson(const Report &report);

// A table for people: a column per quantity the meters sent (tariffs that
// are absent throughout are left out), numbers right-aligned, the units in
// the heading.
QString reporttable(const Report &report);

// A quarter-hour report (history/report.h) as text, in the same three forms.

// A header line "meter,start,import_total,export_total,demand", then a line
// a quarter hour; start in local time with its offset
// ("2026-03-29T03:00:00+02:00"), three decimals, an absent quantity empty.
QString quartercsv(const QuarterReport &report);

// One JSON object a quarter hour and line, with the keys of the CSV header;
// an absent quantity null.
QString quarterjson(const QuarterReport &report);

// A table for people, local times as "2026-03-29 03:00 +02:00".
QString quartertable(const QuarterReport &report);
