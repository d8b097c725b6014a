// The history writer on real SQLite files: series, quarter hours, others,
// retention, a store that is locked or full, two writers on one new file,
// and telegrams from the future; the day rows of meters in other zones, on
// SQLite and on a PostgreSQL server of the test's own.

#include "historystores.h"
#include "historytelegram.h"
#include "loglines.h"

#include "history/historywriter.h"
#include "history/report.h"
#include "history/schema.h"
#include "history/sqlitelink.h"
#include "telegram/fulltelegram.h"

#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Runs the history writer against real stores and reads back what it left in the tables. Telegrams
// are built as text, decoded, handed to take() with a meter name and the time they came, and
// written in batches after take() has returned, so the tests either let the writer end or wait on
// its counters before they look. Most tests read the store through a connection of their own. The
// later tests write the same few readings around midnight and a clock change in several time
// zones, and compare day rows and reports with fixed values or with a second store written in one
// go.
class TestHistoryWriter : public QObject {
    Q_OBJECT

private slots:
    void startsSeriesAndSumsQuarterHours();
    void goesOnAfterReopening();
    void keepsOthersOnlyWhenTheyChange();
    void prunesOldTelegramsKeepingQuarterHours();
    void aReadingOnAQuarterHourEndsTheOneBefore_data();
    void aReadingOnAQuarterHourEndsTheOneBefore();
    void waitsForALockedStoreAndLosesNothing();
    void countsWhatAFullStoreDrops();
    void ignoresBrokenTelegrams();
    void twoWritersStartedTogetherLoseNothing();
    void keepsNoTelegramFromTheFuture();
    void makesDaysInTheMetersZone_data();
    void makesDaysInTheMetersZone();
    void makesDaysAgainWhenTheZoneChanges_data();
    void makesDaysAgainWhenTheZoneChanges();
    void tellsOfAZoneItDoesNotKnow_data();
    void tellsOfAZoneItDoesNotKnow();
    void storesNoTelegramTwice_data();
    void storesNoTelegramTwice();

private:
    // Gives the tests that run on more than one database a fresh store, with its target for the
    // writer and an open link to look at the result.
    HistoryStores stores;
};

namespace {

// Short times keep the tests quick, in writing a batch as in trying again after a failure. The
// other settings keep their defaults, among them the number of days telegrams are kept, on which
// the pruning test depends. The path may also be the target of a PostgreSQL store.
HistoryWriter::Settings settingsfor(const QString &path)
{
    HistoryWriter::Settings settings;
    settings.target = path;
    settings.batchms = 20;
    settings.backoffunitms = 100;
    return settings;
}

// Writes telegrams (received a second after their time) with a fresh
// writer, to its end.
void writeall(const QString &path, const std::vector<HistoryTelegram> &telegrams, const QString &name = QString())
{
    // Declared before the writer and so destroyed after it: the writer can log until its very end.
    LogLines lines;
    HistoryWriter writer(settingsfor(path), lines.log());
    QString error;
    // Inside a helper this returns from the helper only. The failure is recorded, but the calling
    // test goes on.
    QVERIFY2(writer.start(error), qPrintable(error));
    for (const HistoryTelegram &telegram : telegrams) {
        const QByteArray text = telegram.text();
        writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))), name,
                    telegram.time.addSecs(1));
    }
    if (!lines.all().isEmpty())
        qWarning("%s", qPrintable(lines.all()));
}

// Opens a connection of its own for each statement, so it sees only what has been committed. It
// works on SQLite files only.
std::vector<SqlRow> query(const QString &path, const std::string &sql)
{
    QString error;
    std::vector<SqlRow> rows;
    auto link = opensqlitelink(path, error);
    if (!link || !link->exec(sql, {}, &rows, error))
        qWarning("%s", qPrintable(error));
    return rows;
}

// A time in December 2026 at a fixed hour ahead of UTC, so results do not depend on the zone of
// the machine. at(8, 0, 5) is 07:00:05Z on the 14th.
QDateTime at(int hour, int minute, int second = 0, int day = 14)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), Qt::OffsetFromUTC, 3600);
}

// The gas stays at 1000 unless given, so no gas is used by default. Another identity stands for
// another meter, even under the same name.
HistoryTelegram reading(const QDateTime &time, double import1, double gas = 1000, const QString &identity = "E0001")
{
    HistoryTelegram telegram;
    telegram.time = time;
    telegram.import1 = import1;
    telegram.gas = gas;
    telegram.identity = identity;
    return telegram;
}

std::int64_t unixtime(const QDateTime &time)
{
    return time.toSecsSinceEpoch();
}

// Gives -1 when the query fails, so a table that is not there cannot pass for an empty one. The
// table name is joined into the SQL because a parameter can only stand for a value.
std::int64_t count(const QString &path, const std::string &table)
{
    const std::vector<SqlRow> rows = query(path, "SELECT count(*) FROM " + table);
    return rows.empty() ? -1 : sqlint(rows[0][0]);
}

// A meter in zone around local midnight, across the night the clocks go
// forward (2026-03-29, a day of 23 hours) and the end of March: each
// telegram one kWh more on tariff 1, each in a quarter hour of its own.
struct LocalReading {
    // Date and time are kept without a zone, so that writeinzone() can read the same wall clock in
    // whichever zone a test asks for.
    QDate date;
    QTime time;
};
// By index: 0 is on the 28th, 1 to 3 on the 29th, 4 on the 30th, 5 on the 31st and 6 on 1 April.
// What is used between two readings counts for the day of the later one, which gives 0, 3, 1, 1
// and 1 kWh.
const LocalReading springreadings[] = {
    {QDate(2026, 3, 28), QTime(23, 50)}, {QDate(2026, 3, 29), QTime(0, 5)},  {QDate(2026, 3, 29), QTime(12, 0)},
    {QDate(2026, 3, 29), QTime(23, 55)}, {QDate(2026, 3, 30), QTime(0, 5)},  {QDate(2026, 3, 31), QTime(23, 55)},
    {QDate(2026, 4, 1), QTime(0, 5)},
};

