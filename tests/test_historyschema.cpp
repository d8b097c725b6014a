// The history's tables in a real SQLite file: made once, kept on reopening,
// and a newer schema refused; older schemas migrated both in SQLite and on
// a PostgreSQL server of the test's own.

#include "historystores.h"
#include "historytelegram.h"

#include "history/batchwriter.h"
#include "history/report.h"
#include "history/reportformat.h"
#include "history/schema.h"
#include "history/sqlitelink.h"
#include "history/telegramrecord.h"
#include "telegram/telegramjson.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Checks how the history tables are made, reopened, refused and migrated, always through a SqlLink
// and preparehistoryschema(). A migration test makes the tables of today, takes them back step by
// step with backtoversion2() or backtoversion3(), fills them with rows of that time, and then
// prepares the store again and compares what it finds. Each such test runs once per store row
// given by its _data method, with QFETCH choosing the database. The link that makes an old store
// in the version 1 and 2 tests is closed before the target is opened again, so that the migration
// starts from what was stored.
class TestHistorySchema : public QObject {
    Q_OBJECT

private slots:
    void createsTablesOnceAndKeepsThem();
    void refusesNewerSchema();
    void migratesVersion1BuildingDays_data();
    void migratesVersion1BuildingDays();
    void migratesVersion2KeepingOthers_data();
    void migratesVersion2KeepingOthers();
    void migratesVersion3KeepingReports_data();
    void migratesVersion3KeepingReports();
    void findsLastTelegramsThroughAnIndex_data();
    void findsLastTelegramsThroughAnIndex();
    void reportsWhatCannotBeOpened();
    void carriesEveryValueKind();

private:
    // Held by the test object, so the test methods share it. Each migration test asks it for a
    // fresh store and gets back both an open link and the target by which the same store can be
    // opened again.
    HistoryStores stores;
};

namespace {

// The name in the folder is fixed, so a second call with the same dir opens the same database
// again. On failure the reason is printed and the null link is returned, which is why callers
// check it before use.
std::unique_ptr<SqlLink> openin(const QTemporaryDir &dir)
{
    QString error;
    auto link = opensqlitelink(dir.filePath("history.db"), error);
    if (!link)
        qWarning("%s", qPrintable(error));
    return link;
}

// Turns the tables of today back into those of version 2: the telegrams
// without the instants, indexed by series and time rather than id.
// A store of this program made as version 3 made it: meters without a zone.
bool backtoversion3(SqlLink &link, QString &error)
{
    // The && stops at the first statement that fails, so error holds that statement's reason and
    // the version is lowered only once the column is gone.
    return link.exec("ALTER TABLE meters DROP COLUMN zone", {}, nullptr, error)
        && link.exec("UPDATE kestrum_schema SET version = 3", {}, nullptr, error);
}

// Goes back by way of version 3, since each step undoes just one migration. A later schema version
// needs its own step in front of these, or the tables would carry an old number with newer
// columns.
bool backtoversion2(SqlLink &link, QString &error)
{
    bool done = backtoversion3(link, error) && link.exec("DROP INDEX telegrams_series_id", {}, nullptr, error)
        && link.exec("CREATE INDEX telegrams_series_time ON telegrams (series_id, meter_time)", {}, nullptr, error);
    // historyinstants ends with a null pointer, which ends the loop. Testing done first also ends
    // it at the first column that cannot be dropped.
    for (const char *const *name = historyinstants; done && *name; ++name)
        done = link.exec(std::string("ALTER TABLE telegrams DROP COLUMN ") + *name, {}, nullptr, error);
    // The version comes last and only when all the changes before it worked, so a half changed
    // store is not marked as version 2.
    return done && link.exec("UPDATE kestrum_schema SET version = 2", {}, nullptr, error);
}

// The bytes are kept in a local variable because a string_view owns nothing: it must point at
// living text for as long as the decoder reads it.
FullTelegram decoded(const HistoryTelegram &telegram)
{
    const QByteArray text = telegram.text();
    return decodetelegram(std::string_view(text.constData(), std::size_t(text.size())));
}

// An error is printed but does not fail the test by itself. Callers that go straight to [0][0]
// rely on a statement that gives a row, as count(*) does even for an empty table.
std::vector<SqlRow> query(SqlLink &link, const std::string &sql)
{
    std::vector<SqlRow> rows;
    QString error;
    if (!link.exec(sql, {}, &rows, error))
        qWarning("%s", qPrintable(error));
    return rows;
}

} // namespace

