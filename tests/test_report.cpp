// Reports over real stores filled with hand-computed quarter hours, every
// case on an SQLite file and on a PostgreSQL server of the test's own: days
// of 23 and 25 hours, week and month bounds, a meter replaced within a
// quarter hour and a register reset, and the stores a report refuses.

#include "historystores.h"

#include "history/daysums.h"
#include "history/report.h"
#include "history/schema.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

// Keeps one filled store per database for the whole run. initTestCase fills both once; after that
// each test runs once per global data row and reaches its own store through link(). The tests only
// read these shared stores, so none depends on another having run first. A test that needs other
// contents asks m_stores for a fresh store, as quarterRowsBounded does.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void daysOf23And25Hours();
    void weekAndMonthBounds();
    void replacedMeterAndResetRegister();
    void everyMeterWithReadings();
    void quarterHours();
    void quarterRowsBounded();
    void firstDate();
    void refusesWhatIsNoStore();

private:
    bool report(ReportPeriodKind kind, QDate from, QDate to, const QString &meter, Report &result);
    // The filled store of the current global data row.
    SqlLink &link();

    // Takes the file refusesWhatIsNoStore writes and the path it expects to stay absent; the
    // directory goes when the object does.
    QTemporaryDir m_dir;
    HistoryStores m_stores;
    // Declared after m_stores, and members are destroyed in reverse order, so the links are gone
    // before the object that made them.
    std::map<QString, std::unique_ptr<SqlLink>> m_links;
    // What openhistoryforreading needs to open each filled store a second time, under the same
    // keys as m_links.
    std::map<QString, QString> m_targets;
};

