// p1read --report with --tariff, --report capacity and --report peaks on a
// real SQLite store the suite fills: costs against figures worked out by
// hand, peaks from the store and from a meter that reports its own, a
// Lithuanian meter's days, months and weekdays in its own zone, and a
// tariff file with a mistake.

#include "history/daysums.h"
#include "history/schema.h"
#include "history/sqlitelink.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Checks the figures of p1read's reports by running the program on a database whose contents are
// known. initTestCase fills that database once, with quarter hours of three meters, and builds
// their day rows; Qt Test calls it before the other functions, the _data ones included, so those
// may use m_store and m_tariff. The later tests only ask for reports on m_store and so do not
// depend on each other, while storesCaptures writes to a database of its own. Expected costs
// follow from the quarters and the tariff in initTestCase: changing a number there changes results
// in several tests.
class TestP1readCosts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pricesADay_data();
    void pricesADay();
    void leavesMissingPricesEmpty();
    void drawsCostsInTheChart();
    void reportsCapacity_data();
    void reportsCapacity();
    void listsTheHighestWindows();
    void storesCaptures();
    void countsAVilniusMeterInItsZone_data();
    void countsAVilniusMeterInItsZone();
    void refusesABadTariff_data();
    void refusesABadTariff();

private:
    QString writetariff(const QString &name, const QByteArray &text);
    QTemporaryDir m_dir;
    // The database shared by the report tests. A test that stores telegrams needs another file, or
    // the sums of the others would move.
    QString m_store;
    QString m_tariff;
};

namespace {

// The locale is fixed unless a test chooses one, so numbers and the system's error texts do not
// vary with the machine. refusesABadTariff compares such a text word for word.
ProgramRun p1read(const QStringList &arguments, const QString &locale = QStringLiteral("C.UTF-8"))
{
    return runprogram(QStringLiteral(P1READ_PATH), arguments, QByteArray(), QString(), locale);
}

// Takes ISO text ending in Z, as the tables below have it; without the Z, Qt would read it as
// local time of the machine.
std::int64_t utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

} // namespace