// Writes the readings first..last (of springreadings) for the meter
// "flat-12" in zone, its telegrams in that zone's local time, to target;
// its days in dayzone when given.
void writeinzone(const QString &target, const QTimeZone &zone, std::size_t first = 0,
                 std::size_t last = std::size(springreadings), const QTimeZone &dayzone = QTimeZone())
{
    LogLines lines;
    HistoryWriter::Settings settings = settingsfor(target);
    HistoryWriter writer(settings, lines.log());
    QString error;
    QVERIFY2(writer.start(error), qPrintable(error));
    const MeterZone meterzone(zone);
    // The telegram's text holds local times, so the decoder has to be told the zone they are in to
    // arrive at the right instants.
    TelegramDecoder decoder(meterzone);
    // The loop variable hides the function at() within this loop.
    for (std::size_t at = first; at < last; ++at) {
        HistoryTelegram telegram;
        telegram.zone = zone;
        telegram.time = QDateTime(springreadings[at].date, springreadings[at].time, zone);
        // The register follows from the index and not from the call, so a second call that starts
        // at 4 goes on with 104 after the 103 of the first, and the use across the two calls is 1
        // kWh.
        telegram.import1 = 100 + double(at);
        const QByteArray text = telegram.text();
        // The zone for the days is passed apart from the zone used to decode. The two differ only
        // when dayzone is given, which is how a meter with a wrong setting is imitated.
        writer.take(decoder.decode(std::string_view(text.constData(), std::size_t(text.size()))),
                    QStringLiteral("flat-12"), telegram.time.addSecs(1).toMSecsSinceEpoch(),
                    dayzone.isValid() ? MeterZone(dayzone) : meterzone);
    }
    // Waits until nothing is left to write, for 1000 times 10 ms at most, so that a writer that
    // hangs fails the comparison below and does not block the test.
    for (int wait = 0; wait < 1000 && writer.counters().waiting > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The counter belongs to this writer alone, so telegrams that an earlier call stored in the
    // same target are not in it.
    QCOMPARE(writer.counters().written, std::int64_t(last - first));
    if (!lines.all().isEmpty())
        qWarning("%s", qPrintable(lines.all()));
}

// The day rows of the store: start as a local date in zone, used_import_t1, quarters.
QStringList daysof(SqlLink &link, const QTimeZone &zone)
{
    std::vector<SqlRow> rows;
    QString error;
    if (!link.exec("SELECT start, used_import_t1, quarters FROM days ORDER BY start", {}, &rows, error))
        qWarning("%s", qPrintable(error));
    QStringList days;
    for (const SqlRow &row : rows) {
        // The stored start is an instant; only in the zone asked for does it become a date and a
        // time.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(sqlint(row[0]), zone);
        // A start that is not midnight in the zone adds " at " and its time, so a day cut in the
        // wrong place shows up in the comparison. The first arg() fills two places at once, and
        // the numbers then take the next two.
        days << QStringLiteral("%1%2 %3 %4")
                    .arg(start.date().toString(Qt::ISODate),
                         start.time() == QTime(0, 0) ? QString() : QStringLiteral(" at ") + start.time().toString())
                    .arg(sqldouble(row[1]))
                    .arg(sqlint(row[2]));
    }
    return days;
}

// The rows of a report of kind from..to: "label import_t1 quarters".
QStringList reportrows(SqlLink &link, ReportPeriodKind kind, const QDate &from, const QDate &to)
{
    Report report;
    QString error;
    if (!readreport(link, {kind, from, to, QStringLiteral("flat-12")}, report, error))
        qWarning("%s", qPrintable(error));
    QStringList rows;
    // A missing import is written as -1, which keeps it apart from a use of 0.
    for (const ReportRow &row : report.rows)
        rows << QStringLiteral("%1 %2 %3").arg(row.period.label).arg(row.import[0].value_or(-1)).arg(row.quarters);
    return rows;
}


// Readings, each "HH:MM:SS KWH" on the 14th, or "D HH:MM:SS KWH" on day D,
// of the equipment E0001 or the one given after KWH.
std::vector<HistoryTelegram> readingsof(const QStringList &lines)
{
    std::vector<HistoryTelegram> telegrams;
    for (const QString &line : lines) {
        QStringList parts = line.split(' ');
        // A first part without a colon is the day. Taking it off the list leaves the time in
        // parts[0] and the energy in parts[1] for both forms: "1 08:00:05 50" is 50 kWh on the
        // 1st.
        const int day = parts[0].contains(':') ? 14 : parts.takeFirst().toInt();
        const QTime time = QTime::fromString(parts[0], QStringLiteral("HH:mm:ss"));
        telegrams.push_back(reading(at(time.hour(), time.minute(), time.second(), day), parts[1].toDouble(), 1000,
                                    parts.value(2, QStringLiteral("E0001"))));
    }
    return telegrams;
}

// The store's series, quarter hours and days, a line each, to compare two stores.
QStringList tablesof(SqlLink &link)
{
    QStringList lines;
    // Each query has a fixed order, so the lines of two stores can be compared one by one. Series
    // ids are among the columns, so both stores must also have made their series in the same
    // order. Telegrams are only counted.
    for (const char *sql :
         {"SELECT id, reason, started FROM series ORDER BY id",
          "SELECT series_id, start, import_t1, used_import_t1, used_import_total, used_gas, demand, telegrams "
          "FROM quarterhours ORDER BY series_id, start",
          "SELECT series_id, start, used_import_t1, used_import_total, quarters, peak_demand FROM days "
          "ORDER BY series_id, start",
          "SELECT count(*) FROM telegrams"}) {
        std::vector<SqlRow> rows;
        QString error;
        if (!link.exec(sql, {}, &rows, error))
            lines << error;
        for (const SqlRow &row : rows) {
            QStringList cells;
            // Twelve digits are enough to tell the values apart and leave out the last bits, in
            // which sums of doubles may differ. Null gets a word of its own so that it does not
            // look like 0.
            for (const SqlValue &cell : row)
                cells << (sqlisnull(cell) ? QStringLiteral("null") : QString::number(sqldouble(cell), 'g', 12));
            lines << cells.join(' ');
        }
    }
    return lines;
}

} // namespace

