/*
 * Turns the text of --report and its companions into a ReportOptions and decides whether the
 * result is a usable combination. Reading goes option by option: reportoptiongroup pairs each
 * option with a callback that parses one value straight into the caller's ReportOptions, through
 * readkind and readdate where the value has a form of its own. Options may come in any order, so a
 * callback judges its own value alone, and rules that involve two options wait for
 * checkreportoptions. That check must therefore run after the last option is read. It sees no
 * record of what was typed: it infers it from non-empty strings, valid dates and the enabled and
 * topgiven flags.
 */
#include "tools/p1read/reportoptions.h"

#include "tools/p1read/optionvalues.h"

namespace {

// Splits the one --report value over two fields. The words capacity, peaks and quarters choose a
// subject and leave kind as it was, while a period word sets kind and leaves subject alone, which
// is periods by default. With "--report week", kind becomes week and subject stays periods.
// enabled is set only once the value is accepted.
bool readkind(const QString &value, ReportOptions &report, QString &error)
{
    if (value == QLatin1String("capacity") || value == QLatin1String("peaks") || value == QLatin1String("quarters")) {
        report.enabled = true;
        // The condition above lets just three words through, so the last arm can only mean
        // quarters. A fourth word added there needs an arm of its own here, or it would be taken
        // for quarters.
        report.subject = value == QLatin1String("capacity") ? ReportSubject::capacity
                         : value == QLatin1String("peaks")  ? ReportSubject::peaks
                                                            : ReportSubject::quarters;
        return true;
    }
    const std::optional<ReportPeriodKind> kind = reportperiodkind(value);
    if (!kind) {
        error = QStringLiteral("option '--report' needs day, week, month, year, quarters, capacity or peaks, not '%1'").arg(value);
        return false;
    }
    report.enabled = true;
    report.kind = *kind;
    return true;
}

// Accepts YYYY-MM-DD or YYYY-MM. date is overwritten even when the value is refused, so its
// content counts only after a return of true. option is needed for the error text and also to
// choose which end of a month is meant.
bool readdate(const QString &option, const QString &value, QDate &date, QString &error)
{
    // A month alone: its first day for --from, its last for --to.
    if (value.size() == 7) {
        // With "2026-02" this gives 2026-02-01, which --from keeps. For --to, a month is added and
        // a day taken off: 2026-03-01, then 2026-02-28. Going through the next month's first day
        // gets the month's length right, leap years included.
        date = QDate::fromString(value + QStringLiteral("-01"), Qt::ISODate);
        if (date.isValid() && option == QLatin1String("--to"))
            date = date.addMonths(1).addDays(-1);
        if (date.isValid())
            return true;
    }
    date = QDate::fromString(value, Qt::ISODate);
    // The length is checked as well as the date, so that only the ten-character form passes. A
    // seven-character value that was no real month, such as "2026-13", also ends here and gets the
    // same message.
    if (!date.isValid() || value.size() != 10) {
        error = QStringLiteral("option '%1' needs a date as YYYY-MM-DD, not '%2'").arg(option, value);
        return false;
    }
    return true;
}

} // namespace