// Stops the whole run if the file cannot be written: QVERIFY returns without a value and so does
// not fit a function that returns the path. The files lie beside each other in m_dir, which lets a
// tariff name a price file by its bare name.
QString TestP1readCosts::writetariff(const QString &name, const QByteArray &text)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The order counts: the schema first, then meters, series and quarter hours by their fixed ids,
// and last the day rows, which are worked out from the quarter hours.
void TestP1readCosts::initTestCase()
{
    m_store = m_dir.filePath("history.db");
    QString error;
    auto link = opensqlitelink(m_store, error);
    QVERIFY2(link && preparehistoryschema(*link, error), qPrintable(error));
    // huis and gent get no zone here, and their reports come out in Brussels time. Only vilnius,
    // added below, names one.
    QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen) VALUES (1, 'huis', 0, 0), (2, 'gent', 0, 0)",
                       {}, nullptr, error));
    QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first'), (2, 2, 0, 'first')",
                       {}, nullptr, error));
    // One quarter hour: its start in UTC, the energy used on the two import tariffs and fed back
    // in kWh, and the gas in m3. The rest of the database row is derived from these when it is
    // inserted.
    struct Quarter {
        int series;
        const char *start;
        double t1, t2, exported, gas;
    };
    // 15 January (Brussels time, UTC+1): 0.5 kWh at night (t2), 2 kWh by day
    // (t1, 4 kW at noon), 0.25 kWh fed back, 0.5 m3 of gas; 2 February: 2 kW.
    const Quarter quarters[] = {
        {1, "2026-01-14T23:00:00Z", 0, 0.5, 0, 0},    {1, "2026-01-15T11:00:00Z", 1.0, 0, 0.25, 0},
        {1, "2026-01-15T11:15:00Z", 0.75, 0, 0, 0},   {1, "2026-01-15T17:00:00Z", 0.25, 0, 0, 0.5},
        {1, "2026-02-02T07:00:00Z", 0.5, 0, 0, 0},
        // gent: the store finds 3.2 kW in January and 5 kW in February
        {2, "2026-01-20T16:45:00Z", 0.8, 0, 0, 0},    {2, "2026-02-10T18:00:00Z", 1.25, 0, 0, 0},
    };
    // The demand is the quarter's energy times 4, as 1.0 kWh in 15 minutes is 4 kW. What is fed
    // back goes into both the first export tariff and the total ($6 twice), so the total stays the
    // sum of its parts.
    for (const Quarter &q : quarters)
        QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_t1, used_import_t2, used_import_total, "
                            "used_export_t1, used_export_t2, used_export_total, used_gas, demand, telegrams) "
                            "VALUES ($1, $2, $3, $4, $5, $6, 0, $6, $7, $8, 90)",
                            {std::int64_t(q.series), utc(q.start), q.t1, q.t2, q.t1 + q.t2, q.exported, q.gas,
                             (q.t1 + q.t2) * 4},
                            nullptr, error),
                 qPrintable(error));
    // Builds the day rows of the two meters present so far. vilnius comes after it and is built by
    // itself, in its own zone.
    QVERIFY2(rebuildalldays(*link, error), qPrintable(error));
    // gent is Belgian: it sends the running demand, and its own peaks.
    const std::string others =
        R"({"readings":{"1-0:1.6.0":{"name":"demand_import_month_max","time":"2026-02-10T19:15:00+01:00","unit":"kW","value":5.5},)"
        R"("0-0:98.1.0":{"name":"demand_import_history","unit":"kW","value":[)"
        R"({"period":"2026-02-01T00:00:00+01:00","time":"2026-01-20T18:00:00+01:00","unit":"kW","value":3.3},)"
        R"({"period":"2026-01-01T00:00:00+01:00","time":null,"time_raw":"632525252525W","unit":"kW","value":0}]}}})";
    // Gives gent peaks of its own that differ from the stored quarters, 3.3 against 3.2 kW and 5.5
    // against 5, so a report shows which source it took. The history entry with the period 1
    // February holds January's peak. The entry without a time must add no month: January's average
    // still counts one.
    QVERIFY2(link->exec("INSERT INTO telegrams (series_id, meter_time, received_ms, crc, others, demand_import_current) "
                        "VALUES (2, $1, 0, 'ok', $2, 1.2)",
                        {utc("2026-02-10T18:20:00Z"), others}, nullptr, error),
             qPrintable(error));
    // vilnius keeps its days in Europe/Vilnius (UTC+2): its 15 January runs
    // from 22:00 UTC on the 14th to 22:00 UTC on the 15th, its February
    // from 22:00 UTC on 31 January.
    QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen, zone) "
                       "VALUES (3, 'vilnius', 0, 0, 'Europe/Vilnius')", {}, nullptr, error));
    QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (3, 3, 0, 'first')", {}, nullptr, error));
    // Each quarter lies at a boundary where Vilnius and Brussels disagree, or, like the one at
    // noon, well inside the day. A report that used the wrong zone would move energy to another
    // day, or the 12 kW to another month.
    const Quarter vilnius[] = {
        {3, "2026-01-14T21:45:00Z", 1.0, 0, 0, 0},   // 23:45 on the 14th
        {3, "2026-01-14T22:00:00Z", 0, 0.5, 0, 0},   // 00:00 on the 15th (23:00 on the 14th in Brussels)
        {3, "2026-01-15T10:00:00Z", 1.0, 0, 0, 0},   // 12:00, 4 kW
        {3, "2026-01-15T22:15:00Z", 2.0, 0, 0, 0},   // 00:15 on Friday the 16th, 8 kW
        {3, "2026-01-31T22:30:00Z", 3.0, 0, 0, 0},   // 00:30 on 1 February, 12 kW
    };
    for (const Quarter &q : vilnius)
        QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_t1, used_import_t2, used_import_total, "
                            "used_export_t1, used_export_t2, used_export_total, used_gas, demand, telegrams) "
                            "VALUES ($1, $2, $3, $4, $5, 0, 0, 0, 0, $6, 90)",
                            {std::int64_t(q.series), utc(q.start), q.t1, q.t2, q.t1 + q.t2, (q.t1 + q.t2) * 4},
                            nullptr, error),
                 qPrintable(error));
    std::vector<std::int64_t> series;
    // The zone passed here has to be the one in the meter's row; the days would otherwise be cut
    // in one zone and reported in another.
    QVERIFY2(rebuildmeterdays(*link, 3, QTimeZone("Europe/Vilnius"), series, error), qPrintable(error));
    // The tax multiplies the import prices, so 1 kWh on t1 costs 0.30 * 1.06 = 0.318. The capacity
    // price is for a kW and a year, hence the 60 / 12 in the sums below. It names neither window
    // nor floor, so the defaults hold: quarter hours and at least 2.5 kW.
    m_tariff = writetariff(QStringLiteral("tariff.ini"),
                           "[import]\nt1 = 0.30\nt2 = 0.20\ntax = 0.06\n[export]\nprice = 0.04\n[gas]\nprice = 1.2\n"
                           "[fixed]\nday = 1.0\n[capacity]\nprice = 60\n");
}