void TestHistorySchema::createsTablesOnceAndKeepsThem()
{
    QTemporaryDir dir;
    QString error;
    {
        // The block closes the first link at its end, so what is read afterwards comes from the
        // database on disk and not from a connection still open.
        auto link = openin(dir);
        QVERIFY(link);
        QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
        // Two values fill three columns: $2 is used for both first_seen and last_seen.
        QVERIFY(link->exec("INSERT INTO meters (name, first_seen, last_seen) VALUES ($1, $2, $2)",
                           {std::string("flat-12"), std::int64_t(1700000000)}, nullptr, error));
    }
    auto reopened = openin(dir);
    QVERIFY(reopened);
    // Preparing a store that already has its tables must succeed and leave the rows alone; the
    // meter stored above is the proof.
    QVERIFY2(preparehistoryschema(*reopened, error), qPrintable(error));
    QCOMPARE(historyschemaversionof(*reopened, error), historyschemaversion);
    std::vector<SqlRow> rows;
    QVERIFY(reopened->exec("SELECT name, first_seen FROM meters", {}, &rows, error));
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(sqltext(rows[0][0]), std::string("flat-12"));
    QCOMPARE(sqlint(rows[0][1]), std::int64_t(1700000000));
    // The table is empty here, so only the success counts: a column that did not exist would make
    // the statement fail.
    QVERIFY(reopened->exec("SELECT used_import_t1, used_gas_time, demand FROM quarterhours", {},
                           &rows, error));
    QVERIFY(reopened->exec("PRAGMA journal_mode", {}, &rows, error));
    // The same rows variable held the meter before, so this also relies on exec replacing earlier
    // rows instead of adding to them. In WAL mode readers can go on while one writer writes.
    QCOMPARE(sqltext(rows[0][0]), std::string("wal"));
}

void TestHistorySchema::refusesNewerSchema()
{
    QTemporaryDir dir;
    QString error;
    auto link = openin(dir);
    QVERIFY(link);
    QVERIFY(preparehistoryschema(*link, error));
    // One more than the program's own version, taken from the constant, so the test keeps its
    // meaning when the schema version goes up.
    QVERIFY(link->exec("UPDATE kestrum_schema SET version = $1",
                       {std::int64_t(historyschemaversion + 1)}, nullptr, error));
    QVERIFY(!preparehistoryschema(*link, error));
    // The message has to name the store, say that it is newer and give the version found, which is
    // what a user needs to tell which program made it.
    QVERIFY2(error.contains(dir.filePath("history.db")) && error.contains("newer")
                 && error.contains(QString::number(historyschemaversion + 1)),
             qPrintable(error));
}

void TestHistorySchema::migratesVersion1BuildingDays_data()
{
    // Gives the store column that the test fetches, and with it the databases it runs on.
    HistoryStores::addrows();
}

