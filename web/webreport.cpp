#include "web/webreport.h"

#include "history/report.h"
#include "history/reportformat.h"

#include <QDateTime>

namespace {

QDate today(const QTimeZone &zone)
{
    return QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
}

// The start of a range that suits the period when from is not given, as
// p1read --report takes it.
QDate defaultfrom(SqlLink &link, ReportPeriodKind kind, const QString &meter, const QTimeZone &zone, const QDate &to,
                  QString &error)
{
    switch (kind) {
    case ReportPeriodKind::day:
        return QDate(to.year(), to.month(), 1);
    case ReportPeriodKind::week:
        return reportperiodof(ReportPeriodKind::week, to, zone).first.addDays(-7 * 11);
    case ReportPeriodKind::month:
        return QDate(to.year(), 1, 1);
    case ReportPeriodKind::year: {
        const QDate first = firstreportdate(link, meter, error, zone);
        return QDate(first.isValid() && first < to ? first.year() : to.year(), 1, 1);
    }
    }
    return to;
}

int failure(int status, const QString &reason, QByteArray &body)
{
    body = reason.toUtf8() + '\n';
    return status;
}

} // namespace

int webreport(const WebReportQuery &query, const QString &target, QByteArray &body)
{
    const std::optional<ReportPeriodKind> kind = reportperiodkind(query.period);
    if (!kind)
        return failure(501, QStringLiteral("period '%1' cannot be reported by this build").arg(query.period), body);
    if (target.isEmpty())
        return failure(503, QStringLiteral("no history store: reports need one"), body);
    QString error;
    const std::unique_ptr<SqlLink> link = openhistoryforreading(target, error);
    if (!link)
        return failure(503, error, body);
    // Each meter's days in the zone the store made them in.
    QTimeZone zone;
    if (!reportzone(*link, query.meter, std::nullopt, zone, error))
        return failure(error.startsWith(QLatin1String("no meter")) ? 404 : 503, error, body);
    ReportRequest request;
    request.kind = *kind;
    request.meter = query.meter;
    request.to = query.to.isValid() ? query.to : today(zone);
    request.from = query.from.isValid() ? query.from : defaultfrom(*link, *kind, query.meter, zone, request.to, error);
    if (!error.isEmpty())
        return failure(503, error, body);
    if (request.to < request.from)
        return failure(400, QStringLiteral("the report would end on %1, before it begins on %2")
                                .arg(request.to.toString(Qt::ISODate), request.from.toString(Qt::ISODate)), body);
    Report report;
    if (!readreport(*link, request, report, error))
        return failure(error.startsWith(QLatin1String("no meter")) ? 404 : 400, error, body);
    if (report.quarters == 0)
        return failure(404, QStringLiteral("no readings from %1 to %2")
                                .arg(request.from.toString(Qt::ISODate), request.to.toString(Qt::ISODate)), body);
    body = reportjson(report).toUtf8();
    return 200;
}