// The callbacks hold report by reference, so it must outlive the returned group and stay where it
// is. An option's name stands here without dashes, but the callbacks and checkreportoptions spell
// it with them in their messages; a renamed option has to change in each of these places.
OptionGroup reportoptiongroup(ReportOptions &report)
{
    return {QStringLiteral("Reports from the history store (--report):"),
            {{{QStringLiteral("report")}, QStringLiteral("PERIOD"),
              QStringLiteral("print, per PERIOD (day, week, month or year; weeks run Monday to Sunday, as ISO "
                             "numbers them) and meter, the energy imported and exported per tariff and in total "
                             "(kWh), the gas (m3), and the highest quarter-hour demand (kW) with the local time its "
                             "quarter hour began, added up from the store's quarter hours in the meter's local time "
                             "(the zone the store made its days in, as --meter-zone or zone = gave it when storing: "
                             "a day has 23, 24 or 25 hours). PERIOD quarters lists every "
                             "quarter hour of --from's day (today by default) to --to's, at most 31 days: the energy "
                             "imported and exported (kWh) and the demand (kW, its average import), a day 92, 96 or 100 of "
                             "them. A replaced meter or a register that went back is never "
                             "counted as a jump. A table by default; with --csv a header line, then a line per "
                             "period; with --json one object per period and line. Numbers have three decimals; a "
                             "quantity the meter does not send is empty (CSV), null (JSON) or \"-\"."),
              [&report](const QString &value, QString &error) { return readkind(value, report, error); }},
             {{QStringLiteral("store")}, QStringLiteral("PATH|URL"),
              QStringLiteral("the history store to read: an SQLite file, which must exist, or a "
                             "postgresql:// URL"),
              [&report](const QString &value, QString &error) {
                  // An empty report.store means that --store was not given. The same holds for
                  // meter, svg and tariff, so an empty value accepted here could not be told from
                  // an absent option later.
                  return readnotempty(QStringLiteral("--store"), value, report.store, error);
              }},
             {{QStringLiteral("meter")}, QStringLiteral("NAME"),
              QStringLiteral("report on this meter only; without it, every meter with a quarter hour in the "
                             "range, one after the other, by name"),
              [&report](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--meter"), value, report.meter, error);
              }},
             {{QStringLiteral("from")}, QStringLiteral("DATE"),
              QStringLiteral("the first day (YYYY-MM-DD, local) of the report; by default the first of the "
                             "month (day), twelve weeks back (week), the first of January (month) or the year "
                             "of the first reading (year) before --to"),
              [&report](const QString &value, QString &error) {
                  return readdate(QStringLiteral("--from"), value, report.from, error);
              }},
             {{QStringLiteral("to")}, QStringLiteral("DATE"),
              QStringLiteral("the last day of the report, included; today by default. A first or last period "
                             "that --from or --to cuts short is reported over its days in range."),
              [&report](const QString &value, QString &error) {
                  return readdate(QStringLiteral("--to"), value, report.to, error);
              }},
             {{QStringLiteral("svg")}, QStringLiteral("FILE"),
              QStringLiteral("also draw the report as a bar chart into FILE (SVG): import per tariff above the "
                             "axis, export below it, gas on the right-hand axis, the meters added up"),
              [&report](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--svg"), value, report.svg, error);
              }},
             {{QStringLiteral("tariff")}, QStringLiteral("FILE"),
              QStringLiteral("price each period with the tariff FILE (INI, see docs/costs.md): adds import_cost, "
                             "export_revenue, gas_cost, fixed_cost, capacity_cost and total_cost in EUR, each quarter "
                             "hour at its own price; a cost with prices missing for part of its period is empty and "
                             "cost_note says why. With --report capacity: the capacity rule and price. With --follow --mqtt "
                             "or --http: each state gets the live figures of the quarter hour, the month's peak and the prices "
                             "(see --peak-warning)"),
              [&report](const QString &value, QString &error) {
                  return readnotempty(QStringLiteral("--tariff"), value, report.tariff, error);
              }},
             {{QStringLiteral("month")}, QStringLiteral("YYYY-MM"),
              QStringLiteral("the month of --report peaks, which lists its highest demand windows per meter (as "
                             "the tariff's capacity rule counts them; quarter hours by default). --report capacity "
                             "lists per month the peak (kW) and its start, the billed figure (at least the floor, "
                             "2.5 kW), the rolling average the bill uses, and whether the meter reported it (source "
                             "meter) or the store's quarter hours gave it (store); --from and --to take months"),
              [&report](const QString &value, QString &error) {
                  // The month is kept as its first day: "2026-07" becomes 2026-07-01. The length
                  // check keeps out a full date, which would become "2026-07-01-01" once the day
                  // is appended.
                  report.month = QDate::fromString(value + QStringLiteral("-01"), Qt::ISODate);
                  if (value.size() != 7 || !report.month.isValid()) {
                      error = QStringLiteral("option '--month' needs a month as YYYY-MM, not '%1'").arg(value);
                      return false;
                  }
                  return true;
              }},
             {{QStringLiteral("top")}, QStringLiteral("N"),
              QStringLiteral("how many windows --report peaks lists per meter (1 to 1000; 10 by default)"),
              [&report](const QString &value, QString &error) {
                  bool ok = false;
                  report.top = value.toInt(&ok);
                  // top starts at 10, so its value cannot show whether "--top 10" was typed. This
                  // flag can, and checkreportoptions relies on it to refuse --top without --report
                  // peaks.
                  report.topgiven = true;
                  // ok is false for text that is no number and for one too large for an int; the
                  // range test then catches values such as 0 or 1001.
                  if (!ok || report.top < 1 || report.top > 1000) {
                      error = QStringLiteral("option '--top' needs a number from 1 to 1000, not '%1'").arg(value);
                      return false;
                  }
                  return true;
              }}},
            QStringLiteral("Monthly figures of a year as CSV:\n"
                           "  p1read --report month --store history.db --meter flat-12 \\\n"
                           "         --from 2026-01-01 --to 2026-12-31 --csv\n")};
}

