// The report's SVG chart: well-formed XML with one rect per bar segment,
// gas bar, legend swatch and the background, and its title, units, legend
// and period labels as texts.

#include "history/reportchart.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

class TestReportChart : public QObject {
    Q_OBJECT

private slots:
    void drawsBarsLegendAndLabels();
    void emptyReportSaysSo();
    void writesTheFileOrSaysWhy();
};

namespace {

// Three days of one meter: import on two tariffs every day, export on
// tariff 1 on two days, gas every day.
Report sample()
{
    // Three rows whose values differ by day, so bars cannot pass by being copies of one another;
    // drawsBarsLegendAndLabels counts on exactly these numbers.
    Report report;
    report.kind = ReportPeriodKind::day;
    report.periods = reportperiods(ReportPeriodKind::day, QDate(2026, 5, 1), QDate(2026, 5, 3));
    report.meters = QStringList{QStringLiteral("flat-12")};
    for (std::size_t day = 0; day < report.periods.size(); ++day) {
        ReportRow row;
        row.meter = report.meters[0];
        row.period = report.periods[day];
        row.quarters = 96;
        // Tariff 1 runs 4.0, 5.0, 6.0 and tariff 2 stays 6.5, so importtotal is 10.5 plus the day.
        // Tariffs 3 and 4 are absent, not zero.
        row.import = {4.0 + day, 6.5, std::nullopt, std::nullopt};
        row.importtotal = 10.5 + day;
        // A zero is a reading, yet it must draw no rect: tariff 1 has bars on days 0 and 2 only.
        // Tariff 2 is zero on all three days and so must not reach the legend either.
        row.exported = {day == 1 ? 0.0 : 3.25, 0.0, std::nullopt, std::nullopt};
        row.exporttotal = *row.exported[0];
        row.gas = 1.5 * (day + 1);
        row.peakdemand = 2.0;
        report.rows.push_back(row);
    }
    report.quarters = 288;
    return report;
}

struct Svg {
    int rects = 0;
    QStringList texts;
    bool wellformed = false;
};

// Counts rects at any depth and gathers the trimmed texts. A parse error also makes atEnd true, so
// the loop ends on broken XML too, with partial counts; check wellformed first.
Svg readsvg(const QByteArray &document)
{
    Svg svg;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("rect"))
            ++svg.rects;
        else if (reader.name() == QLatin1String("text"))
            svg.texts << reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    svg.wellformed = !reader.hasError();
    return svg;
}

} // namespace

void TestReportChart::drawsBarsLegendAndLabels()
{
    const Svg svg = readsvg(reportchartsvg(sample()));
    QVERIFY(svg.wellformed);
    // background 1, import 3 x 2, export 2, gas 3, legend 4 (import T1, T2, export T1, gas)
    QCOMPARE(svg.rects, 1 + 6 + 2 + 3 + 4);
    // The list's contains compares whole texts, so the title must match to the letter; on failure
    // the texts found are printed.
    QVERIFY2(svg.texts.contains(QStringLiteral("Energy and gas per day, 2026-05-01 to 2026-05-03 \u2014 flat-12")),
             qPrintable(svg.texts.join(QLatin1Char('|'))));
    for (const char *text : {"kWh", "m3", "import T1", "import T2", "export T1", "gas (m3, right)", "2026-05-01",
                             "2026-05-02", "2026-05-03"})
        QVERIFY2(svg.texts.contains(QLatin1String(text)), text);
    QVERIFY(!svg.texts.contains(QStringLiteral("export T2")));
    QVERIFY(!svg.texts.contains(QStringLiteral("no readings")));
}

void TestReportChart::emptyReportSaysSo()
{
    Report report;
    report.kind = ReportPeriodKind::month;
    report.periods = reportperiods(ReportPeriodKind::month, QDate(2026, 1, 1), QDate(2026, 12, 31));
    const Svg svg = readsvg(reportchartsvg(report));
    QVERIFY(svg.wellformed);
    // Only the background is left, but the period labels are still drawn, as they come from
    // report.periods and not from the rows.
    QCOMPARE(svg.rects, 1);
    QVERIFY(svg.texts.contains(QStringLiteral("no readings")));
    QVERIFY(svg.texts.contains(QStringLiteral("2026-01")));
}

void TestReportChart::writesTheFileOrSaysWhy()
{
    QTemporaryDir dir;
    QString error;
    const QString path = dir.filePath("chart.svg");
    QVERIFY2(writereportchart(sample(), path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(readsvg(file.readAll()).wellformed);
    // The directory "missing" is never created, so opening the file must fail. Only the start of
    // the message is compared; what follows the colon is left open.
    const QString nowhere = dir.filePath("missing/chart.svg");
    QVERIFY(!writereportchart(sample(), nowhere, error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot write chart %1: ").arg(nowhere)), qPrintable(error));
}

QTEST_MAIN(TestReportChart)
#include "test_reportchart.moc"
