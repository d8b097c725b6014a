/*
 * Answers a report question with finished text or a refusal that says why. answerreport() first
 * settles the zone the meter's days count in, takes today's date from it, and hands over to one
 * function per subject. Those fill in missing dates, check the range before the main read, and
 * read the rows through the link. An empty result is refused as nothing, and rows are put in the
 * form asked for. Reading errors pass through readfailure(), which picks the outcome from the
 * message's wording.
 */
#include "costs/reportanswer.h"

#include "costs/costreport.h"
#include "costs/tariff.h"
#include "history/reportformat.h"

#include <QDateTime>

namespace {

QString isodate(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// The start of a range of periods that suits their kind, before to.
QDate defaultfrom(SqlLink &link, const ReportQuestion &question, const QTimeZone &zone, const QDate &to,
                  QString &error)
{
    // Day reports start with the month of to, month reports with its year.
    switch (question.kind) {
    case ReportPeriodKind::day:
        return QDate(to.year(), to.month(), 1);
    case ReportPeriodKind::week:
        // Eleven weeks before the week that holds to, so twelve weeks with that one.
        return reportperiodof(ReportPeriodKind::week, to, zone).first.addDays(-7 * 11);
    case ReportPeriodKind::month:
        return QDate(to.year(), 1, 1);
    case ReportPeriodKind::year: {
        // A failed lookup sets error yet still ends in a valid date below, so the caller must
        // check error, not the date.
        const QDate first = firstreportdate(link, question.meter, error, zone);
        return QDate(first.isValid() && first < to ? first.year() : to.year(), 1, 1);
    }
    }
    // Reached only by a value outside the four kinds.
    return to;
}

// Leaves the answer's text and dates as they are by default; only outcome and error are set.
ReportAnswer refusal(ReportOutcome outcome, const QString &error)
{
    ReportAnswer answer;
    answer.outcome = outcome;
    answer.error = error;
    return answer;
}

// A failure of reading: an unknown meter, or the store's own words.
ReportAnswer readfailure(const QString &error)
{
    // The outcome hangs on how the message begins: if the wording "no meter " changes, an unknown
    // meter is reported as a plain failure.
    return refusal(error.startsWith(QLatin1String("no meter ")) ? ReportOutcome::unknownmeter : ReportOutcome::failed,
                   error);
}

QString ofmeter(const QString &meter)
{
    // The trailing space lets it slot in before "in": "no readings of meter 'x' in ...", or "no
    // readings in ..." for an empty name.
    return meter.isEmpty() ? QString() : QStringLiteral("of meter '%1' ").arg(meter);
}

QString endsbefore(const QDate &from, const QDate &to)
{
    return QStringLiteral("the report would end on %1, before it begins on %2").arg(isodate(to), isodate(from));
}

ReportAnswer periods(SqlLink &link, const ReportQuestion &question, const QTimeZone &zone, const QDate &today)
{
    ReportRequest request;
    request.kind = question.kind;
    request.meter = question.meter;
    // The zone goes on as it was asked for, possibly none; the settled one serves the period
    // bounds worked out here.
    request.zone = question.zone;
    request.to = question.to.isValid() ? question.to : today;
    QString error;
    request.from = question.from.isValid() ? question.from : defaultfrom(link, question, zone, request.to, error);
    if (!error.isEmpty())
        return readfailure(error);
    // Must come before the count of periods, which takes the last element of a list built from
    // this range.
    if (request.to < request.from)
        return refusal(ReportOutcome::badrange, endsbefore(request.from, request.to));
    // A list that ends before to was cut off at the limit, so the range holds too many periods.
    if (reportperiods(request.kind, request.from, request.to, zone).back().last < request.to)
        return refusal(ReportOutcome::badrange, QStringLiteral("a report has at most %1 periods").arg(maximumreportperiods));
    ReportAnswer answer;
    answer.from = request.from;
    answer.to = request.to;
    if (!readreport(link, request, answer.report, error))
        return readfailure(error);
    if (answer.report.quarters == 0)
        return refusal(ReportOutcome::nothing, QStringLiteral("no readings %1in %2 from %3 to %4")
                                                   .arg(ofmeter(question.meter), link.where(), isodate(request.from),
                                                        isodate(request.to)));
    // Costs are added to the report already read, and before it is formatted, so that the text can
    // include them.
    if (question.tariff && !addreportcosts(link, *question.tariff, request, answer.report, error))
        return readfailure(error);
    answer.outcome = ReportOutcome::answered;
    switch (question.form) {
    case ReportForm::csv: answer.text = reportcsv(answer.report); break;
    case ReportForm::json: answer.text = reportjson(answer.report); break;
    case ReportForm::table: answer.text = reporttable(answer.report); break;
    }
    return answer;
}

ReportAnswer quarters(SqlLink &link, const ReportQuestion &question, const QTimeZone &zone, const QDate &today)
{
    // One date given stands for both ends, and none means today, so the default is a single day.
    const QDate from = question.from.isValid() ? question.from : question.to.isValid() ? question.to : today;
    const QDate to = question.to.isValid() ? question.to : from;
    if (to < from)
        return refusal(ReportOutcome::badrange, endsbefore(from, to));
    // daysTo() leaves out one end: a single day gives 0. Hence >= here, and the + 1 in the
    // message.
    if (from.daysTo(to) >= maximumquarterdays)
        return refusal(ReportOutcome::badrange,
                       QStringLiteral("a report by quarter hours covers at most %1 days, not %2 (%3 to %4)")
                           .arg(maximumquarterdays).arg(from.daysTo(to) + 1).arg(isodate(from), isodate(to)));
    QuarterReport report;
    QString error;
    // A report that proves too large while being read is a fault of the range asked for, not of
    // the store.
    if (!readquarterreport(link, question.meter, from, to, zone, report, error))
        return report.toolarge ? refusal(ReportOutcome::badrange, error) : readfailure(error);
    if (report.quarters == 0)
        return refusal(ReportOutcome::nothing, QStringLiteral("no readings %1in %2 from %3 to %4")
                                                   .arg(ofmeter(question.meter), link.where(), isodate(from), isodate(to)));
    ReportAnswer answer;
    answer.outcome = ReportOutcome::answered;
    answer.from = from;
    answer.to = to;
    answer.text = question.form == ReportForm::csv    ? quartercsv(report)
                  : question.form == ReportForm::json ? quarterjson(report)
                                                      : quartertable(report);
    return answer;
}

ReportAnswer capacity(SqlLink &link, const ReportQuestion &question, const QDate &today)
{
    const QDate to = question.to.isValid() ? question.to : today;
    // Twelve months, the one of to included: 15 March 2025 gives 1 April 2024. Going to the first
    // of the month before stepping back keeps addMonths() from shortening a day such as the 31st.
    const QDate from = question.from.isValid() ? question.from : QDate(to.year(), to.month(), 1).addMonths(-11);
    if (to < from)
        return refusal(ReportOutcome::badrange, endsbefore(from, to));
    // Ten calendar years have at most 3653 days, so this bound of 3660 lets them all through.
    if (from.daysTo(to) > 366 * 10)
        return refusal(ReportOutcome::badrange,
                       QStringLiteral("a capacity report covers at most ten years, not %1 to %2").arg(isodate(from), isodate(to)));
    std::vector<CapacityRow> rows;
    QString error;
    // The tariff may be null here; the rows then carry no cost.
    if (!readcapacityreport(link, question.tariff, question.meter, from, to, rows, error))
        return readfailure(error);
    if (rows.empty())
        return refusal(ReportOutcome::nothing,
                       QStringLiteral("no quarter hours in %1 from %2 to %3").arg(link.where(), isodate(from), isodate(to)));
    // A tariff without a capacity price gets the same output as no tariff.
    const bool withcost = question.tariff && question.tariff->capacityprice;
    ReportAnswer answer;
    answer.outcome = ReportOutcome::answered;
    answer.from = from;
    answer.to = to;
    answer.text = question.form == ReportForm::csv    ? capacitycsv(rows, withcost)
                  : question.form == ReportForm::json ? capacityjson(rows, withcost)
                                                      : capacitytable(rows, withcost);
    return answer;
}

ReportAnswer peaks(SqlLink &link, const ReportQuestion &question)
{
    // Without a tariff the default rule decides which windows count; the table is given the same
    // rule as the reading.
    const CapacityRule rule = question.tariff ? question.tariff->capacity : CapacityRule();
    std::vector<PeakRow> rows;
    QString error;
    if (!readpeaksreport(link, rule, question.meter, question.month, question.top, rows, error))
        return readfailure(error);
    if (rows.empty())
        return refusal(ReportOutcome::nothing, QStringLiteral("no quarter hours in %1 in %2")
                                                   .arg(link.where(), question.month.toString(QStringLiteral("yyyy-MM"))));
    ReportAnswer answer;
    answer.outcome = ReportOutcome::answered;
    answer.from = question.month;
    // The last day of the month, provided month is its first day: 2025-02-01 gives 2025-02-28.
    answer.to = question.month.addMonths(1).addDays(-1);
    answer.text = question.form == ReportForm::csv    ? peakscsv(rows)
                  : question.form == ReportForm::json ? peaksjson(rows)
                                                      : peakstable(rows, rule);
    return answer;
}

} // namespace

ReportAnswer answerreport(SqlLink &link, const ReportQuestion &question)
{
    // The meters' days count in the zone the store made them in; a zone
    // asked for must be that one.
    QTimeZone zone;
    QString error;
    // Told apart by the message's opening words, and only when a zone was asked for; other errors
    // go to readfailure().
    if (!reportzone(link, question.meter, question.zone, zone, error))
        return question.zone && error.startsWith(QLatin1String("the days of meter"))
                   ? refusal(ReportOutcome::otherzone, error)
                   : readfailure(error);
    // Today as the meter's zone has it: at 23:30 UTC, a zone one hour ahead is already on the next
    // date.
    const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
    switch (question.subject) {
    case ReportSubject::periods: return periods(link, question, zone, today);
    case ReportSubject::quarters: return quarters(link, question, zone, today);
    case ReportSubject::capacity: return capacity(link, question, today);
    case ReportSubject::peaks: return peaks(link, question);
    }
    // Reached only by a subject outside the four handled above.
    return refusal(ReportOutcome::failed, QStringLiteral("no such report"));
}
