/*
 * Answers a report request from the history store: the optional tariff file is read first, then
 * the store is opened, the question is put together for answerreport, and the outcome becomes an
 * exit status. Messages go to err with the prefix "p1read: ", while the report itself reaches out
 * only at the very end, so a run that fails on the way, even while drawing the chart, prints no
 * report.
 */
#include "tools/p1read/p1read_report.h"

#include "costs/reportanswer.h"
#include "costs/tariff.h"
#include "history/report.h"
#include "history/reportchart.h"
#include "tools/exitcodes.h"

#include <QTextStream>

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
    ReportQuestion question;
    question.subject = options.subject;
    question.kind = options.kind;
    question.meter = options.meter;
    question.from = options.from;
    question.to = options.to;
    question.month = options.month;
    question.top = options.top;
    // The question holds a pointer to the local tariff, which must stay alive until answerreport
    // returns; null says that no tariff was given.
    question.tariff = options.tariff.isEmpty() ? nullptr : &tariff;
    if (meterzone)
        question.zone = meterzone->timezone();
    question.form = options.form;
    const ReportAnswer answer = answerreport(*link, question);
    switch (answer.outcome) {
    case ReportOutcome::answered:
        break;
    case ReportOutcome::nothing:
        err << "p1read: " << answer.error << '\n';
        return exitstatus::notelegram;
    // The hint hangs on the wording of the message: it is added only when the error starts with
    // this text, so the two have to be changed together.
    case ReportOutcome::badrange:
        // Without --to the report ends today, which --from may lie after.
        err << "p1read: " << answer.error
            << (!options.to.isValid() && answer.error.startsWith(QLatin1String("the report would end")) ? "; give --to" : "")
            << '\n';
        return exitstatus::failed;
    case ReportOutcome::otherzone:
        err << "p1read: " << answer.error << ": leave out --meter-zone to count in the zone the store made them in\n";
        return exitstatus::failed;
    case ReportOutcome::unknownmeter:
    case ReportOutcome::failed:
        err << "p1read: " << answer.error << '\n';
        return exitstatus::failed;
    }
    if (!options.svg.isEmpty() && !writereportchart(answer.report, options.svg, error)) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    out << answer.text;
    return exitstatus::done;
}