// Makes a store with quarter hours but no day rows, then checks that preparing it works the day
// rows out from those quarter hours: one for each series and local day, with sums, count and first
// highest demand.
void TestHistorySchema::migratesVersion1BuildingDays()
{
    QFETCH(QString, store);
    QString error;
    QString target;
    {
        // A version 1 store: the tables of version 2 without days.
        auto link = stores.fresh(store, target, error);
        QVERIFY2(link, qPrintable(error));
        QVERIFY(preparehistoryschema(*link, error));
        QVERIFY2(backtoversion2(*link, error), qPrintable(error));
        // With the table gone, the day rows found at the end can only come from the migration.
        QVERIFY(link->exec("DROP TABLE days", {}, nullptr, error));
        QVERIFY(link->exec("UPDATE kestrum_schema SET version = 1", {}, nullptr, error));
        // The ids are given outright so that the series and the quarter hours below can refer to
        // them.
        QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen) VALUES (1, 'flat-12', 0, 0)", {},
                           nullptr, error));
        // Two series of one meter have quarter hours on the same local day, so a migration that
        // grouped by day alone would add them together and give two rows instead of three.
        QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first'), "
                           "(2, 1, 0, 'reset')", {}, nullptr, error));
        // 2026-12-14 22:45Z is 23:45 local, 23:00Z the next local day.
        const struct { std::int64_t series; const char *start; double used; double demand; } quarters[] = {
            {1, "2026-12-14T08:00:00Z", 0.25, 1.0}, {1, "2026-12-14T09:00:00Z", 0.5, 2.0},
            {1, "2026-12-14T22:45:00Z", 0.5, 2.0}, {1, "2026-12-14T23:00:00Z", 0.125, 0.5},
            {2, "2026-12-14T10:00:00Z", 1.0, 4.0},
        };
        // The gas is stored as NULL to see that a day without gas stays null and does not become a
        // use of 0. The demand is four times the energy: 0.25 kWh in a quarter of an hour is 1 kW.
        for (const auto &q : quarters)
            QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_total, used_gas, demand, "
                                "telegrams) VALUES ($1, $2, $3, NULL, $4, 90)",
                                {q.series, QDateTime::fromString(q.start, Qt::ISODate).toSecsSinceEpoch(), q.used,
                                 q.demand},
                                nullptr, error),
                     qPrintable(error));
    }
    auto link = opensqllink(target, error);
    QVERIFY2(link, qPrintable(error));
    QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
    QCOMPARE(historyschemaversionof(*link, error), historyschemaversion);
    std::vector<SqlRow> rows;
    QVERIFY2(link->exec("SELECT series_id, start, used_import_total, used_gas, quarters, peak_demand, peak_start "
                        "FROM days ORDER BY series_id, start", {}, &rows, error),
             qPrintable(error));
    // Series 1 gives the 14th and the 15th, series 2 only the 14th.
    QCOMPARE(rows.size(), std::size_t(3));
    const auto utc = [](const char *text) { return QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch(); };
    // Local midnight of 14 December in Amsterdam, an hour ahead of UTC in winter, is 23:00Z on the
    // 13th.
    QCOMPARE(sqlint(rows[0][1]), utc("2026-12-13T23:00:00Z"));
    // The quarter hours of 08:00Z, 09:00Z and 22:45Z: 0.25 + 0.5 + 0.5.
    QCOMPARE(sqldouble(rows[0][2]), 1.25);
    QVERIFY(sqlisnull(rows[0][3]));
    QCOMPARE(sqlint(rows[0][4]), std::int64_t(3));
    QCOMPARE(sqldouble(rows[0][5]), 2.0);
    QCOMPARE(sqlint(rows[0][6]), utc("2026-12-14T09:00:00Z"));  // of equal peaks the first
    // The quarter hour of 23:00Z starts exactly at local midnight, so it opens the 15th and is not
    // the last of the 14th.
    QCOMPARE(sqlint(rows[1][1]), utc("2026-12-14T23:00:00Z"));
    QCOMPARE(sqldouble(rows[1][2]), 0.125);
    QCOMPARE(sqlint(rows[1][4]), std::int64_t(1));
    QCOMPARE(sqlint(rows[2][0]), std::int64_t(2));
    QCOMPARE(sqldouble(rows[2][5]), 4.0);
}

void TestHistorySchema::migratesVersion2KeepingOthers_data()
{
    HistoryStores::addrows();
}