void TestHistoryWriter::startsSeriesAndSumsQuarterHours()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    // Each step of a meter's life in one run: three readings in one quarter hour, one in the next,
    // another identity with lower registers, and then registers that fall from 6 to 1 under the
    // same identity.
    std::vector<HistoryTelegram> telegrams{
        reading(at(8, 0, 5), 100.0),  reading(at(8, 7, 0), 100.2),   reading(at(8, 14, 55), 100.5),
        reading(at(8, 15, 5), 100.75),
        reading(at(8, 16, 0), 5.0, 10, "E0002"),   // another meter under the same name
        reading(at(8, 31, 0), 6.0, 11, "E0002"), reading(at(8, 32, 0), 1.0, 11, "E0002"),  // a reset
    };
    telegrams[1].powerimport = 2.5;
    telegrams[2].powerimport = 0;
    // Import 0 and export 1.25 make a net power of -1.25, so the lowest power of the quarter hour
    // lies below zero.
    telegrams[2].powerexport = 1.25;
    writeall(path, telegrams, "flat-12");

    // The name decides which meter it is: the second identity makes no second row, but takes the
    // place of the first in it.
    const std::vector<SqlRow> meters = query(path, "SELECT name, identity, model, first_seen, last_seen FROM meters");
    QCOMPARE(meters.size(), std::size_t(1));
    QCOMPARE(sqltext(meters[0][0]), std::string("flat-12"));
    QCOMPARE(sqltext(meters[0][1]), std::string("E0002"));
    QCOMPARE(sqltext(meters[0][2]), std::string("TST5\\2HISTORY-01"));
    // First and last seen are the times the telegrams came, a second after the meter's own time.
    QCOMPARE(sqlint(meters[0][3]), unixtime(at(8, 0, 6)));
    QCOMPARE(sqlint(meters[0][4]), unixtime(at(8, 32, 1)));

    const std::vector<SqlRow> series = query(path, "SELECT reason, identity, started FROM series ORDER BY id");
    QCOMPARE(series.size(), std::size_t(3));
    QCOMPARE(sqltext(series[0][0]), std::string("first"));
    QCOMPARE(sqltext(series[1][0]), std::string("replaced"));
    QCOMPARE(sqltext(series[1][1]), std::string("E0002"));
    QCOMPARE(sqltext(series[2][0]), std::string("reset"));
    // A series starts at the meter's own time, unlike first_seen and last_seen above.
    QCOMPARE(sqlint(series[2][2]), unixtime(at(8, 32)));
    QCOMPARE(count(path, "telegrams"), std::int64_t(7));

    const std::vector<SqlRow> quarters = query(
        path, "SELECT series_id, start, import_t1, used_import_t1, used_import_total, demand, power_min, power_max, "
              "telegrams, gas, used_gas, gas_time, import_total FROM quarterhours ORDER BY series_id, start");
    // Series 1 has 08:00 and 08:15, series 2 has 08:15 and 08:30, series 3 has 08:30. The same
    // quarter hour can thus have a row in more than one series.
    QCOMPARE(quarters.size(), std::size_t(5));
    // The first quarter hour of a series counts from its first telegram.
    QCOMPARE(sqlint(quarters[0][1]), unixtime(at(8, 0)));
    // The register is the last one seen in the quarter hour, the use is what came on top of the
    // first: 100.5 - 100.0.
    QCOMPARE(sqldouble(quarters[0][2]), 100.5);
    QCOMPARE(sqldouble(quarters[0][3]), 0.5);
    QCOMPARE(sqldouble(quarters[0][4]), 0.5);
    // Half a kWh in a quarter of an hour is a demand of 2 kW.
    QCOMPARE(sqldouble(quarters[0][5]), 2.0);
    QCOMPARE(sqldouble(quarters[0][6]), -1.25);
    QCOMPARE(sqldouble(quarters[0][7]), 2.5);
    QCOMPARE(sqlint(quarters[0][8]), std::int64_t(3));
    QCOMPARE(sqlint(quarters[0][11]), unixtime(at(8, 14, 55)));
    // The total adds the other tariff's register, which stands at 200.
    QCOMPARE(sqldouble(quarters[0][12]), 100.5 + 200);
    // The next one from the last telegram before it.
    QCOMPARE(sqlint(quarters[1][1]), unixtime(at(8, 15)));
    // 100.75 - 100.5: the energy between the last telegram of one quarter hour and the first of
    // the next goes to the later one, so none is lost between them.
    QCOMPARE(sqldouble(quarters[1][3]), 0.25);
    QCOMPARE(sqlint(quarters[1][8]), std::int64_t(1));
    // A new series never counts across: the replaced meter starts from 5.
    QCOMPARE(sqldouble(quarters[2][3]), 0.0);
    // Series 2 at 08:31: 6 - 5 kWh, and in the line below 11 - 10 of gas.
    QCOMPARE(sqldouble(quarters[3][3]), 1.0);
    QCOMPARE(sqldouble(quarters[3][10]), 1.0);
    QCOMPARE(sqldouble(quarters[4][2]), 1.0);
    // After a reset the use starts from nothing; counting from the 6 before it would have given
    // -5.
    QCOMPARE(sqldouble(quarters[4][3]), 0.0);
}

// Three writers one after the other on one store, so the second and third have to take up the
// series, the last registers and the open quarter hour from the tables. The third finds 40 after
// 52 and must begin a new series.
void TestHistoryWriter::goesOnAfterReopening()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    writeall(path, {reading(at(9, 0), 50.0), reading(at(9, 20), 51.0)});
    writeall(path, {reading(at(9, 25), 51.5), reading(at(9, 31), 52.0)});
    writeall(path, {reading(at(9, 33), 40.0)});
    const std::vector<SqlRow> series = query(path, "SELECT reason FROM series ORDER BY id");
    QCOMPARE(series.size(), std::size_t(2));
    QCOMPARE(sqltext(series[1][0]), std::string("reset"));
    const std::vector<SqlRow> quarters =
        query(path, "SELECT start, used_import_t1, telegrams FROM quarterhours WHERE series_id = 1 ORDER BY start");
    // The reading at 09:00:00 closes the quarter hour of 08:45; those of 09:15 and 09:30 follow.
    // The quarter hour of 09:00 had no reading that counts for it and gets no row.
    QCOMPARE(quarters.size(), std::size_t(3));
    QCOMPARE(sqldouble(quarters[1][1]), 1.5);  // 51.5 − 50, across the restart
    // One telegram of each writer, at 09:20 and 09:25: the second added to the row of the first
    // and did not start it again.
    QCOMPARE(sqlint(quarters[1][2]), std::int64_t(2));
    QCOMPARE(sqldouble(quarters[2][1]), 0.5);
    QCOMPARE(count(path, "meters"), std::int64_t(1));
    // The day rows follow quarter hours written again by a later writer.
    const std::vector<SqlRow> days = query(
        path, "SELECT series_id, start, used_import_t1, quarters, peak_demand FROM days ORDER BY series_id");
    // Works the day out anew from the quarter hours, so the stored day rows are held against their
    // source and not against fixed numbers.
    const std::vector<SqlRow> sums = query(
        path, "SELECT series_id, sum(used_import_t1), count(*), max(demand) FROM quarterhours GROUP BY series_id "
              "ORDER BY series_id");
    QCOMPARE(days.size(), std::size_t(2));
    QCOMPARE(sums.size(), std::size_t(2));
    for (std::size_t row = 0; row < days.size(); ++row) {
        QCOMPARE(sqlint(days[row][0]), sqlint(sums[row][0]));
        // Both series fall on the same day, each with a day row of its own.
        QCOMPARE(sqlint(days[row][1]), unixtime(at(0, 0)));
        QCOMPARE(sqldouble(days[row][2]), sqldouble(sums[row][1]));
        QCOMPARE(sqlint(days[row][3]), sqlint(sums[row][2]));
        QCOMPARE(sqldouble(days[row][4]), sqldouble(sums[row][3]));
    }
    // 0 + 1.5 + 0.5 over the three quarter hours.
    QCOMPARE(sqldouble(days[0][2]), 2.0);
}