bool checkreportoptions(const ReportOptions &report, const QString &others, QString &error)
{
    if (!report.enabled) {
        // Finds the first companion that was set, in this fixed order and not in the order typed,
        // so one message names one option. With --svg and --top both given, --svg is named. No
        // companion leaves a null pointer, and the check passes.
        const char *needsreport = !report.store.isEmpty() ? "--store"
            : !report.meter.isEmpty()                    ? "--meter"
            : report.from.isValid()                      ? "--from"
            : report.to.isValid()                        ? "--to"
            : !report.svg.isEmpty()                      ? "--svg"
            : report.month.isValid()                     ? "--month"
            : report.topgiven                            ? "--top"
            : !report.tariff.isEmpty()                   ? "--tariff"
                                                         : nullptr;
        // --store and --meter also go with --follow, which writes the store,
        // and --tariff with --follow --mqtt or --http, which prices each state.
        const bool alsofollow = !report.store.isEmpty() || !report.meter.isEmpty() || !report.tariff.isEmpty();
        // This function cannot see --follow. A store, meter or tariff still set in report without
        // --report fails here even if --follow was given.
        if (needsreport)
            error = QStringLiteral("option '%1' needs '--report'%2")
                        .arg(QLatin1String(needsreport), alsofollow ? QStringLiteral(" or '--follow'") : QString());
        return !needsreport;
    }
    if (!others.isEmpty()) {
        error = QStringLiteral("option '--report' cannot go with %1").arg(others);
        return false;
    }
    if (report.store.isEmpty()) {
        error = QStringLiteral("option '--report' needs '--store'");
        return false;
    }
    if (report.subject == ReportSubject::peaks && !report.month.isValid()) {
        error = QStringLiteral("option '--report peaks' needs '--month'");
        return false;
    }
    // month and top mean something to the peaks subject alone. When both are given, the message
    // names --month.
    if (report.subject != ReportSubject::peaks && (report.month.isValid() || report.topgiven)) {
        error = QStringLiteral("option '%1' needs '--report peaks'").arg(report.month.isValid() ? QStringLiteral("--month") : QStringLiteral("--top"));
        return false;
    }
    if (report.subject != ReportSubject::periods && !report.svg.isEmpty()) {
        error = QStringLiteral("option '--svg' goes with --report day, week, month or year");
        return false;
    }
    // Equal dates pass and make a one-day range. Months were already widened to days, so --from
    // 2026-05 with --to 2026-05 runs from 1 to 31 May, while --to 2026-04 fails and is shown as
    // 2026-04-30. With only one end given there is nothing to compare.
    if (report.from.isValid() && report.to.isValid() && report.to < report.from) {
        error = QStringLiteral("option '--to' (%1) comes before '--from' (%2)")
                    .arg(report.to.toString(Qt::ISODate), report.from.toString(Qt::ISODate));
        return false;
    }
    return true;
}