namespace {

// The Z at the end of the text matters: without it Qt takes the time as local to the machine, and
// every expected start would shift with the zone the test runs in.
std::int64_t utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

// One quarter hour of a series: what it used, its import_t1 register as
// the meter showed it, its demand.
struct Quarter {
    // Series 1 belongs to flat-12; 2, 3 and 4 belong to house, as fill() enters them.
    std::int64_t series;
    const char *start;  // UTC
    // The used amounts belong to this quarter hour alone, while register1 is the running stand:
    // 100.1 and then 0.200 used gives 100.3.
    double importt1, importt2, exportt1, gas, demand, register1;
};

const Quarter quarters[] = {
    // flat-12: the spring day of 23 hours, 2026-03-29 local.
    {1, "2026-03-28T22:45:00Z", 0.100, 0, 0, 0, 0.4, 100.1},    // 23:45 on the 28th
    {1, "2026-03-28T23:00:00Z", 0.200, 0, 0, 0, 0.8, 100.3},    // 00:00 on the 29th
    {1, "2026-03-29T01:00:00Z", 0, 0.250, 0, 0, 1.0, 100.3},    // 03:00 CEST, after the jump
    {1, "2026-03-29T21:45:00Z", 0, 0.300, 0.050, 0.010, 1.2, 100.3},  // 23:45 CEST
    {1, "2026-03-29T22:00:00Z", 0.400, 0, 0, 0, 1.6, 100.7},    // 00:00 on the 30th
    // flat-12: March ends on a Tuesday.
    {1, "2026-03-31T21:45:00Z", 0.500, 0, 0, 0, 2.0, 101.2},    // 23:45 on the 31st
    {1, "2026-03-31T22:00:00Z", 0.700, 0, 0, 0, 2.8, 101.9},    // 00:00 on April 1st
    // flat-12: the autumn day of 25 hours, 2026-10-25 local.
    {1, "2026-10-24T21:45:00Z", 1.0, 0, 0, 0, 4.0, 200},        // 23:45 CEST on the 24th
    {1, "2026-10-24T22:00:00Z", 2.0, 0, 0, 0, 8.0, 202},        // 00:00 on the 25th
    {1, "2026-10-25T00:30:00Z", 3.0, 0, 0, 0, 12.0, 205},       // 02:30 CEST
    {1, "2026-10-25T01:30:00Z", 3.0, 0, 0, 0, 12.0, 208},       // 02:30 CET, as high: the first counts
    {1, "2026-10-25T22:45:00Z", 4.0, 0, 0, 0, 6.0, 212},        // 23:45 CET
    {1, "2026-10-25T23:00:00Z", 5.0, 0, 0, 0, 20.0, 217},       // 00:00 on the 26th
    // house: replaced within the quarter hour of 10:00 CEST, then reset.
    {2, "2026-06-10T08:00:00Z", 1.0, 0, 0.2, 0.5, 4.0, 5000.0},
    {3, "2026-06-10T08:00:00Z", 0.5, 0, 0, 0.1, 2.0, 0.5},
    {3, "2026-06-10T09:00:00Z", 2.0, 0, 0, 0.3, 8.0, 2.5},
    {4, "2026-06-10T10:00:00Z", 0.1, 0, 0, 0, 0.4, 0.1},
};

// A failing QVERIFY2 returns from this helper only. The test is marked as failed, but the caller
// carries on with its next statement.
void insert(SqlLink &link, const char *sql, const std::vector<SqlValue> &values)
{
    QString error;
    QVERIFY2(link.exec(sql, values, nullptr, error), qPrintable(error));
}

void fill(SqlLink &link)
{
    // The meter idle gets no series and no quarter hours. It stands for a meter that is known by
    // name but has nothing to report.
    insert(link, "INSERT INTO meters (id, name, first_seen, last_seen) VALUES (1, 'flat-12', 0, 0), "
                 "(2, 'house', 0, 0), (3, 'idle', 0, 0)", {});
    // House has three series under one meter: the first, one after a replacement and one after a
    // reset. The values of started, 0, 1 and 2, only put them in order.
    insert(link, "INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first'), "
                 "(2, 2, 0, 'first'), (3, 2, 1, 'replaced'), (4, 2, 2, 'reset')", {});
    // The export of tariff 1 is bound to $7 and used again as the export total, since tariff 2 is
    // a fixed 0. The import total is computed here from its two tariffs. Tariffs 3 and 4 are not
    // named at all, which is why the reports must leave them empty.
    for (const Quarter &q : quarters)
        insert(link, "INSERT INTO quarterhours (series_id, start, import_t1, used_import_t1, used_import_t2, "
                     "used_import_total, used_export_t1, used_export_t2, used_export_total, used_gas, demand, "
                     "telegrams) VALUES ($1, $2, $3, $4, $5, $6, $7, 0, $7, $8, $9, 90)",
               {q.series, utc(q.start), q.register1, q.importt1, q.importt2, q.importt1 + q.importt2, q.exportt1,
                q.gas, q.demand});
    // The writer keeps the day sums; rows put in by hand need them built.
    QString error;
    QVERIFY2(rebuildalldays(link, error), qPrintable(error));
}

} // namespace

void TestReport::initTestCase_data()
{
    // Rows added here are global data: Qt Test repeats each test function for each of them, and
    // link() reads the row's store column.
    HistoryStores::addrows();
}

void TestReport::initTestCase()
{
    // Qt Test calls initTestCase once, not once per global row, so both stores are filled in this
    // loop by name. The names must match the store values of the global rows, or link() finds
    // nothing.
    for (const char *store : {"sqlite", "postgresql"}) {
        QString error;
        // fresh() also writes the target of the new store into m_targets, where operator[] has
        // just made an empty entry for it.
        std::unique_ptr<SqlLink> filled = m_stores.fresh(store, m_targets[store], error);
        QVERIFY2(filled, qPrintable(error));
        QVERIFY2(preparehistoryschema(*filled, error), qPrintable(error));
        fill(*filled);
        m_links[store] = std::move(filled);
    }
}