void TestHistoryWriter::keepsOthersOnlyWhenTheyChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    // Each telegram changes something else: the second the gas, the third the voltage, the fourth
    // the tariff. Only the last of these is kept in the others.
    std::vector<HistoryTelegram> telegrams{reading(at(10, 0), 1), reading(at(10, 1), 2, 1001),
                                           reading(at(10, 2), 3, 1001), reading(at(10, 3), 4, 1001)};
    telegrams[2].voltage = 231.5;
    telegrams[3].tariff = 1;
    writeall(path, telegrams);
    writeall(path, {reading(at(10, 4), 5, 1002)});  // the same as before the restart, too
    const std::vector<SqlRow> rows = query(path, "SELECT others, voltage_l1, voltage_l2, current_l1 FROM telegrams "
                                                 "ORDER BY id");
    QCOMPARE(rows.size(), std::size_t(5));
    QVERIFY(!sqlisnull(rows[0][0]));
    QVERIFY(sqlisnull(rows[1][0]));  // registers, time and gas changed, nothing else
    QVERIFY(sqlisnull(rows[2][0]));  // the voltage has a column of its own
    QCOMPARE(rows[2][1], SqlValue(231.5));
    QVERIFY(!sqlisnull(rows[3][0]));
    // The text holds the new tariff, so the others are stored as they are after the change.
    QVERIFY(QByteArray::fromStdString(sqltext(rows[3][0])).contains("\"value\":1"));
    QVERIFY(!sqlisnull(rows[4][0]));  // back to tariff 2
    for (const SqlRow &row : rows)
        QVERIFY(sqlisnull(row[2]) && sqlisnull(row[3]));  // not sent
    QCOMPARE(rows[0][1], SqlValue(230.0));
    // The first telegram has nothing before it to compare with, so its others show all that is
    // stored there.
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(sqltext(rows[0][0]))).object();
    QCOMPARE(first.value("crc").toString(), QString("ok"));
    const QJsonObject readings = first.value("readings").toObject();
    // Registers are part of the stored text, although a change in them alone does not make it be
    // stored again.
    QCOMPARE(readings.value("1-0:1.8.1").toObject().value("value").toDouble(), 1.0);
    QVERIFY(readings.contains("0-0:96.14.0"));
    // The voltage is left out, since it has its column.
    QVERIFY(!readings.contains("1-0:32.7.0"));
}

void TestHistoryWriter::prunesOldTelegramsKeepingQuarterHours()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    std::vector<HistoryTelegram> telegrams;
    for (int day = 1; day <= 14; ++day) {
        telegrams.push_back(reading(at(12, 0, 0, day), day));
        telegrams.push_back(reading(at(12, 1, 0, day), day + 0.5));
    }
    // Only telegram 0 has another tariff, so the others in force are stored with telegram 1, on
    // day 1. That row will be pruned, and its others have to move on.
    for (std::size_t index = 1; index < telegrams.size(); ++index)
        telegrams[index].tariff = 1;  // the others of telegram 1 stay in force
    // A second meter, last heard from long ago: its last telegram stays.
    writeall(path, {reading(at(6, 0, 0, 1), 1, 1000, "E0009"), reading(at(6, 30, 0, 1), 2, 1000, "E0009")}, "old");
    writeall(path, telegrams);
    HistoryTelegram last = reading(at(13, 0, 0, 14), 15);
    last.tariff = 1;
    // Received at 13:00:01 on the 14th, this telegram sets the cutoff for what is pruned last.
    writeall(path, {last});  // a writer prunes after its first batch
    const std::vector<SqlRow> kept = query(path, "SELECT t.meter_time, t.others, m.name FROM telegrams t "
                                                 "JOIN series s ON s.id = t.series_id JOIN meters m ON m.id = s.meter_id "
                                                 "ORDER BY t.id");
    // Received up to day 14 13:00:01: what came from day 4 13:00:01 on stays.
    QCOMPARE(kept.size(), std::size_t(1 + 2 * 10 + 1));
    QCOMPARE(sqltext(kept[0][2]), std::string("old"));
    QCOMPARE(sqlint(kept[0][0]), unixtime(at(6, 30, 0, 1)));
    QCOMPARE(sqlint(kept[1][0]), unixtime(at(12, 0, 0, 5)));
    // The oldest telegram still kept of this meter has been given the tariff that was stored on
    // day 1; without that the rows after it would refer to others that are gone.
    QVERIFY(QByteArray::fromStdString(sqltext(kept[1][1])).contains("\"0-0:96.14.0\":{\"name\":\"tariff_indicator\",\"value\":1"));
    // The rest still lean on that one row, so the others are not copied to each telegram.
    for (std::size_t row = 2; row < kept.size(); ++row)
        QVERIFY(sqlisnull(kept[row][1]));
    // A reading at 12:00:00 ends the quarter hour before it (see below).
    QCOMPARE(count(path, "quarterhours"), std::int64_t(2 + 2 * 14 + 1));
}

// Readings given as "SECONDS:KWH ..." after 12:00 on the 14th, the quarter
// hours as "SECONDS:USED ..." by their start: a reading counts what was used
// up to its time, so one right on a quarter hour's start ends the quarter
// hour before it, and one at midnight the day before.
void TestHistoryWriter::aReadingOnAQuarterHourEndsTheOneBefore_data()
{
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("quarters");
    QTest::addColumn<double>("daybefore");  // used on the 14th
    QTest::addColumn<int>("days");
    // The reading at 0 seconds belongs to the quarter hour before, at -900, and has nothing to
    // count from. The next three give 0.5, 1 and 0.25, together 1.75.
    QTest::newRow("on the quarter hours") << "0:1.0 900:1.5 1800:2.5 2700:2.75" << "-900:0 0:0.5 900:1 1800:0.25" << 1.75 << 1;
    // A second later the readings fall inside the quarter hours that begin at 0, 900 and 1800, so
    // no row before 12:00 is made.
    QTest::newRow("a second after them") << "1:1.0 901:1.5 1801:2.5" << "0:0 900:0.5 1800:1" << 1.5 << 1;
    // The reading at 900 still counts for the quarter hour that began at 0: 2.25 - 1.0.
    QTest::newRow("within one") << "60:1.0 300:1.5 899:2.0 900:2.25" << "0:1.25" << 1.25 << 1;
    // 43200 seconds after noon is midnight. That reading adds its 1 kWh to the quarter hour of
    // 23:45 and to the 14th; the one a second later opens the 15th with 0.5.
    QTest::newRow("at midnight") << "42300:1.0 43200:2.0 43201:2.5" << "41400:0 42300:1 43200:0.5" << 1.0 << 2;
}

void TestHistoryWriter::aReadingOnAQuarterHourEndsTheOneBefore()
{
    QFETCH(QString, readings);
    QFETCH(QString, quarters);
    QFETCH(double, daybefore);
    QFETCH(int, days);
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    std::vector<HistoryTelegram> telegrams;
    for (const QString &item : readings.split(QLatin1Char(' '))) {
        const QStringList parts = item.split(QLatin1Char(':'));
        telegrams.push_back(reading(at(12, 0).addSecs(parts[0].toLongLong()), parts[1].toDouble()));
    }
    writeall(path, telegrams);
    QStringList stored;
    // The starts are written as seconds from 12:00, the same form as in the data rows, so the two
    // texts can be compared as they are.
    for (const SqlRow &row : query(path, "SELECT start, used_import_t1 FROM quarterhours ORDER BY start"))
        stored << QStringLiteral("%1:%2").arg(sqlint(row[0]) - unixtime(at(12, 0))).arg(sqldouble(row[1]));
    QCOMPARE(stored.join(QLatin1Char(' ')), quarters);
    const std::vector<SqlRow> dayrows = query(path, "SELECT start, used_import_t1 FROM days ORDER BY start");
    QCOMPARE(int(dayrows.size()), days);
    // The rows are in order of their start, so the first is the 14th, also when there is a 15th.
    QCOMPARE(sqlint(dayrows[0][0]), unixtime(at(0, 0)));
    QCOMPARE(sqldouble(dayrows[0][1]), daybefore);
}

