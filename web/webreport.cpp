/*
 * Turns a report query into a ReportQuestion, has answerreport() answer it from the history store,
 * and maps the outcome to an HTTP status with its body; refusals go through failure(), which puts
 * one line of reason in body.
 */
#include "web/webreport.h"

#include "costs/reportanswer.h"

namespace {

int failure(int status, const QString &reason, QByteArray &body)
{
    body = reason.toUtf8() + '\n';
    return status;
}

} // namespace

int webreport(const WebReportQuery &query, const QString &target, const Tariff *tariff, QByteArray &body)
{
    ReportQuestion question;
    if (query.period == QLatin1String("quarters"))
        question.subject = ReportSubject::quarters;
    else if (query.period == QLatin1String("capacity"))
        question.subject = ReportSubject::capacity;
    else if (const std::optional<ReportPeriodKind> kind = reportperiodkind(query.period))
        question.kind = *kind;
    else
        return failure(400, QStringLiteral("period '%1' cannot be reported").arg(query.period), body);
    // The period is judged before the store, so a period that cannot be reported gives 400 even
    // where there is no store.
    if (target.isEmpty())
        return failure(503, QStringLiteral("no history store: reports need one"), body);
    QString error;
    const std::unique_ptr<SqlLink> link = openhistoryforreading(target, error);
    if (!link)
        return failure(503, error, body);
    question.meter = query.meter;
    question.from = query.from;
    question.to = query.to;
    question.tariff = tariff;
    question.form = ReportForm::json;
    const ReportAnswer answer = answerreport(*link, question);
    // No default label: an outcome that none of the returning cases names, like failed, leaves the
    // switch and ends as 503.
    switch (answer.outcome) {
    case ReportOutcome::answered:
        body = answer.text.toUtf8();
        return 200;
    case ReportOutcome::nothing:
    case ReportOutcome::unknownmeter:
        return failure(404, answer.error, body);
    case ReportOutcome::badrange:
    case ReportOutcome::otherzone:
        return failure(400, answer.error, body);
    case ReportOutcome::failed:
        break;
    }
    return failure(503, answer.error, body);
}