// Checks that telegrams stored before the instants had columns of their own are left as they are,
// while new telegrams go on in the same series and use the new columns.
void TestHistorySchema::migratesVersion2KeepingOthers()
{
    QFETCH(QString, store);
    QString error;
    QString target;
    HistoryTelegram telegram;
    telegram.time = QDateTime(QDate(2026, 12, 14), QTime(8, 0, 5), Qt::OffsetFromUTC, 3600);
    // Others as version 2 stored them: the whole telegram as JSON, the voltage included.
    const std::string fulljson =
        QJsonDocument(telegramjson(decoded(telegram))).toJson(QJsonDocument::Compact).toStdString();
    {
        // A version 2 store whose telegrams hold the voltage in others.
        auto link = stores.fresh(store, target, error);
        QVERIFY2(link, qPrintable(error));
        QVERIFY(preparehistoryschema(*link, error));
        QVERIFY2(backtoversion2(*link, error), qPrintable(error));
        // No id is given, so this relies on a fresh store numbering its first meter 1, which the
        // series and telegrams below refer to. The same goes for the series.
        QVERIFY(link->exec("INSERT INTO meters (name, first_seen, last_seen) VALUES ('flat-12', 0, 0)", {}, nullptr,
                           error));
        QVERIFY(link->exec("INSERT INTO series (meter_id, started, reason) VALUES (1, 0, 'first')", {}, nullptr, error));
        const std::int64_t time = telegram.time.toSecsSinceEpoch();
        // The second telegram, a second later, has NULL for its others, meaning that those of the
        // telegram before it still hold.
        QVERIFY2(link->exec("INSERT INTO telegrams (series_id, meter_time, received_ms, crc, import_t1, others) "
                            "VALUES (1, $1, $2, 'ok', 100, $3), (1, $1 + 1, $2 + 1000, 'ok', 100, NULL)",
                            {time, time * 1000, fulljson}, nullptr, error),
                 qPrintable(error));
    }
    auto link = opensqllink(target, error);
    QVERIFY2(link, qPrintable(error));
    QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
    QCOMPARE(historyschemaversionof(*link, error), historyschemaversion);

    // New telegrams, their voltages changed: the columns take the voltages,
    // and the others of the old rows stay in force.
    std::vector<TelegramRecord> records;
    // Each round moves the time by 10 seconds and tariff 1 by 0.25 kWh, so the two telegrams are
    // newer than the stored ones and count as ahead of them.
    for (const double voltage : {231.5, 229.0}) {
        telegram.time = telegram.time.addSecs(10);
        telegram.import1 += 0.25;
        telegram.voltage = voltage;
        records.push_back(telegramrecord(decoded(telegram), QStringLiteral("flat-12"), telegram.time));
    }
    BatchWriter writer;
    std::vector<std::size_t> again;
    QVERIFY2(writer.write(*link, records, again, error), qPrintable(error));
    // Neither telegram may be taken for one stored before.
    QVERIFY(again.empty());
    const std::vector<SqlRow> rows = query(*link, "SELECT others, voltage_l1, import_t1 FROM telegrams ORDER BY id");
    QCOMPARE(rows.size(), std::size_t(4));
    QCOMPARE(sqltext(rows[0][0]), fulljson);
    // The migration adds the columns without filling them from the old JSON, so the voltage of the
    // old rows is still found only in their others.
    QVERIFY(sqlisnull(rows[0][1]) && sqlisnull(rows[1][0]) && sqlisnull(rows[1][1]));
    // The voltage differs from the one in the old JSON, yet no new others are stored: the
    // comparison with the others in force has to leave the instants out.
    QVERIFY(sqlisnull(rows[2][0]) && sqlisnull(rows[3][0]));
    QCOMPARE(rows[2][1], SqlValue(231.5));
    QCOMPARE(rows[3][1], SqlValue(229.0));
    // Two steps of 0.25 on top of 100.
    QCOMPARE(rows[3][2], SqlValue(100.5));
    // The writer found the series of the migrated store and went on with it; a second row would
    // mean it had begun a new one.
    QCOMPARE(query(*link, "SELECT count(*) FROM series")[0][0], SqlValue(std::int64_t(1)));
    QStringList indexes;
    for (const SqlRow &row : query(*link, store == "sqlite"
                                              ? "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                                "tbl_name = 'telegrams' ORDER BY name"
                                              : "SELECT indexname FROM pg_indexes WHERE tablename = 'telegrams' "
                                                "AND indexname <> 'telegrams_pkey' ORDER BY indexname"))
        indexes << QString::fromStdString(sqltext(row[0]));
    // The index on series and time is gone and the one on series and id is there. PostgreSQL lists
    // the primary key as an index too, so the query leaves it out to let both databases give the
    // same two names.
    QCOMPARE(indexes, (QStringList{"telegrams_received", "telegrams_series_id"}));
}

void TestHistorySchema::migratesVersion3KeepingReports_data()
{
    HistoryStores::addrows();
}