void TestHistoryWriter::waitsForALockedStoreAndLosesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    // Makes the file and its tables first, so that the writer under test meets the lock when it
    // writes telegrams and not when it creates the store.
    writeall(path, {reading(at(7, 0), 1)});
    QString error;
    auto holder = opensqlitelink(path, error);
    QVERIFY(holder);
    // In WAL mode this keeps other connections from writing but not from reading, so the writer
    // can still open the store.
    QVERIFY(holder->exec("BEGIN EXCLUSIVE", {}, nullptr, error));
    LogLines lines;
    HistoryWriter::Settings settings = settingsfor(path);
    // The writer gets its link through this opener instead of opening the target by itself.
    settings.opener = [path](QString &why) { return opensqlitelink(path, why, 100); };
    {
        HistoryWriter writer(settings, lines.log());
        QVERIFY2(writer.start(error), qPrintable(error));
        for (int second = 1; second <= 20; ++second) {
            const QByteArray text = reading(at(7, 0, second), 1 + second / 100.0).text();
            writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))), QString(),
                        at(7, 0, second));
            // Halfway the test waits until the writer has met the lock. The first ten telegrams
            // are thus held back by a failed write, and the last ten come in while the writer is
            // already failing.
            if (second == 10)
                QTRY_VERIFY_WITH_TIMEOUT(writer.counters().failing, 10000);
        }
        QVERIFY2(lines.all().contains("history store " + path + ": database is locked; "), qPrintable(lines.all()));
        QVERIFY(lines.all().contains("trying again in"));
        QCOMPARE(writer.counters().written, std::int64_t(0));
        // Gives the lock up; from here the writer has to succeed by itself, at its next try.
        QVERIFY(holder->exec("ROLLBACK", {}, nullptr, error));
        // All twenty are written, those that had failed before as well as those that came during
        // the failure.
        QTRY_COMPARE_WITH_TIMEOUT(writer.counters().written, std::int64_t(20), 15000);
        QCOMPARE(writer.counters().dropped, std::int64_t(0));
        QVERIFY2(lines.all().contains("writing again"), qPrintable(lines.all()));
    }
    // The twenty and the one that made the store.
    QCOMPARE(count(path, "telegrams"), std::int64_t(21));
}

void TestHistoryWriter::countsWhatAFullStoreDrops()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    writeall(path, {reading(at(7, 0), 1)});
    LogLines lines;
    HistoryWriter::Settings settings = settingsfor(path);
    {
        const QByteArray text = reading(at(7, 0, 1), 1).text();
        // Room for about five telegrams, measured on a real one so that the bound keeps its
        // meaning when the size of a telegram changes.
        settings.boundbytes = 5 * telegrambytes(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))));
    }
    // The file may grow by two pages only: a real "database or disk is full".
    settings.opener = [path](QString &why) {
        auto link = opensqlitelink(path, why, 100);
        std::vector<SqlRow> rows;
        // The limit is taken from the size the file has on opening and holds for this connection
        // only. A link opened later starts again from the size of that moment.
        if (link && link->exec("PRAGMA page_count", {}, &rows, why))
            link->exec("PRAGMA max_page_count = " + std::to_string(sqlint(rows[0][0]) + 2), {}, nullptr, why);
        return link;
    };
    constexpr int sent = 40;
    HistoryWriter::Counters counters;
    {
        HistoryWriter writer(settings, lines.log());
        QString error;
        QVERIFY2(writer.start(error), qPrintable(error));
        for (int second = 1; second <= sent; ++second) {
            HistoryTelegram telegram = reading(at(7, 0, second), 1 + second / 100.0);
            // A row with others takes much more room than one without, so the two pages fill up
            // soon.
            telegram.tariff = second;  // every row carries its others
            const QByteArray text = telegram.text();
            writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))), QString(),
                        at(7, 0, second));
            // Spreads the telegrams over several batches, so that some may be written before the
            // store is full.
            QTest::qWait(5);
        }
        QTRY_VERIFY_WITH_TIMEOUT(writer.counters().dropped > 0, 10000);
        // Copied while the writer still lives, for the comparison with the rows after its end.
        counters = writer.counters();
        QVERIFY2(lines.all().contains("history store " + path + ": database or disk is full; "), qPrintable(lines.all()));
        QVERIFY2(lines.all().contains("the oldest are dropped"), qPrintable(lines.all()));
        // What waits stays within the bound, because the oldest make room for the new ones.
        QVERIFY(counters.waiting <= 5);
        // Every telegram sent is in exactly one of the three counts, so none is lost without being
        // counted.
        QCOMPARE(counters.written + counters.dropped + counters.waiting, std::int64_t(sent));
    }
    // What still waited is tried once more on stopping, and told when it fails.
    const std::int64_t rows = count(path, "telegrams") - 1;
    // On stopping, the writer may still get some of the waiting telegrams in, so the number of
    // rows lies between the two bounds.
    QVERIFY(rows >= counters.written && rows <= counters.written + counters.waiting);
    // If fewer rows are there than could have been, the log must say that some were not written.
    if (rows < counters.written + counters.waiting)
        QVERIFY2(lines.all().contains("could not be written before stopping"), qPrintable(lines.all()));
    // Writes that broke off on a full store must not have damaged the file.
    QCOMPARE(query(path, "PRAGMA integrity_check")[0][0], SqlValue(std::string("ok")));
}

void TestHistoryWriter::ignoresBrokenTelegrams()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    {
        LogLines lines;
        HistoryWriter writer(settingsfor(path), lines.log());
        QString error;
        QVERIFY(writer.start(error));
        QByteArray bad = reading(at(7, 0), 1).text();
        // The extra digit goes in after the checksum was made, so the text is whole but no longer
        // agrees with it.
        bad.replace("1-0:1.8.1(", "1-0:1.8.1(1");
        // The first 120 bytes only: a telegram that breaks off before its end.
        const QByteArray cut = reading(at(7, 1), 1).text().left(120);
        for (const QByteArray &text : {bad, cut})
            writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))), QString(),
                        at(7, 0));
    }
    // Read after the writer has ended, so nothing can still be waiting. A 0 also shows that the
    // tables were made, since count() gives -1 without them.
    QCOMPARE(count(path, "telegrams"), std::int64_t(0));
}