// German writes a decimal comma, which would break the columns of a CSV and make the JSON invalid.
// Both locales must give the same text.
void TestP1readCosts::pricesADay_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C.UTF-8");
    QTest::newRow("German") << QStringLiteral("de_DE.UTF-8");
}

void TestP1readCosts::pricesADay()
{
    QFETCH(QString, locale);
    // import (2 * 0.30 + 0.5 * 0.20) * 1.06 = 0.742; export 0.25 * 0.04 = 0.010;
    // gas 0.600; fixed 1.000; capacity 60 / 12 * 4 kW / 31 days = 0.645;
    // total 0.742 + 0.6 + 1 + 0.6451613 - 0.01 = 2.977
    const ProgramRun run = p1read({"--report", "day", "--store", m_store, "--meter", "huis", "--from", "2026-01-15",
                                   "--to", "2026-01-15", "--tariff", m_tariff, "--csv"},
                                  locale);
    QVERIFY2(run.status == 0, run.err.constData());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // Only the end of the header is compared, from the peak onwards: the part a tariff adds to.
    QVERIFY2(lines[0].endsWith(",peak_demand,import_cost,export_revenue,gas_cost,fixed_cost,capacity_cost,total_cost,"
                               "peak_start,cost_note"),
             lines[0].constData());
    // The comma at the end belongs to an empty cost_note: every quarter of the day had a price.
    QVERIFY2(lines[1].endsWith(",4.000,0.742,0.010,0.600,1.000,0.645,2.977,2026-01-15T12:00:00+01:00,"), lines[1].constData());

    const ProgramRun json = p1read({"--report", "month", "--store", m_store, "--meter", "huis", "--from", "2026-01-01",
                                    "--to", "2026-02-28", "--tariff", m_tariff, "--json"},
                                   locale);
    QVERIFY2(json.status == 0, json.err.constData());
    // The JSON output is one object on each line, not one array, so the lines are parsed
    // separately. The second is February.
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
    const QJsonObject february = QJsonDocument::fromJson(objects[1]).object();
    // 0.5 kWh on t1 at 0.318; 28 days fixed; capacity (4 + 2.5) / 2 kW for the month
    QCOMPARE(february.value(QLatin1String("import_cost")).toDouble(), 0.159);
    QCOMPARE(february.value(QLatin1String("fixed_cost")).toDouble(), 28.0);
    // February's peak of 2 kW is billed as 2.5, the floor. The mean with January's 4 kW is 3.25
    // kW, at 60 / 12 = 5 EUR each.
    QCOMPARE(february.value(QLatin1String("capacity_cost")).toDouble(), 16.25);
    QCOMPARE(february.value(QLatin1String("gas_cost")).toDouble(), 0.0);
    // 0.159 + 28 + 16.25, with no gas used and nothing fed back.
    QCOMPARE(february.value(QLatin1String("total_cost")).toDouble(), 44.409);
}