SqlLink &TestReport::link()
{
    QFETCH_GLOBAL(QString, store);
    // at() throws for a store that initTestCase did not get to fill, where operator[] would hand
    // out a null pointer to dereference.
    return *m_links.at(store);
}

// Callers wrap this in QVERIFY, which would only say that the call returned false; the warning
// puts the reason for the refusal in the test log.
bool TestReport::report(ReportPeriodKind kind, QDate from, QDate to, const QString &meter, Report &result)
{
    QString error;
    const bool read = readreport(link(), {kind, from, to, meter}, result, error);
    if (!read)
        qWarning("%s", qPrintable(error));
    return read;
}

void TestReport::daysOf23And25Hours()
{
    Report spring;
    // Asks for the day before and the day after as well, so that energy put on the wrong side of
    // midnight shows up in a neighbour's row and not just as a missing amount.
    QVERIFY(report(ReportPeriodKind::day, QDate(2026, 3, 28), QDate(2026, 3, 30), QStringLiteral("flat-12"), spring));
    QCOMPARE(spring.meters, QStringList{QStringLiteral("flat-12")});
    QCOMPARE(spring.rows.size(), std::size_t(3));
    const ReportRow &short23 = spring.rows[1];
    QCOMPARE(short23.period.label, QStringLiteral("2026-03-29"));
    // The quarter hours starting at 23:00Z, 01:00Z and 21:45Z. The ones at 22:45Z before and
    // 22:00Z after belong to the 28th and the 30th.
    QCOMPARE(short23.quarters, 3);
    QCOMPARE(*short23.import[0], 0.2);
    // 0.250 + 0.300 from tariff 2. QCOMPARE allows doubles a small relative difference, so sums of
    // decimal fractions need not match to the last bit.
    QCOMPARE(*short23.import[1], 0.55);
    // A tariff without a stored value is empty, which is not the same as 0.
    QVERIFY(!short23.import[2] && !short23.import[3]);
    QCOMPARE(*short23.importtotal, 0.75);
    QCOMPARE(*short23.exported[0], 0.05);
    QCOMPARE(*short23.exporttotal, 0.05);
    QCOMPARE(*short23.gas, 0.01);
    QCOMPARE(*short23.peakdemand, 1.2);
    QCOMPARE(short23.peakstart, utc("2026-03-29T21:45:00Z"));
    QCOMPARE(*spring.rows[0].importtotal, 0.1);
    QCOMPARE(*spring.rows[2].importtotal, 0.4);
    // The count of the whole report: 1 + 3 + 1 over its three days.
    QCOMPARE(spring.quarters, 5);

    Report autumn;
    QVERIFY(report(ReportPeriodKind::day, QDate(2026, 10, 24), QDate(2026, 10, 26), QStringLiteral("flat-12"), autumn));
    QCOMPARE(autumn.rows.size(), std::size_t(3));
    const ReportRow &long25 = autumn.rows[1];
    QCOMPARE(long25.quarters, 4);
    // 2.0 + 3.0 + 3.0 + 4.0, so both quarter hours that a clock shows as 02:30 are counted.
    QCOMPARE(*long25.importtotal, 12.0);
    QCOMPARE(*long25.peakdemand, 12.0);
    // 12.0 was reached at 00:30Z and again at 01:30Z; of equal peaks the earlier start is
    // reported.
    QCOMPARE(long25.peakstart, utc("2026-10-25T00:30:00Z"));
    QCOMPARE(*autumn.rows[0].importtotal, 1.0);
    QCOMPARE(*autumn.rows[2].importtotal, 5.0);
}