void TestHistoryWriter::twoWritersStartedTogetherLoseNothing()
{
    // Two programs on one new file, each its own connection and meter: both
    // make the tables at once, then write side by side, neither failing.
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    constexpr int sent = 60;
    LogLines lines;
    // The two semaphores line the threads up: each reports that its writer is built and then
    // waits, and both are let go at once, so that their starts overlap as far as possible.
    QSemaphore ready;
    QSemaphore go;
    std::vector<std::thread> writers;
    // Both lists have their size before the threads start, and each thread writes only at its own
    // index.
    std::vector<QString> errors(2);
    // Stays at -1 for a writer that could not start, which cannot be mistaken for one that wrote
    // nothing.
    std::vector<std::int64_t> written(2, -1);
    for (int index = 0; index < 2; ++index) {
        writers.emplace_back([&, index] {
            HistoryWriter writer(settingsfor(path), lines.log());
            ready.release();
            go.acquire();
            if (!writer.start(errors[std::size_t(index)]))
                return;
            for (int second = 0; second < sent; ++second) {
                const QByteArray text =
                    reading(at(9, 0, second), 100 + second / 100.0, 1000, QStringLiteral("E000%1").arg(index)).text();
                writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))),
                            QStringLiteral("meter-%1").arg(index), at(9, 0, second).addMSecs(200));
                // A pause after every ten, longer than the time between batches, makes each writer
                // write several times while the other does the same.
                if (second % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            // Ten seconds at most, so that the counter is read when the writer is done and a stuck
            // writer does not hold up the join.
            for (int wait = 0; wait < 1000 && writer.counters().waiting > 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            written[std::size_t(index)] = writer.counters().written;
        });
    }
    // Returns once both threads stand ready; only then are the two let go.
    ready.acquire(2);
    go.release(2);
    for (std::thread &writer : writers)
        writer.join();
    QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + errors[1]));
    // Not one line may be logged: waiting briefly for the other writer is no failure to report.
    QVERIFY2(lines.all().isEmpty(), qPrintable(lines.all()));
    QCOMPARE(written, (std::vector<std::int64_t>{sent, sent}));
    QCOMPARE(count(path, "telegrams"), std::int64_t(2 * sent));
    QCOMPARE(count(path, "meters"), std::int64_t(2));
    // Both made the tables at the same time, yet the schema has a single version row.
    QCOMPARE(count(path, "kestrum_schema"), std::int64_t(1));
    // The quarter hours account for every telegram of both meters, 120 in all.
    QCOMPARE(query(path, "SELECT sum(telegrams) FROM quarterhours")[0][0], SqlValue(std::int64_t(2 * sent)));
}

void TestHistoryWriter::keepsNoTelegramFromTheFuture()
{
    // A meter whose time jumps a year ahead for one telegram (a corrupt
    // time; DSMR 3 sends no checksum) and an hour less a minute ahead in
    // another: the first is left out and counted (told once), the second
    // kept; no quarter hour of the year ahead is made.
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    LogLines lines;
    HistoryWriter::Counters counters;
    // Pairs of a telegram and the time it came; the distance between the two decides, not the
    // distance to the clock of the machine.
    const std::vector<std::pair<HistoryTelegram, QDateTime>> sent{
        {reading(at(8, 0, 5), 100.0), at(8, 0, 6)},
        {reading(at(8, 0, 7).addYears(1), 100.1), at(8, 0, 8)},
        {reading(at(8, 0, 9), 100.2), at(8, 0, 10)},
        {reading(at(9, 0, 10), 100.3), at(8, 1, 11)},   // 59 minutes ahead: kept
        {reading(at(9, 2, 13), 100.4), at(8, 1, 12)},   // an hour and a minute ahead
        {reading(at(8, 1, 13), 100.5), at(8, 1, 14)},
    };
    {
        HistoryWriter writer(settingsfor(path), lines.log());
        QString error;
        QVERIFY2(writer.start(error), qPrintable(error));
        for (const auto &[telegram, received] : sent) {
            const QByteArray text = telegram.text();
            writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))),
                        QStringLiteral("flat-12"), received);
        }
        // Telegrams left out are never written, so the wait is for both counts together to reach
        // the six that were sent.
        QTRY_COMPARE_WITH_TIMEOUT(writer.counters().written + writer.counters().future, std::int64_t(sent.size()),
                                  10000);
        counters = writer.counters();
    }
    QCOMPARE(counters.future, std::int64_t(2));
    QCOMPARE(counters.written, std::int64_t(4));
    // Two were left out but only the first is told, so a meter with a wrong clock does not fill
    // the log.
    QCOMPARE(lines.all().count("more than an hour after it came"), 1);
    // 08:00:07 at an hour ahead of UTC, a year later.
    QVERIFY2(lines.all().contains("meter flat-12 sent a telegram of 2027-12-14T07:00:07Z"), qPrintable(lines.all()));
    const std::vector<SqlRow> kept = query(path, "SELECT meter_time FROM telegrams ORDER BY id");
    QCOMPARE(kept.size(), std::size_t(4));
    // The telegram after the ones from the future is stored as usual: the time of a telegram left
    // out is not what later ones are measured against.
    QCOMPARE(sqlint(kept[3][0]), unixtime(at(8, 1, 13)));
    const std::vector<SqlRow> quarters = query(path, "SELECT start, telegrams FROM quarterhours ORDER BY start");
    // 08:00 and 09:00 only, the second from the telegram that was 59 minutes ahead.
    QCOMPARE(quarters.size(), std::size_t(2));
    QCOMPARE(sqlint(quarters[0][0]), unixtime(at(8, 0)));
    QCOMPARE(sqlint(quarters[1][0]), unixtime(at(9, 0)));
}

void TestHistoryWriter::storesNoTelegramTwice_data()
{
    // Two runs of telegrams into one store, the second by the same writer
    // or by a new one: the store must hold what storing "once" alone
    // holds, again of the second run's left out as stored before, in
    // series series; on SQLite, and reopened on PostgreSQL too.
    QTest::addColumn<QString>("store");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QStringList>("once");
    QTest::addColumn<int>("keepdays");
    QTest::addColumn<int>("again");
    QTest::addColumn<int>("series");
    // Each text is one reading in the form readingsof() takes. The last two have the same energy
    // at different times, so a repeat cannot be told by the registers alone.
    const QStringList day{"08:00:05 100", "08:10:05 100.5", "08:20:05 101.25", "08:30:05 102", "08:40:05 102"};
    // Begins with the last two readings of day, then goes on with two new ones.
    const QStringList later{"08:30:05 102", "08:40:05 102", "08:50:05 102.5", "09:00:05 103"};
    const QStringList reset{"08:50:05 3", "09:00:05 4"};
    // Both times lie before or near the end of day, 08:40:05, but the registers are ahead of its
    // 102, so these are new telegrams.
    const QStringList clockback{"08:35:05 102.5", "08:45:05 103"};
    const QStringList replaced{"08:05:05 5 E0002", "08:15:05 5 E0002"};
    // Two readings of the 1st and two of the 14th. With one day kept, the first two are deleted,
    // and still they must be known as stored before when they come again.
    const QStringList pruned{"1 08:00:05 50", "1 08:10:05 51", "08:00:05 100", "08:10:05 100.5"};
    for (const auto &[store, reopened] : {std::pair<QString, bool>{"sqlite", false}, {"sqlite", true},
                                          {"postgresql", true}}) {
        // Structured bindings cannot be captured by a lambda in C++17, hence the copies under the
        // same names. The row comes back with its store filled in, and the caller adds the other
        // columns in the order they were declared.
        const auto row = [store = store, reopened = reopened](const char *name) -> QTestData & {
            // The ending "reopened" is more than a label: the test reads it from the row's name to
            // decide whether to start a second writer.
            return QTest::newRow(qPrintable(QStringLiteral("%1 %2%3").arg(store, QString::fromLatin1(name),
                                                                          reopened ? ", reopened" : "")))
                << store;
        };
        // All five of the second run are left out: none is ahead of the last stored telegram in
        // time or in registers.
        row("the same telegrams twice") << day << day << day << 10 << 5 << 1;
        // Two are left out, and mid(2) adds just the new two to what a single run would have
        // stored.
        row("a capture, then one that overlaps it") << day << later << (day + later.mid(2)) << 10 << 2 << 1;
        row("a meter reset: registers back, time forward") << day << reset << (day + reset) << 10 << 0 << 2;
        row("a clock stepping back, registers ahead") << day << clockback << (day + clockback) << 10 << 0 << 1;
        row("another meter under the name, its clock behind") << day << replaced << (day + replaced) << 10 << 0 << 2;
        // All four are left out although the rows of the 1st are gone, so it is the last telegram
        // that is compared with and not a search through those kept.
        row("the last telegram only, the rest pruned") << pruned << pruned << pruned << 1 << 4 << 1;
        row("nothing stored before") << QStringList() << day << day << 10 << 0 << 1;
        // With the registers alone ahead (the time the same), it is new.
        row("the same time, more energy") << day << QStringList{"08:40:05 102.75"}
                                          << (day.mid(0, 4) + QStringList{"08:40:05 102", "08:40:05 102.75"})
                                          << 10 << 0 << 1;
    }
}

