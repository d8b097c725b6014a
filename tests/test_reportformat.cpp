// A report written as CSV, JSON lines and a table: fixed decimals without
// binary noise, absent quantities, quoting, and local peak times.

#include "history/reportformat.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestReportFormat : public QObject {
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void forms_data();
    void forms();
    void jsonLinesParse();
    void tableLeavesOutAbsentTariffs();
};

namespace {

// Two meters, one day each: one with tariffs 1 and 2 and a peak in
// summer time, one that sent nothing that day.
Report sample()
{
    // The expected lines in forms_data and the table test are written out for these two rows, so a
    // changed value here must be changed there as well.
    Report report;
    report.kind = ReportPeriodKind::day;
    report.periods = reportperiods(ReportPeriodKind::day, QDate(2026, 3, 29), QDate(2026, 3, 29));
    report.meters = QStringList{QStringLiteral("flat 12, left"), QStringLiteral("shed")};
    ReportRow full;
    full.meter = report.meters[0];
    full.period = report.periods[0];
    // 2026-03-29 has 23 hours in Amsterdam, so a complete day has 23 x 4 = 92 quarters, not 96.
    full.quarters = 92;
    // As a double, 0.1 + 0.2 is slightly more than 0.3; printed at full precision it would show a
    // tail of digits.
    full.import = {0.1 + 0.2, 7.0, std::nullopt, std::nullopt};
    full.importtotal = 0.1 + 0.2 + 7.0;
    // Rounds to zero at three decimals, and must then lose its sign: 0.000. The total, -0.0001 +
    // 2.5 = 2.4999, becomes 2.500.
    full.exported = {-0.0001, 2.5, std::nullopt, std::nullopt};
    full.exporttotal = 2.4999;
    full.gas = 1.23456;
    full.peakdemand = 3.2;
    // 16:45 UTC is 18:45 local, as the clocks have already gone forward that day. The CSV and JSON
    // write it with +02:00, the table without an offset.
    full.peakstart = QDateTime::fromString(QStringLiteral("2026-03-29T16:45:00Z"), Qt::ISODate).toSecsSinceEpoch();
    // Only the meter and period are set. The other members keep their defaults, which the writers
    // must show as 0 quarters and absent values.
    ReportRow none;
    none.meter = report.meters[1];
    none.period = report.periods[0];
    report.rows = {full, none};
    report.quarters = 92;
    return report;
}

} // namespace

void TestReportFormat::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("binary noise") << 0.1 + 0.2 << "0.300";
    QTest::newRow("whole") << 1234.0 << "1234.000";
    QTest::newRow("rounded up") << 2.4995 << "2.500";
    QTest::newRow("no negative zero") << -0.0001 << "0.000";
    QTest::newRow("negative") << -1.5 << "-1.500";
    QTest::newRow("large") << 123456789.125 << "123456789.125";
    // JSON has no way to write NaN, so a number that is none has to come out as an ordinary one.
    QTest::newRow("not a number") << std::nan("") << "0.000";
}

void TestReportFormat::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(reportnumber(value), text);
}