// A day with some quarters unpriced must not show a sum of the others as if it were the day's
// cost.
void TestP1readCosts::leavesMissingPricesEmpty()
{
    const QString prices = m_dir.filePath("prices.csv");
    QFile file(prices);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The price of 12:00 holds for the quarter at 12:15 too. The last one, from 13:00, does not
    // reach on to the quarter at 18:00, and nothing precedes 12:00 for the one at midnight: that
    // makes the two without a price.
    file.write("start,price\n2026-01-15T12:00:00+01:00,0.25\n2026-01-15T13:00:00+01:00,0.50\n");
    // Closed here so that the lines are in the file before p1read, another process, opens it.
    file.close();
    const QString tariff = writetariff(QStringLiteral("dynamic.ini"), "[import]\ndynamic = prices.csv\n[fixed]\nday = 1\n");
    const ProgramRun run = p1read({"--report", "day", "--store", m_store, "--meter", "huis", "--from", "2026-01-15",
                                   "--to", "2026-01-15", "--tariff", tariff});
    QVERIFY2(run.status == 0, run.err.constData());
    const QString out = QString::fromUtf8(run.out);
    // the two quarters at noon have a price, the night's and the evening's not
    QVERIFY2(out.contains(QLatin1String("2026-01-15: no import price for 2 quarter hours")), qPrintable(out));
    const QStringList lines = out.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 2 && lines[1].contains(QLatin1String("import EUR")) && lines[1].contains(QLatin1String("total EUR")),
             qPrintable(out));
    // The import cost is a dash, not the 1.75 * 0.25 that could be worked out for noon, while the
    // fixed cost, which needs no price list, still stands at 1.000.
    QVERIFY2(lines[2].contains(QLatin1String("  -  ")) && lines[2].contains(QLatin1String("1.000")), qPrintable(lines[2]));
}

void TestP1readCosts::drawsCostsInTheChart()
{
    const QString svg = m_dir.filePath("costs.svg");
    const ProgramRun run = p1read({"--report", "month", "--store", m_store, "--meter", "huis", "--from", "2026-01-01",
                                   "--to", "2026-02-28", "--tariff", m_tariff, "--svg", svg, "--csv"});
    QVERIFY2(run.status == 0, run.err.constData());
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    // February's total of 44.409, as pricesADay has it, rounded to cents for the label above its
    // bar.
    QVERIFY(document.contains(">44.41</text>"));
    QVERIFY(document.contains(">above the bars: total cost, EUR</text>"));
}

// The columns follow the tariff: capacity_cost appears only in the row whose tariff has a capacity
// price.
void TestP1readCosts::reportsCapacity_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");
    // January is billed alone, 4 kW at 5 EUR. February's 2 kW rises to the floor of 2.5, and the
    // average is taken over the two months there are, not over twelve: (4 + 2.5) / 2 = 3.25 kW, or
    // 16.25 EUR.
    QTest::newRow("store, floor, fewer than 12 months, cost")
        << QStringList{"--meter", "huis", "--tariff", m_tariff}
        << QStringList{"meter,month,peak_kw,peak_start,billed_kw,average_kw,months,source,capacity_cost",
                       "huis,2026-01,4.000,2026-01-15T12:00:00+01:00,4.000,4.000,1,store,20.000",
                       "huis,2026-02,2.000,2026-02-02T08:00:00+01:00,2.500,3.250,2,store,16.250"};
    // The meter's figures win over the stored quarters. A meter gives the time at which the window
    // ended, the report its start: 18:00 becomes 17:45, and 19:15 becomes 19:00. February's
    // average is (3.3 + 5.5) / 2 = 4.4.
    QTest::newRow("the meter's own peaks")
        << QStringList{"--meter", "gent"}
        << QStringList{"meter,month,peak_kw,peak_start,billed_kw,average_kw,months,source",
                       "gent,2026-01,3.300,2026-01-20T17:45:00+01:00,3.300,3.300,1,meter",
                       "gent,2026-02,5.500,2026-02-10T19:00:00+01:00,5.500,4.400,2,meter"};
    // The meter's peaks are of quarter hours and do not fit a window of 60 minutes, so the store
    // is used. The 0.8 kWh of the quarter at 17:45 are 0.8 kW over the hour from 17:00. The floor
    // of 0 keeps such small peaks from being raised to 2.5.
    QTest::newRow("hours, no meter figures")
        << QStringList{"--meter", "gent", "--tariff", writetariff(QStringLiteral("hours.ini"), "[capacity]\nwindow = 60\nfloor = 0\n")}
        << QStringList{"meter,month,peak_kw,peak_start,billed_kw,average_kw,months,source",
                       "gent,2026-01,0.800,2026-01-20T17:00:00+01:00,0.800,0.800,1,store",
                       "gent,2026-02,1.250,2026-02-10T19:00:00+01:00,1.250,1.025,2,store"};
}