// Writes the two runs to one store and the expected telegrams to another, then compares the tables
// of both, so that a telegram taken twice would show in the quarter hours and days as well as in
// the count.
void TestHistoryWriter::storesNoTelegramTwice()
{
    QFETCH(QString, store);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, once);
    QFETCH(int, keepdays);
    QFETCH(int, again);
    QFETCH(int, series);
    const bool reopened = QByteArray(QTest::currentDataTag()).endsWith("reopened");
    QString twicetarget, oncetarget, error;
    const std::unique_ptr<SqlLink> twice = stores.fresh(store, twicetarget, error);
    QVERIFY2(twice, qPrintable(error));
    const std::unique_ptr<SqlLink> reference = stores.fresh(store, oncetarget, error);
    QVERIFY2(reference, qPrintable(error));
    const auto settings = [keepdays](const QString &target) {
        HistoryWriter::Settings made = settingsfor(target);
        made.keepdays = keepdays;
        return made;
    };
    // Takes telegrams into writer, waiting till they are written.
    const auto takeall = [](HistoryWriter &writer, const std::vector<HistoryTelegram> &telegrams) {
        for (const HistoryTelegram &telegram : telegrams) {
            const QByteArray text = telegram.text();
            writer.take(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))),
                        QStringLiteral("flat-12"), telegram.time.addSecs(1));
        }
        // take() returns before the telegram is stored, so the counters and tables mean something
        // only after this wait.
        for (int wait = 0; wait < 1000 && writer.counters().waiting > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    LogLines lines;
    HistoryWriter::Counters counters;
    {
        // Held by pointer so that it can be replaced by a new writer between the two runs.
        std::unique_ptr<HistoryWriter> writer = std::make_unique<HistoryWriter>(settings(twicetarget), lines.log());
        QVERIFY2(writer->start(error), qPrintable(error));
        takeall(*writer, readingsof(first));
        // The first run holds no repeats, so nothing may be left out yet.
        QCOMPARE(writer->counters().again, std::int64_t(0));
        if (reopened) {
            // The assignment ends the old writer before start() is called on the new one, so the
            // new one has only the store to learn from.
            writer = std::make_unique<HistoryWriter>(settings(twicetarget), lines.log());
            QVERIFY2(writer->start(error), qPrintable(error));
        }
        takeall(*writer, readingsof(second));
        counters = writer->counters();
    }
    LogLines referencelines;
    {
        HistoryWriter writer(settings(oncetarget), referencelines.log());
        QVERIFY2(writer.start(error), qPrintable(error));
        takeall(writer, readingsof(once));
        // The reference is of use only if all its telegrams were stored.
        QCOMPARE(writer.counters().written, std::int64_t(once.size()));
    }
    QCOMPARE(counters.waiting, std::int64_t(0));
    QCOMPARE(counters.again, std::int64_t(again));
    // A new writer counts from 0, so the first run is in the sum only when the writer was kept.
    // For the overlapping capture that gives 4 - 2 = 2 reopened, and 7 otherwise.
    QCOMPARE(counters.written, std::int64_t(second.size() - again + (reopened ? 0 : first.size())));
    QCOMPARE(tablesof(*twice), tablesof(*reference));
    std::vector<SqlRow> rows;
    QVERIFY2(twice->exec("SELECT count(*) FROM series", {}, &rows, error), qPrintable(error));
    QCOMPARE(sqlint(rows.at(0).at(0)), std::int64_t(series));
    // Told once, with the meter, the store and the first such telegram's time.
    const QString told = lines.all();
    // One line however many are left out: five repeats give one line, no repeats none.
    QCOMPARE(told.count("that was stored before"), again > 0 ? 1 : 0);
    if (again > 0) {
        // In the rows with repeats the second run begins with one, so its first reading is the one
        // that is told, in UTC.
        const QString time = readingsof(second).front().time.toUTC().toString(Qt::ISODate);
        QVERIFY2(told.contains(QStringLiteral("history store %1: meter flat-12 sent a telegram of %2 that was stored "
                                              "before")
                                   .arg(twice->where(), time)),
                 qPrintable(told));
    }
}

// The class declares the tests that are defined further down as well, so they are run like those
// above.
QTEST_GUILESS_MAIN(TestHistoryWriter)
#include "test_historywriter.moc"

void TestHistoryWriter::makesDaysInTheMetersZone_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("zone");
    // Two databases by four zones: one, two and no hours ahead of UTC in winter, so local midnight
    // falls on different instants.
    for (const char *store : {"sqlite", "postgresql"})
        for (const char *zone : {"Europe/Amsterdam", "Europe/Vilnius", "Europe/Lisbon", "Europe/London"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(store, zone))) << store << zone;
}