void TestReport::weekAndMonthBounds()
{
    Report weeks;
    // March 23rd is a Monday and April 5th a Sunday, so both weeks are whole.
    QVERIFY(report(ReportPeriodKind::week, QDate(2026, 3, 23), QDate(2026, 4, 5), QStringLiteral("flat-12"), weeks));
    QCOMPARE(weeks.rows.size(), std::size_t(2));
    QCOMPARE(weeks.rows[0].period.label, QStringLiteral("2026-W13"));
    // 0.1 + 0.2 + 0.25 + 0.3, up to 23:45 on Sunday the 29th. The 0.4 of the next quarter hour
    // opens week 14, which makes 0.4 + 0.5 + 0.7 = 1.6 and runs across the end of March.
    QCOMPARE(*weeks.rows[0].importtotal, 0.85);
    QCOMPARE(weeks.rows[0].quarters, 4);
    QCOMPARE(*weeks.rows[1].importtotal, 1.6);
    QCOMPARE(*weeks.rows[1].peakdemand, 2.8);

    Report months;
    QVERIFY(report(ReportPeriodKind::month, QDate(2026, 3, 1), QDate(2026, 4, 30), QStringLiteral("flat-12"), months));
    QCOMPARE(months.rows.size(), std::size_t(2));
    QCOMPARE(*months.rows[0].importtotal, 1.75);
    QCOMPARE(*months.rows[1].importtotal, 0.7);
    // In UTC this is still March 31st; in local time it is 00:00 on April 1st, so it must count
    // for April.
    QCOMPARE(months.rows[1].peakstart, utc("2026-03-31T22:00:00Z"));

    Report year;
    QVERIFY(report(ReportPeriodKind::year, QDate(2026, 1, 1), QDate(2026, 12, 31), QStringLiteral("flat-12"), year));
    QCOMPARE(year.rows.size(), std::size_t(1));
    QCOMPARE(year.rows[0].quarters, 13);
    // March, April and October. The sum comes from the used amounts: the register went from 101.9
    // to 200 between April and October, and that gap must not appear as use.
    QCOMPARE(*year.rows[0].importtotal, 1.75 + 0.7 + 18.0);
    QCOMPARE(*year.rows[0].peakdemand, 20.0);
}

void TestReport::replacedMeterAndResetRegister()
{
    Report day;
    QVERIFY(report(ReportPeriodKind::day, QDate(2026, 6, 10), QDate(2026, 6, 10), QStringLiteral("house"), day));
    QCOMPARE(day.rows.size(), std::size_t(1));
    const ReportRow &row = day.rows[0];
    // Counts stored rows, so the 10:00 quarter hour counts twice, once for the old meter and once
    // for the new one. The quarter report in quarterHours() gives 3 for the same day.
    QCOMPARE(row.quarters, 4);
    // 1.0 + 0.5 + 2.0 + 0.1, over the three series of the meter.
    QCOMPARE(*row.import[0], 3.6);  // not 0.1 - 5000, nor anything like it
    QCOMPARE(*row.exporttotal, 0.2);
    QCOMPARE(*row.gas, 0.9);
    QCOMPARE(*row.peakdemand, 8.0);
    QCOMPARE(row.peakstart, utc("2026-06-10T09:00:00Z"));
}