void TestHistorySchema::migratesVersion3KeepingReports()
{
    // A store as the program before meters had a zone made it (Amsterdam
    // days), opened by three programs at once: one migrates, none fails,
    // its meter has no zone (Europe/Amsterdam), and every report reads as
    // before, also after more telegrams.
    QFETCH(QString, store);
    QString error;
    QString target;
    auto link = stores.fresh(store, target, error);
    QVERIFY2(link, qPrintable(error));
    QVERIFY(preparehistoryschema(*link, error));
    HistoryTelegram telegram;
    std::vector<TelegramRecord> records;
    for (const QTime time : {QTime(23, 40), QTime(23, 50), QTime(0, 10), QTime(0, 20)}) {
        // Hours 23 and 0 lie on either side of local midnight: 23:40 and 23:50 go to the 14th,
        // 00:10 and 00:20 to the 15th.
        telegram.time = QDateTime(QDate(2026, 12, time.hour() ? 14 : 15), time, Qt::OffsetFromUTC, 3600);
        telegram.import1 += 0.5;
        records.push_back(telegramrecord(decoded(telegram), QStringLiteral("flat-12"), telegram.time));
    }
    std::vector<std::size_t> again;
    QVERIFY2(BatchWriter().write(*link, records, again, error), qPrintable(error));
    QVERIFY2(backtoversion3(*link, error), qPrintable(error));
    // Puts the day and the month report in one text to compare. A failure is returned as the text,
    // so the check of before below also proves that a real report was read.
    const auto reports = [&link] {
        QString text, failure;
        for (const ReportPeriodKind kind : {ReportPeriodKind::day, ReportPeriodKind::month}) {
            Report report;
            if (!readreport(*link, {kind, QDate(2026, 12, 1), QDate(2026, 12, 31), QString()}, report, failure))
                return failure;
            text += reportjson(report);
        }
        return text;
    };
    const QString before = reports();
    QVERIFY2(before.contains(QLatin1String("\"period\":\"2026-12-15\",\"from\"")), qPrintable(before));

    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes to its own string.
    std::vector<QString> errors(3);
    std::vector<std::thread> programs;
    for (QString &each : errors)
        programs.emplace_back([&target, &each] {
            // Each thread opens its own link, as separate programs would, so they meet only in the
            // database.
            const std::unique_ptr<SqlLink> own = opensqllink(target, each);
            // A refusal without a message would leave the string empty and pass unseen, so a text
            // is put in its place.
            if (own && !preparehistoryschema(*own, each) && each.isEmpty())
                each = QStringLiteral("failed without a word");
        });
    for (std::thread &program : programs)
        program.join();
    for (const QString &each : errors)
        QVERIFY2(each.isEmpty(), qPrintable(each));
    QCOMPARE(historyschemaversionof(*link, error), historyschemaversion);
    // Three programs that each thought they had to migrate could have left more than one version
    // row.
    QCOMPARE(query(*link, "SELECT count(*) FROM kestrum_schema")[0][0], SqlValue(std::int64_t(1)));
    QVERIFY(sqlisnull(query(*link, "SELECT zone FROM meters")[0][0]));
    QCOMPARE(reports(), before);

    // More telegrams in Amsterdam: nothing is made again, the meter keeps no zone.
    telegram.time = QDateTime(QDate(2026, 12, 15), QTime(0, 40), Qt::OffsetFromUTC, 3600);
    // This one falls on the 15th, a day that has its row already, so that row has to grow.
    telegram.import1 += 0.5;
    QVERIFY2(BatchWriter().write(*link, {telegramrecord(decoded(telegram), QStringLiteral("flat-12"), telegram.time)},
                                 again, error),
             qPrintable(error));
    QVERIFY(sqlisnull(query(*link, "SELECT zone FROM meters")[0][0]));
    const QString after = reports();
    // The first line of the reports stays the same, since nothing was added to the 14th, while the
    // text as a whole must change.
    QCOMPARE(after.split(QLatin1Char('\n')).first(), before.split(QLatin1Char('\n')).first());
    QVERIFY2(after.contains(QLatin1String("\"period\":\"2026-12-15\"")) && after != before, qPrintable(after));
}

void TestHistorySchema::findsLastTelegramsThroughAnIndex_data()
{
    HistoryStores::addrows();
}

