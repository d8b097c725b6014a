#include "tools/p1read/p1read_report.h"

#include "costs/costreport.h"
#include "costs/tariff.h"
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

// --report capacity and --report peaks.
int peakreport(SqlLink &link, const ReportOptions &options, const Tariff *tariff, const QTimeZone &zone,
               QTextStream &out, QTextStream &err)
{
    QString error;
    if (options.subject == ReportSubject::peaks) {
        const CapacityRule rule = tariff ? tariff->capacity : CapacityRule();
        std::vector<PeakRow> rows;
        if (!readpeaksreport(link, rule, options.meter, options.month, options.top, rows, error)) {
            err << "p1read: " << error << '\n';
            return exitstatus::failed;
        }
        if (rows.empty()) {
            err << "p1read: no quarter hours in " << link.where() << " in " << options.month.toString(QStringLiteral("yyyy-MM")) << '\n';
            return exitstatus::notelegram;
        }
        out << (options.form == ReportForm::csv ? peakscsv(rows) : options.form == ReportForm::json ? peaksjson(rows) : peakstable(rows, rule));
        return exitstatus::done;
    }
    const QDate to = options.to.isValid() ? options.to : today(zone);
    const QDate from = options.from.isValid() ? options.from : QDate(to.year(), to.month(), 1).addMonths(-11);
    if (to < from) {
        err << "p1read: the report would end on " << to.toString(Qt::ISODate) << ", before it begins on "
            << from.toString(Qt::ISODate) << "; give --to\n";
        return exitstatus::failed;
    }
    std::vector<CapacityRow> rows;
    if (!readcapacityreport(link, tariff, options.meter, from, to, rows, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    if (rows.empty()) {
        err << "p1read: no quarter hours in " << link.where() << " from " << from.toString(Qt::ISODate) << " to "
            << to.toString(Qt::ISODate) << '\n';
        return exitstatus::notelegram;
    }
    const bool withcost = tariff && tariff->capacityprice;
    out << (options.form == ReportForm::csv    ? capacitycsv(rows, withcost)
            : options.form == ReportForm::json ? capacityjson(rows, withcost)
                                               : capacitytable(rows, withcost));
    return exitstatus::done;
}

} // namespace

bool readtarifffile(const QString &path, Tariff &tariff, QTextStream &err)
{
    const QStringList problems = readtariff(path, tariff);
    for (const QString &problem : problems)
        err << "p1read: " << problem << '\n';
    return problems.isEmpty();
}

int p1readreport(const ReportOptions &options, const std::optional<MeterZone> &meterzone, QTextStream &out,
                 QTextStream &err)
{
    QString error;
    Tariff tariff;
    if (!options.tariff.isEmpty() && !readtarifffile(options.tariff, tariff, err))
        return exitstatus::failed;
    std::unique_ptr<SqlLink> link = openhistoryforreading(options.store, error);
    if (!link) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    // The meters' days count in the zone the store made them in; a zone
    // given must be that one.
    std::optional<QTimeZone> asked;
    if (meterzone)
        asked = meterzone->timezone();
    QTimeZone zone;
    if (!reportzone(*link, options.meter, asked, zone, error)) {
        const bool otherzone = asked && error.startsWith(QLatin1String("the days of meter"));
        err << "p1read: " << error
            << (otherzone ? QStringLiteral(": leave out --meter-zone to count in the zone the store made them in")
                          : QString())
            << '\n';
        return exitstatus::failed;
    }
    if (options.subject != ReportSubject::periods)
        return peakreport(*link, options, options.tariff.isEmpty() ? nullptr : &tariff, zone, out, err);
    ReportRequest request;
    request.kind = options.kind;
    request.meter = options.meter;
    request.zone = asked;
    request.to = options.to.isValid() ? options.to : today(zone);
    request.from = options.from.isValid() ? options.from : defaultfrom(*link, options, zone, request.to, error);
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
    if (!options.tariff.isEmpty() && !addreportcosts(*link, tariff, request, report, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    if (!options.svg.isEmpty() && !writereportchart(report, options.svg, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    out << formatted(report, options.form);
    return exitstatus::done;
}