void TestReportFormat::forms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("lines");
    // The comma in the meter's name forces quotes around that field, while "shed" goes without.
    // Absent values leave their fields empty, so each row keeps the heading's 18 columns.
    QTest::newRow("csv") << "csv"
                         << QStringList{
                                "meter,period,from,to,quarters,import_t1,import_t2,import_t3,import_t4,import_total,"
                                "export_t1,export_t2,export_t3,export_t4,export_total,gas,peak_demand,peak_start",
                                "\"flat 12, left\",2026-03-29,2026-03-29,2026-03-29,92,0.300,7.000,,,7.300,0.000,"
                                "2.500,,,2.500,1.235,3.200,2026-03-29T18:45:00+02:00",
                                "shed,2026-03-29,2026-03-29,2026-03-29,0,,,,,,,,,,,,,"};
    // The same fields under the same names, but absent ones are written as null and not left out.
    // Numbers stay unquoted with their three decimals, such as 0.300, which is why the comparison
    // is on text.
    QTest::newRow("json") << "json"
                          << QStringList{
                                 "{\"meter\":\"flat 12, left\",\"period\":\"2026-03-29\",\"from\":\"2026-03-29\","
                                 "\"to\":\"2026-03-29\",\"quarters\":92,\"import_t1\":0.300,\"import_t2\":7.000,"
                                 "\"import_t3\":null,\"import_t4\":null,\"import_total\":7.300,\"export_t1\":0.000,"
                                 "\"export_t2\":2.500,\"export_t3\":null,\"export_t4\":null,\"export_total\":2.500,"
                                 "\"gas\":1.235,\"peak_demand\":3.200,\"peak_start\":\"2026-03-29T18:45:00+02:00\"}",
                                 "{\"meter\":\"shed\",\"period\":\"2026-03-29\",\"from\":\"2026-03-29\","
                                 "\"to\":\"2026-03-29\",\"quarters\":0,\"import_t1\":null,\"import_t2\":null,"
                                 "\"import_t3\":null,\"import_t4\":null,\"import_total\":null,\"export_t1\":null,"
                                 "\"export_t2\":null,\"export_t3\":null,\"export_t4\":null,\"export_total\":null,"
                                 "\"gas\":null,\"peak_demand\":null,\"peak_start\":null}"};
}

void TestReportFormat::forms()
{
    QFETCH(QString, form);
    QFETCH(QStringList, lines);
    const QString text = form == QLatin1String("csv") ? reportcsv(sample()) : reportjson(sample());
    // The last line ends in a newline too: join puts one between the lines, and the added one
    // closes the last.
    QCOMPARE(text, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TestReportFormat::jsonLinesParse()
{
    const QStringList lines = reportjson(sample()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines) {
        QJsonParseError parsed;
        // Each line is parsed alone, since two objects one after the other are not one JSON
        // document.
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parsed);
        QCOMPARE(parsed.error, QJsonParseError::NoError);
        QVERIFY(document.isObject());
    }
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    QCOMPARE(first.value(QLatin1String("meter")).toString(), QStringLiteral("flat 12, left"));
    // The text 7.300 parses to the same double as the literal 7.3, so the rounding on output has
    // removed the noise of the sum.
    QCOMPARE(first.value(QLatin1String("import_total")).toDouble(), 7.3);
}

void TestReportFormat::tableLeavesOutAbsentTariffs()
{
    const QStringList lines = reporttable(sample()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty parts are skipped by the split, so blank lines would not be counted here.
    QCOMPARE(lines.size(), 4);  // the units, the heading, two rows
    QVERIFY(lines[1].startsWith(QLatin1String("meter ")));
    QVERIFY(lines[1].contains(QLatin1String("in T2")));
    // Neither row has a value for tariffs 3 and 4, so their columns go altogether. Tariff 2 stays
    // for the sake of the first meter, although the second has nothing in it.
    QVERIFY(!lines[1].contains(QLatin1String("in T3")));
    QVERIFY(!lines[1].contains(QLatin1String("out T4")));
    QVERIFY(lines[2].contains(QLatin1String(" 7.300 ")));
    QVERIFY(lines[2].endsWith(QLatin1String("2026-03-29 18:45")));
    QVERIFY(lines[3].startsWith(QLatin1String("shed ")));
    // Right-aligned numbers end in the same column on every line.
    const int column = lines[1].indexOf(QLatin1String("in total")) + 8;
    // "in total" is 8 characters long, so column is the place just past the heading. The 5
    // characters before it must be 7.300, and for the absent total the 1 character before it a
    // dash.
    QCOMPARE(lines[2].mid(column - 5, 5), QStringLiteral("7.300"));
    QCOMPARE(lines[3].mid(column - 1, 1), QStringLiteral("-"));
}

QTEST_GUILESS_MAIN(TestReportFormat)
#include "test_reportformat.moc"