void TestHistorySchema::findsLastTelegramsThroughAnIndex()
{
    QFETCH(QString, store);
    QString error;
    QString target;
    auto link = stores.fresh(store, target, error);
    QVERIFY2(link, qPrintable(error));
    QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
    // A meter replaced long ago (its series' last telegram early in the
    // table) and one that goes on: neither may be found by reading the
    // table or its primary key backwards.
    QVERIFY(link->exec("INSERT INTO meters (name, first_seen, last_seen) VALUES ('a', 0, 0), ('b', 0, 0)", {}, nullptr,
                       error));
    QVERIFY(link->exec("INSERT INTO series (meter_id, started, reason) VALUES (1, 0, 'first'), (2, 0, 'first')", {},
                       nullptr, error));
    // One transaction for all the rows; 4000 separate commits would be far slower.
    QVERIFY(link->exec("BEGIN", {}, nullptr, error));
    // Ids follow the loop as row + 1: the first ten telegrams, ids 1 to 10, belong to series 1 and
    // ids 11 to 4000 to series 2. Each is received at row seconds.
    for (int row = 0; row < 4000; ++row)
        QVERIFY2(link->exec("INSERT INTO telegrams (series_id, meter_time, received_ms, crc) VALUES ($1, $2, $3, 'ok')",
                            {std::int64_t(row < 10 ? 1 : 2), std::int64_t(row), std::int64_t(row) * 1000}, nullptr,
                             error),
                 qPrintable(error));
    QVERIFY(link->exec("COMMIT", {}, nullptr, error));
    // Gives the planner figures on the filled table, so that its choice rests on how the rows are
    // really spread.
    QVERIFY(link->exec(store == "sqlite" ? "ANALYZE" : "ANALYZE telegrams", {}, nullptr, error));
    const std::string explain = store == "sqlite" ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    const std::vector<SqlRow> plan = query(*link, explain + lastseriestelegrams);
    QString text;
    // The last column holds the readable step in both databases: SQLite gives several columns with
    // the detail at the end, PostgreSQL a single one.
    for (const SqlRow &row : plan)
        text += QString::fromStdString(sqltext(row.back())) + '\n';
    // A plan may mention the right index and still read the table elsewhere, so the words of a
    // full scan in either database are ruled out as well.
    QVERIFY2(text.contains("telegrams_series_id") && !text.contains("Seq Scan on telegrams") && !text.contains("pkey")
                 && !text.contains(QRegularExpression("SCAN (t|telegrams)\\b")),
             qPrintable(text));
    const std::vector<SqlRow> last = query(*link, lastseriestelegrams + " ORDER BY 1");
    QCOMPARE(last.size(), std::size_t(2));
    QCOMPARE(last[0][0], SqlValue(std::int64_t(10)));
    QCOMPARE(last[1][0], SqlValue(std::int64_t(4000)));

    // Retention keeps the replaced meter's last telegram and what came from
    // the cutoff on, the first of those given the others in force.
    QVERIFY(link->exec("UPDATE telegrams SET others = 'x' WHERE id = 1000", {}, nullptr, error));
    std::int64_t deleted = 0;
    QVERIFY2(BatchWriter::prune(*link, 3000 * 1000, deleted, error), qPrintable(error));
    // Ids 1 to 3000 came before the cutoff of 3000 seconds. Id 10 is the last of series 1 and
    // stays, which leaves 2999 to delete and 1001 to keep.
    QCOMPARE(deleted, std::int64_t(2999));
    const std::vector<SqlRow> kept = query(*link, "SELECT min(id), count(*), count(others) FROM telegrams");
    QCOMPARE(kept[0][0], SqlValue(std::int64_t(10)));
    QCOMPARE(kept[0][1], SqlValue(std::int64_t(1001)));
    // Id 3001 was received exactly at the cutoff and is kept. As the first telegram left of series
    // 2 it takes over the 'x' of id 1000, which would otherwise be lost with that row.
    QCOMPARE(query(*link, "SELECT others FROM telegrams WHERE id = 3001")[0][0], SqlValue(std::string("x")));
    QCOMPARE(kept[0][2], SqlValue(std::int64_t(1)));
}

void TestHistorySchema::reportsWhatCannotBeOpened()
{
    QTemporaryDir dir;
    // SQLite makes a database file that is not there, but not the folders above it, so this path
    // cannot be opened.
    const QString path = dir.filePath("no/such/folder/history.db");
    QString error;
    QVERIFY(!opensqlitelink(path, error));
    // Only the part before the colon is compared; the reason after it is left open.
    QVERIFY2(error.startsWith("cannot open history store " + path + ": "), qPrintable(error));
}

void TestHistorySchema::carriesEveryValueKind()
{
    QTemporaryDir dir;
    QString error;
    auto link = openin(dir);
    QVERIFY(link);
    std::vector<SqlRow> rows;
    // One value of each kind a SqlValue is given here, passed as parameters. 0.125 has an exact
    // binary form, so it can be compared without rounding, and the text has a backslash that must
    // come back unchanged.
    QVERIFY(link->exec("SELECT $1, $2, $3, $4", {std::monostate{}, std::int64_t(-5), 0.125,
                                                 std::string("/ISK5\\2M550T")},
                       &rows, error));
    QVERIFY(sqlisnull(rows[0][0]));
    QCOMPARE(sqlint(rows[0][1]), std::int64_t(-5));
    QCOMPARE(sqldouble(rows[0][2]), 0.125);
    QCOMPARE(sqltext(rows[0][3]), std::string("/ISK5\\2M550T"));
    // After statements that worked, a failing one must return false and name the table it could
    // not find.
    QVERIFY(!link->exec("SELECT * FROM nowhere", {}, &rows, error));
    QVERIFY2(error.contains("nowhere"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestHistorySchema)
#include "test_historyschema.moc"