void TestReport::everyMeterWithReadings()
{
    Report onlyhouse;
    // An empty meter name asks for all meters that have readings in the range; flat-12 has none in
    // June and idle has none at all.
    QVERIFY(report(ReportPeriodKind::day, QDate(2026, 6, 1), QDate(2026, 6, 30), QString(), onlyhouse));
    QCOMPARE(onlyhouse.meters, QStringList{QStringLiteral("house")});
    // Days without readings get a row too: 30 days, though only the 10th has data.
    QCOMPARE(onlyhouse.rows.size(), std::size_t(30));

    Report both;
    QVERIFY(report(ReportPeriodKind::month, QDate(2026, 3, 28), QDate(2026, 6, 10), QString(), both));
    QCOMPARE(both.meters, (QStringList{QStringLiteral("flat-12"), QStringLiteral("house")}));
    // Two meters by four months, March to June. The rows of one meter stay together: 0 to 3 are
    // flat-12's and 4 to 7 are house's.
    QCOMPARE(both.rows.size(), std::size_t(8));
    QCOMPARE(both.rows[0].meter, QStringLiteral("flat-12"));
    QCOMPARE(*both.rows[0].importtotal, 1.75);  // from the 28th: all of March's rows
    QCOMPARE(both.rows[4].meter, QStringLiteral("house"));
    // House has no readings in March. The row is still there, with a count of 0 and its totals
    // empty.
    QCOMPARE(both.rows[4].quarters, 0);
    QVERIFY(!both.rows[4].importtotal && !both.rows[4].peakdemand);
    QCOMPARE(*both.rows[7].importtotal, 3.6);
    QCOMPARE(both.quarters, 7 + 4);

    Report idle;
    // A meter asked for by name is answered even without readings, whereas an empty name would
    // leave it out.
    QVERIFY(report(ReportPeriodKind::month, QDate(2026, 1, 1), QDate(2026, 2, 28), QStringLiteral("idle"), idle));
    QCOMPARE(idle.rows.size(), std::size_t(2));
    QCOMPARE(idle.quarters, 0);

    Report error;
    QString message;
    // These calls go to readreport directly because the message itself is checked. An unknown name
    // is an error, unlike a known meter without readings.
    QVERIFY(!readreport(link(), {ReportPeriodKind::day, QDate(2026, 1, 1), QDate(2026, 1, 2),
                                  QStringLiteral("garage")}, error, message));
    QVERIFY2(message.contains(QLatin1String("no meter 'garage'")), qPrintable(message));
    QVERIFY(!readreport(link(), {ReportPeriodKind::day, QDate(2026, 1, 2), QDate(2026, 1, 1), QString()},
                        error, message));
    // Over 36 years of single days, more periods than a report may have. It is refused, not cut
    // short.
    QVERIFY(!readreport(link(), {ReportPeriodKind::day, QDate(1990, 1, 1), QDate(2026, 1, 1), QString()},
                        error, message));
    QVERIFY2(message.contains(QLatin1String("at most")), qPrintable(message));
}

