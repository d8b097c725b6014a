#include "tools/p1read/p1read_report.h"

#include "history/report.h"
#include "history/reportchart.h"
#include "history/reportformat.h"
#include "tools/exitcodes.h"

#include <QDateTime>
#include <QTextStream>

namespace {

QDate today(const QTimeZone &zone)
{
    return QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
}

// --from when not given: the start of a range that suits the period.
QDate defaultfrom(SqlLink &link, const ReportOptions &options, const QTimeZone &zone, const QDate &to,
                  QString &error)
{
    switch (options.kind) {
    case ReportPeriodKind::day:
        return QDate(to.year(), to.month(), 1);
    case ReportPeriodKind::week:
        return reportperiodof(ReportPeriodKind::week, to, zone).first.addDays(-7 * 11);
    case ReportPeriodKind::month:
        return QDate(to.year(), 1, 1);
    case ReportPeriodKind::year: {
        const QDate first = firstreportdate(link, options.meter, error, zone);
        return QDate(first.isValid() && first < to ? first.year() : to.year(), 1, 1);
    }
    }
    return to;
}

QString formatted(const Report &report, ReportForm form)
{
    switch (form) {
    case ReportForm::csv:
        return reportcsv(report);
    case ReportForm::json:
        return reportjson(report);
    case ReportForm::table:
        return reporttable(report);
    }
    return QString();
}

} // namespace

int p1readreport(const ReportOptions &options, const MeterZone &meterzone, QTextStream &out, QTextStream &err)
{
    QString error;
    std::unique_ptr<SqlLink> link = openhistoryforreading(options.store, error);
    if (!link) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    ReportRequest request;
    request.kind = options.kind;
    request.meter = options.meter;
    request.zone = meterzone.timezone();
    request.to = options.to.isValid() ? options.to : today(request.zone);
    request.from = options.from.isValid() ? options.from : defaultfrom(*link, options, request.zone, request.to, error);
    if (!error.isEmpty()) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    if (request.to < request.from) {
        err << "p1read: the report would end on " << request.to.toString(Qt::ISODate) << ", before it begins on "
            << request.from.toString(Qt::ISODate) << "; give --to\n";
        return exitstatus::failed;
    }
    Report report;
    if (!readreport(*link, request, report, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    if (report.quarters == 0) {
        err << "p1read: no readings " << (options.meter.isEmpty() ? QString() : "of meter '" + options.meter + "' ")
            << "in " << link->where() << " from " << request.from.toString(Qt::ISODate) << " to "
            << request.to.toString(Qt::ISODate) << '\n';
        return exitstatus::notelegram;
    }
    if (!options.svg.isEmpty() && !writereportchart(report, options.svg, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    out << formatted(report, options.form);
    return exitstatus::done;
}