void TestP1readCosts::reportsCapacity()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const ProgramRun run = p1read(QStringList{"--report", "capacity", "--store", m_store, "--from", "2026-01", "--to",
                                              "2026-02", "--csv"}
                                  + arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    // The whole output is compared, so an additional month or column fails the test as well.
    QCOMPARE(QString::fromUtf8(run.out), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// January of huis has four quarters, of 4, 3, 2 and 1 kW; --top 2 must keep the first two in
// falling order. The 3 kW come from 0.75 kWh at 12:15.
void TestP1readCosts::listsTheHighestWindows()
{
    const ProgramRun run = p1read({"--report", "peaks", "--store", m_store, "--meter", "huis", "--month", "2026-01",
                                   "--top", "2", "--csv"});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("meter,rank,start,weekday,demand_kw,counted_kw\n"
                                                        "huis,1,2026-01-15T12:00:00+01:00,thu,4.000,4.000\n"
                                                        "huis,2,2026-01-15T12:15:00+01:00,thu,3.000,3.000\n"));
    // A month without any quarters ends with status 1, unlike the 2 that a wrong option or an
    // unreadable file gives.
    const ProgramRun none = p1read({"--report", "peaks", "--store", m_store, "--month", "2025-06"});
    QCOMPARE(none.status, 1);
}

void TestP1readCosts::storesCaptures()
{
    // Captures at their meter times: a Belgian one with its own peaks, two
    // telegrams of another meter, one without a time and one with a bad checksum.
    const QString store = m_dir.filePath("captures.db");
    const QString data = QStringLiteral(KESTRUM_TEST_DATA "/");
    // Three telegrams count as having a time: one of the Belgian capture and the two of the other
    // meter. The one without a time is named as left out, and the one with the bad checksum
    // appears in neither number.
    const ProgramRun run = p1read({"--store", store, data + "sample_belgian_peaks.txt", data + "capture_twotelegrams.txt",
                                   data + "sample_zerotimes.txt", data + "sample_badcrc.txt"});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.err.startsWith("p1read: stored 3 of 3 telegrams with a time in " + store.toUtf8() + "; 1 without a time left out"),
             run.err.constData());
    // No --meter was given when storing, so the meter is asked for by its identity. Months without
    // a peak are skipped rather than counted as 0: October's average is (3.904 + 5.112) / 2 =
    // 4.508, and December's is over three months, 13.747 / 3 = 4.582.
    const ProgramRun capacity = p1read({"--report", "capacity", "--store", store, "--meter", "KSTBE0000000713", "--from",
                                        "2023-08", "--to", "2023-12", "--csv"});
    QVERIFY2(capacity.status == 0, capacity.err.constData());
    QCOMPARE(QString::fromUtf8(capacity.out),
             QStringLiteral("meter,month,peak_kw,peak_start,billed_kw,average_kw,months,source\n"
                            "KSTBE0000000713,2023-08,3.904,2023-08-18T19:00:00+02:00,3.904,3.904,1,meter\n"
                            "KSTBE0000000713,2023-10,5.112,2023-10-23T18:00:00+02:00,5.112,4.508,2,meter\n"
                            "KSTBE0000000713,2023-12,4.731,2023-12-01T17:45:00+01:00,4.731,4.582,3,meter\n"));
    // A readable capture that leaves nothing to store gives status 1; the missing file below gives
    // 2 and is named in the message.
    const ProgramRun none = p1read({"--store", m_dir.filePath("none.db"), data + "sample_zerotimes.txt"});
    QCOMPARE(none.status, 1);
    const ProgramRun missing = p1read({"--store", m_dir.filePath("none.db"), data + "no-such-capture.txt"});
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.err.contains("cannot read '" + data.toUtf8() + "no-such-capture.txt'"), missing.err.constData());
}