// Every quarter hour of the local days, 92 and 100 on the days the clocks
// change, the series of a replaced meter added up in the quarter hour they
// share, and only the meters with a quarter hour in the range.
void TestReport::quarterHours()
{
    QString error;
    QuarterReport spring;
    QVERIFY2(readquarterreport(link(), QStringLiteral("flat-12"), QDate(2026, 3, 29), QDate(2026, 3, 29), QTimeZone("Europe/Amsterdam"),
                               spring, error),
             qPrintable(error));
    // 23 hours of four quarter hours. There is a row for each of them, though only 3 hold
    // readings.
    QCOMPARE(spring.rows.size(), std::size_t(92));
    QCOMPARE(spring.quarters, 3);
    QCOMPARE(spring.rows.front().start, utc("2026-03-28T23:00:00Z"));
    QCOMPARE(*spring.rows.front().importtotal, 0.2);
    QCOMPARE(*spring.rows.front().demand, 0.8);
    // Row 8 is two hours after 23:00Z. Rows follow each other by 900 seconds in UTC, so the
    // skipped local hour leaves no gap in the list.
    QCOMPARE(spring.rows[8].start, utc("2026-03-29T01:00:00Z"));  // 03:00 CEST follows 01:45 CET
    QCOMPARE(*spring.rows[8].importtotal, 0.25);
    QVERIFY(!spring.rows[7].importtotal && !spring.rows[7].exporttotal && !spring.rows[7].demand);
    QCOMPARE(*spring.rows.back().exporttotal, 0.05);

    QuarterReport autumn;
    QVERIFY2(readquarterreport(link(), QString(), QDate(2026, 10, 25), QDate(2026, 10, 25), QTimeZone("Europe/Amsterdam"), autumn, error),
             qPrintable(error));
    QCOMPARE(autumn.meters, QStringList{QStringLiteral("flat-12")});
    QCOMPARE(autumn.rows.size(), std::size_t(100));
    QCOMPARE(autumn.quarters, 4);
    // The day begins at 22:00Z: row 10 is 2.5 hours later and row 14 is 3.5 hours later. The two
    // carry the same local time and are told apart by their start.
    QCOMPARE(autumn.rows[10].start, utc("2026-10-25T00:30:00Z"));  // 02:30 CEST
    QCOMPARE(autumn.rows[14].start, utc("2026-10-25T01:30:00Z"));  // 02:30 CET
    QCOMPARE(*autumn.rows[10].importtotal, 3.0);
    QCOMPARE(*autumn.rows[14].importtotal, 3.0);

    QuarterReport house;
    QVERIFY2(readquarterreport(link(), QString(), QDate(2026, 6, 10), QDate(2026, 6, 11), QTimeZone("Europe/Amsterdam"), house, error),
             qPrintable(error));
    QCOMPARE(house.meters, QStringList{QStringLiteral("house")});
    QCOMPARE(house.rows.size(), std::size_t(2 * 96));
    // The two series that share 08:00Z make one row here, so the meter has 3 quarter hours with
    // readings.
    QCOMPARE(house.quarters, 3);
    const QuarterRow &replaced = house.rows[40];  // 10:00 CEST
    QCOMPARE(replaced.start, utc("2026-06-10T08:00:00Z"));
    // 1.0 + 0.5 of the old and the new meter; the demands add up in the same way, 4.0 + 2.0.
    QCOMPARE(*replaced.importtotal, 1.5);
    QCOMPARE(*replaced.exporttotal, 0.2);
    QCOMPARE(*replaced.demand, 6.0);

    QuarterReport refused;
    QVERIFY(!readquarterreport(link(), QStringLiteral("garage"), QDate(2026, 6, 10), QDate(2026, 6, 10), QTimeZone("Europe/Amsterdam"),
                               refused, error));
    QVERIFY2(error.contains(QLatin1String("no meter 'garage'")), qPrintable(error));
    QVERIFY(!readquarterreport(link(), QString(), QDate(2026, 6, 1), QDate(2026, 7, 2), QTimeZone("Europe/Amsterdam"), refused, error));  // 32 days
    QVERIFY(refused.rows.empty());
}

// A store of many meters: a month by quarter hours of all of them would be
// more rows than a report holds, and is refused before they are read; one
// meter's month or all meters' day is answered.
void TestReport::quarterRowsBounded()
{
    QFETCH_GLOBAL(QString, store);
    QString target;
    QString error;
    std::unique_ptr<SqlLink> fleet = m_stores.fresh(store, target, error);
    QVERIFY2(fleet && preparehistoryschema(*fleet, error), qPrintable(error));
    // The division rounds down, so one meter more is the smallest fleet whose 31 days of 96
    // quarter hours pass the bound. Were the bound 100000, 2976 rows per meter would fit 33 times,
    // and 34 meters would make 101184.
    const int meters = maximumquarterrows / (31 * 96) + 1;
    for (int id = 1; id <= meters; ++id) {
        insert(*fleet, "INSERT INTO meters (id, name, first_seen, last_seen) VALUES ($1, $2, 0, 0)",
               {std::int64_t(id), QStringLiteral("flat-%1").arg(id).toStdString()});
        insert(*fleet, "INSERT INTO series (id, meter_id, started, reason) VALUES ($1, $1, 0, 'first')", {std::int64_t(id)});
        // One reading each on June 10th, a day inside all the ranges asked below, so that no meter
        // drops out for want of readings. The day sums are not built here; the quarter reports are
        // expected to do without them.
        insert(*fleet, "INSERT INTO quarterhours (series_id, start, used_import_total, telegrams) VALUES ($1, $2, 0.25, 90)",
               {std::int64_t(id), utc("2026-06-10T08:00:00Z")});
    }
    QuarterReport report;
    // May 25th to June 24th is 31 days without a change of the clocks, which is what the number of
    // meters was worked out for.
    QVERIFY(!readquarterreport(*fleet, QString(), QDate(2026, 5, 25), QDate(2026, 6, 24), QTimeZone("Europe/Amsterdam"), report, error));
    QVERIFY(report.toolarge);
    QVERIFY2(error.contains(QLatin1String("name a meter or fewer days")), qPrintable(error));
    QVERIFY(report.rows.empty());
    QVERIFY2(readquarterreport(*fleet, QStringLiteral("flat-3"), QDate(2026, 6, 1), QDate(2026, 6, 30), QTimeZone("Europe/Amsterdam"),
                               report, error),
             qPrintable(error));
    QCOMPARE(report.rows.size(), std::size_t(30 * 96));
    QVERIFY2(readquarterreport(*fleet, QString(), QDate(2026, 6, 10), QDate(2026, 6, 10), QTimeZone("Europe/Amsterdam"), report, error),
             qPrintable(error));
    QCOMPARE(report.meters.size(), meters);
    QCOMPARE(report.quarters, meters);
}