void TestHistoryWriter::makesDaysInTheMetersZone()
{
    // Whatever the zone, each local day holds the telegrams of its own local
    // hours: the 28th only its first (used nothing: the series begins), the
    // 29th three, March's last day one, and its day row begins at local
    // midnight.
    QFETCH(QString, store);
    QFETCH(QString, zone);
    const QTimeZone meterzone(zone.toLatin1());
    QString target;
    QString error;
    std::unique_ptr<SqlLink> link = stores.fresh(store, target, error);
    QVERIFY2(link, qPrintable(error));
    // Telegrams and days in the same zone, all seven readings in one run.
    writeinzone(target, meterzone);
    QCOMPARE(daysof(*link, meterzone),
             (QStringList{"2026-03-28 0 1", "2026-03-29 3 3", "2026-03-30 1 1", "2026-03-31 1 1", "2026-04-01 1 1"}));
    std::vector<SqlRow> rows;
    QVERIFY2(link->exec("SELECT zone FROM meters", {}, &rows, error), qPrintable(error));
    // The zone is stored with the meter under its name, which is how a report can later find it.
    QCOMPARE(QString::fromStdString(sqltext(rows.at(0).at(0))), zone);

    // Reports count in the zone the store made the days in, untold.
    QCOMPARE(reportrows(*link, ReportPeriodKind::day, QDate(2026, 3, 28), QDate(2026, 3, 31)),
             (QStringList{"2026-03-28 0 1", "2026-03-29 3 3", "2026-03-30 1 1", "2026-03-31 1 1"}));
    // March adds up 0 + 3 + 1 + 1 kWh over six quarter hours. The reading five minutes past
    // midnight on 1 April belongs to April.
    QCOMPARE(reportrows(*link, ReportPeriodKind::month, QDate(2026, 3, 1), QDate(2026, 4, 30)),
             (QStringList{"2026-03 5 6", "2026-04 1 1"}));
    Report report;
    QVERIFY(readreport(*link, {ReportPeriodKind::day, QDate(2026, 3, 29), QDate(2026, 3, 29), QString()}, report, error));
    // The clocks go forward on this day, so its end is 23 hours after its start; adding 24 hours
    // to the start would run into the next day.
    QCOMPARE(report.rows.at(0).period.end - report.rows.at(0).period.start, std::int64_t(23 * 3600));
    QCOMPARE(report.rows.at(0).period.start, QDateTime(QDate(2026, 3, 29), QTime(0, 0), meterzone).toSecsSinceEpoch());
    QCOMPARE(report.zone.id(), meterzone.id());

    // A report asked for in another zone is refused, not counted in the wrong days.
    const QTimeZone other(zone == QLatin1String("Europe/Helsinki") ? "Europe/Paris" : "Europe/Helsinki");
    ReportRequest request{ReportPeriodKind::day, QDate(2026, 3, 29), QDate(2026, 3, 29), QStringLiteral("flat-12")};
    request.zone = other;
    QVERIFY(!readreport(*link, request, report, error));
    // The message names the meter, the zone it counts in and the zone asked for.
    QVERIFY2(error.contains(QLatin1String("flat-12")) && error.contains(zone) && error.contains(QLatin1String(other.id())),
             qPrintable(error));
    // Naming the meter's own zone is allowed and gives the same as leaving it out.
    request.zone = meterzone;
    QVERIFY2(readreport(*link, request, report, error), qPrintable(error));
    QCOMPARE(report.rows.at(0).quarters, 3);
}

void TestHistoryWriter::makesDaysAgainWhenTheZoneChanges_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    for (const char *store : {"sqlite", "postgresql"}) {
        // One hour apart: 00:05 in Vilnius is 23:05 of the day before in Amsterdam, so some
        // readings change days. The other pair is two hours apart.
        QTest::newRow(qPrintable(QStringLiteral("%1 Amsterdam to Vilnius").arg(store)))
            << store << "Europe/Amsterdam" << "Europe/Vilnius";
        QTest::newRow(qPrintable(QStringLiteral("%1 Lisbon to Helsinki").arg(store)))
            << store << "Europe/Lisbon" << "Europe/Helsinki";
    }
}

void TestHistoryWriter::makesDaysAgainWhenTheZoneChanges()
{
    // A meter stored with its days in one zone, then (its setting
    // corrected) in another: every day row, the old ones too, is that of a
    // store written in the new zone from the start.
    QFETCH(QString, store);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QTimeZone zone(after.toLatin1());
    QString changedtarget, wholetarget, error;
    std::unique_ptr<SqlLink> changed = stores.fresh(store, changedtarget, error);
    QVERIFY2(changed, qPrintable(error));
    std::unique_ptr<SqlLink> whole = stores.fresh(store, wholetarget, error);
    QVERIFY2(whole, qPrintable(error));
    // The first four readings have the local times of the new zone, but their days are cut in the
    // old one.
    writeinzone(changedtarget, zone, 0, 4, QTimeZone(before.toLatin1()));
    // Makes sure that the days really were in the old zone at first; otherwise the change below
    // would prove nothing.
    for (const QString &day : daysof(*changed, QTimeZone(before.toLatin1())))
        QVERIFY2(!day.contains(QLatin1String(" at ")), qPrintable(day));  // made at the old zone's midnights
    // Goes on with the last three, now with days in the new zone, which has to make the days of
    // the first four again too.
    writeinzone(changedtarget, zone, 4);
    writeinzone(wholetarget, zone);
    QCOMPARE(daysof(*changed, zone), daysof(*whole, zone));
    // Five days, so that two empty lists cannot pass as equal.
    QCOMPARE(daysof(*changed, zone).size(), 5);
    std::vector<SqlRow> rows;
    QVERIFY2(changed->exec("SELECT zone FROM meters", {}, &rows, error), qPrintable(error));
    QCOMPARE(QString::fromStdString(sqltext(rows.at(0).at(0))), after);
    QCOMPARE(reportrows(*changed, ReportPeriodKind::day, QDate(2026, 3, 28), QDate(2026, 4, 1)),
             reportrows(*whole, ReportPeriodKind::day, QDate(2026, 3, 28), QDate(2026, 4, 1)));
}

void TestHistoryWriter::tellsOfAZoneItDoesNotKnow_data()
{
    HistoryStores::addrows();
}

void TestHistoryWriter::tellsOfAZoneItDoesNotKnow()
{
    // A store whose meter counts in a zone this system does not know (made
    // where the time zones are newer): a report says so instead of guessing,
    // and the next telegrams make its days again in theirs.
    QFETCH(QString, store);
    const QTimeZone vilnius("Europe/Vilnius");
    QString target, error;
    std::unique_ptr<SqlLink> link = stores.fresh(store, target, error);
    QVERIFY2(link, qPrintable(error));
    // Leaves the last three readings for later, so there is something new to write once the zone
    // is unknown.
    writeinzone(target, vilnius, 0, 4);
    // Put straight into the table, past the writer, with a name that no time zone data has.
    QVERIFY2(link->exec("UPDATE meters SET zone = 'Mars/Olympus_Mons'", {}, nullptr, error), qPrintable(error));
    Report report;
    // Neither a zone nor a meter is asked for, and still the report is refused, since the days of
    // the store cannot be placed.
    QVERIFY(!readreport(*link, {ReportPeriodKind::day, QDate(2026, 3, 28), QDate(2026, 3, 31), QString()}, report,
                        error));
    // Meter, zone and store are named, so that a user with several stores can find the one meant.
    QVERIFY2(error.contains(QLatin1String("meter 'flat-12'")) && error.contains(QLatin1String("'Mars/Olympus_Mons'"))
                 && error.contains(link->where()),
             qPrintable(error));
    writeinzone(target, vilnius, 4);
    // The same rows as for a meter that was in this zone from the start: the four older readings
    // were counted again along with the new ones.
    QCOMPARE(daysof(*link, vilnius),
             (QStringList{"2026-03-28 0 1", "2026-03-29 3 3", "2026-03-30 1 1", "2026-03-31 1 1", "2026-04-01 1 1"}));
    // With a known zone in the store again, the report that was refused can be read.
    QCOMPARE(reportrows(*link, ReportPeriodKind::day, QDate(2026, 3, 29), QDate(2026, 3, 29)),
             QStringList{"2026-03-29 3 3"});
}