void TestP1readCosts::countsAVilniusMeterInItsZone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");
    // 15 January in Vilnius: 1 kWh on t1 and 0.5 on t2, (0.30 + 0.10) * 1.06
    // = 0.424; fixed 1.000; capacity 60 / 12 * 8 kW (its January, the
    // quarter of 1 February 00:30 left out) / 31 days = 1.290; total 2.714.
    const QString day = QStringLiteral(
        "2026-01-15,2026-01-15,2026-01-15,2,1.000,0.500,,,1.500,0.000,0.000,,,0.000,0.000,4.000,0.424,0.000,0.000,1.000,"
        "1.290,2.714,2026-01-15T12:00:00+02:00,");
    QTest::newRow("a day's costs") << QStringList{"--report", "day", "--meter", "vilnius", "--from", "2026-01-15", "--to",
                                                  "2026-01-15", "--tariff", m_tariff, "--csv"}
                                   << QStringList{"vilnius," + day};
    // Without --meter each meter's day is cut in its own zone within one report, so the same date
    // covers different hours for the two. gent has no quarters on that day, and no line is
    // expected for it.
    QTest::newRow("beside meters in Brussels time")
        << QStringList{"--report", "day", "--from", "2026-01-15", "--to", "2026-01-15", "--tariff", m_tariff, "--csv"}
        << QStringList{"vilnius," + day,
                       "huis,2026-01-15,2026-01-15,2026-01-15,4,2.000,0.500,,,2.500,0.250,0.000,,,0.250,0.500,4.000,"
                       "0.742,0.010,0.600,1.000,0.645,2.977,2026-01-15T12:00:00+01:00,"};
    // 00:30 on 1 February in Vilnius is still 23:30 on 31 January in Brussels. Months cut in
    // Brussels time would make January's peak 12 kW in place of 8. February's average is (8 + 12)
    // / 2 = 10.
    QTest::newRow("capacity")
        << QStringList{"--report", "capacity", "--meter", "vilnius", "--from", "2026-01", "--to", "2026-02", "--csv"}
        << QStringList{"vilnius,2026-01,8.000,2026-01-16T00:15:00+02:00,8.000,8.000,1,store",
                       "vilnius,2026-02,12.000,2026-02-01T00:30:00+02:00,12.000,10.000,2,store"};
    // The weekday has to be taken in the meter's zone too: the same moment is 23:15 on Thursday in
    // Brussels.
    QTest::newRow("peaks")
        << QStringList{"--report", "peaks", "--meter", "vilnius", "--month", "2026-01", "--top", "1", "--csv"}
        << QStringList{"vilnius,1,2026-01-16T00:15:00+02:00,fri,8.000,8.000"};
}

void TestP1readCosts::countsAVilniusMeterInItsZone()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const ProgramRun run = p1read(arguments + QStringList{"--store", m_store});
    QVERIFY2(run.status == 0, run.err.constData());
    // Looks for each expected line as a whole line of the output. The header and the order of the
    // meters are left open.
    const QStringList out = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        QVERIFY2(out.contains(line), qPrintable(QString::fromUtf8(run.out)));
}

void TestP1readCosts::refusesABadTariff_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString comma = writetariff(QStringLiteral("comma.ini"), "[import]\nprice = 0,28\n");
    QTest::newRow("a decimal comma") << QStringList{"--report", "day", "--store", m_store, "--tariff", comma}
                                     << "p1read: " + comma + ":2: price: '0,28' is no number (write 0.28, with a point)\n";
    QTest::newRow("no such file") << QStringList{"--report", "day", "--store", m_store, "--tariff", m_dir.filePath("none.ini")}
                                  << "p1read: " + m_dir.filePath("none.ini") + ": cannot read the tariff: No such file or directory\n";
    QTest::newRow("peaks without a month") << QStringList{"--report", "peaks", "--store", m_store}
                                           << QStringLiteral("p1read: option '--report peaks' needs '--month'");
    QTest::newRow("a month for another report") << QStringList{"--report", "day", "--store", m_store, "--month", "2026-01"}
                                                << QStringLiteral("p1read: option '--month' needs '--report peaks'");
}

void TestP1readCosts::refusesABadTariff()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ProgramRun run = p1read(arguments);
    // Status 2 for each of these mistakes. The message is compared from its first character, so
    // nothing may be printed ahead of it.
    QCOMPARE(run.status, 2);
    QVERIFY2(QString::fromUtf8(run.err).startsWith(message), run.err.constData());
}

QTEST_GUILESS_MAIN(TestP1readCosts)
#include "test_p1readcosts.moc"