void TestReport::firstDate()
{
    const QTimeZone amsterdam("Europe/Amsterdam");
    QString error;
    // The earliest reading of any meter, 22:45Z on March 28th. It is 23:45 in Amsterdam, so still
    // the 28th there.
    QCOMPARE(firstreportdate(link(), QString(), error, amsterdam), QDate(2026, 3, 28));
    QCOMPARE(firstreportdate(link(), QStringLiteral("house"), error, amsterdam), QDate(2026, 6, 10));
    // No readings gives an invalid date with the error left empty, which lets a caller tell an
    // empty meter from a failed read.
    QVERIFY(!firstreportdate(link(), QStringLiteral("idle"), error, amsterdam).isValid());
    QVERIFY(error.isEmpty());
}

void TestReport::refusesWhatIsNoStore()
{
    QFETCH_GLOBAL(QString, store);
    QString error;
    QString empty;
    // The link is dropped at once and no schema is prepared. What remains is a database that can
    // be reached but holds no history tables.
    QVERIFY2(m_stores.fresh(store, empty, error), qPrintable(error));
    QVERIFY(!openhistoryforreading(empty, error));
    QVERIFY2(error.contains(QLatin1String("no history store")), qPrintable(error));
    // The filled store opens by its target while the link in m_links is still open on it.
    QVERIFY2(openhistoryforreading(m_targets.at(store), error), qPrintable(error));

    if (store == QLatin1String("postgresql")) {
        // Changes only the database name, so the server and the login stay right and the missing
        // database is the sole cause of the refusal. If the target did not have this form, nothing
        // would be replaced and the filled store would open, failing the next check.
        const QString missing = QString(m_targets.at(store)).replace(QRegularExpression("/history[0-9]+\\?"),
                                                                      "/nosuchdb?");
        QVERIFY(!openhistoryforreading(missing, error));
        QVERIFY2(error.startsWith("cannot open history store ") && error.contains("\"nosuchdb\" does not exist"),
                 qPrintable(error));
        // What follows is about paths to files, which only SQLite has.
        return;
    }
    const QString missing = m_dir.filePath("missing.db");
    QVERIFY(!openhistoryforreading(missing, error));
    QCOMPARE(error, QStringLiteral("history store %1 does not exist").arg(missing));
    // SQLite by default creates a file that is not there; opening for reading must not leave an
    // empty one behind.
    QVERIFY(!QFile::exists(missing));

    const QString text = m_dir.filePath("notes.txt");
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray(4096, 'x'));
    // Closing flushes the text to disk, so the store is opened on the full 4096 bytes.
    notes.close();
    QVERIFY(!openhistoryforreading(text, error));
    QVERIFY2(error.contains(text), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
