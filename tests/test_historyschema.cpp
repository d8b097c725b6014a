// The history's tables in a real SQLite file: made once, kept on reopening,
// and a newer schema refused.

#include "history/schema.h"
#include "history/sqlitelink.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

class TestHistorySchema : public QObject {
    Q_OBJECT

private slots:
    void createsTablesOnceAndKeepsThem();
    void refusesNewerSchema();
    void migratesVersion1BuildingDays();
    void reportsWhatCannotBeOpened();
    void carriesEveryValueKind();
};

namespace {

std::unique_ptr<SqlLink> openin(const QTemporaryDir &dir)
{
    QString error;
    auto link = opensqlitelink(dir.filePath("history.db"), error);
    if (!link)
        qWarning("%s", qPrintable(error));
    return link;
}

} // namespace

void TestHistorySchema::createsTablesOnceAndKeepsThem()
{
    QTemporaryDir dir;
    QString error;
    {
        auto link = openin(dir);
        QVERIFY(link);
        QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
        QVERIFY(link->exec("INSERT INTO meters (name, first_seen, last_seen) VALUES ($1, $2, $2)",
                           {std::string("flat-12"), std::int64_t(1700000000)}, nullptr, error));
    }
    auto reopened = openin(dir);
    QVERIFY(reopened);
    QVERIFY2(preparehistoryschema(*reopened, error), qPrintable(error));
    QCOMPARE(historyschemaversionof(*reopened, error), historyschemaversion);
    std::vector<SqlRow> rows;
    QVERIFY(reopened->exec("SELECT name, first_seen FROM meters", {}, &rows, error));
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(sqltext(rows[0][0]), std::string("flat-12"));
    QCOMPARE(sqlint(rows[0][1]), std::int64_t(1700000000));
    QVERIFY(reopened->exec("SELECT used_import_t1, used_gas_time, demand FROM quarterhours", {},
                           &rows, error));
    QVERIFY(reopened->exec("PRAGMA journal_mode", {}, &rows, error));
    QCOMPARE(sqltext(rows[0][0]), std::string("wal"));
}

void TestHistorySchema::refusesNewerSchema()
{
    QTemporaryDir dir;
    QString error;
    auto link = openin(dir);
    QVERIFY(link);
    QVERIFY(preparehistoryschema(*link, error));
    QVERIFY(link->exec("UPDATE kestrum_schema SET version = $1",
                       {std::int64_t(historyschemaversion + 1)}, nullptr, error));
    QVERIFY(!preparehistoryschema(*link, error));
    QVERIFY2(error.contains(dir.filePath("history.db")) && error.contains("newer")
                 && error.contains(QString::number(historyschemaversion + 1)),
             qPrintable(error));
}

void TestHistorySchema::migratesVersion1BuildingDays()
{
    QTemporaryDir dir;
    QString error;
    {
        // A version 1 file: the tables of today without days.
        auto link = openin(dir);
        QVERIFY(link);
        QVERIFY(preparehistoryschema(*link, error));
        QVERIFY(link->exec("DROP TABLE days", {}, nullptr, error));
        QVERIFY(link->exec("UPDATE kestrum_schema SET version = 1", {}, nullptr, error));
        QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen) VALUES (1, 'flat-12', 0, 0)", {},
                           nullptr, error));
        QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first'), "
                           "(2, 1, 0, 'reset')", {}, nullptr, error));
        // 2026-12-14 22:45Z is 23:45 local, 23:00Z the next local day.
        const struct { std::int64_t series; const char *start; double used; double demand; } quarters[] = {
            {1, "2026-12-14T08:00:00Z", 0.25, 1.0}, {1, "2026-12-14T09:00:00Z", 0.5, 2.0},
            {1, "2026-12-14T22:45:00Z", 0.5, 2.0}, {1, "2026-12-14T23:00:00Z", 0.125, 0.5},
            {2, "2026-12-14T10:00:00Z", 1.0, 4.0},
        };
        for (const auto &q : quarters)
            QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_total, used_gas, demand, "
                                "telegrams) VALUES ($1, $2, $3, NULL, $4, 90)",
                                {q.series, QDateTime::fromString(q.start, Qt::ISODate).toSecsSinceEpoch(), q.used,
                                 q.demand},
                                nullptr, error),
                     qPrintable(error));
    }
    auto link = openin(dir);
    QVERIFY(link);
    QVERIFY2(preparehistoryschema(*link, error), qPrintable(error));
    QCOMPARE(historyschemaversionof(*link, error), 2);
    std::vector<SqlRow> rows;
    QVERIFY2(link->exec("SELECT series_id, start, used_import_total, used_gas, quarters, peak_demand, peak_start "
                        "FROM days ORDER BY series_id, start", {}, &rows, error),
             qPrintable(error));
    QCOMPARE(rows.size(), std::size_t(3));
    const auto utc = [](const char *text) { return QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch(); };
    QCOMPARE(sqlint(rows[0][1]), utc("2026-12-13T23:00:00Z"));
    QCOMPARE(sqldouble(rows[0][2]), 1.25);
    QVERIFY(sqlisnull(rows[0][3]));
    QCOMPARE(sqlint(rows[0][4]), std::int64_t(3));
    QCOMPARE(sqldouble(rows[0][5]), 2.0);
    QCOMPARE(sqlint(rows[0][6]), utc("2026-12-14T09:00:00Z"));  // of equal peaks the first
    QCOMPARE(sqlint(rows[1][1]), utc("2026-12-14T23:00:00Z"));
    QCOMPARE(sqldouble(rows[1][2]), 0.125);
    QCOMPARE(sqlint(rows[1][4]), std::int64_t(1));
    QCOMPARE(sqlint(rows[2][0]), std::int64_t(2));
    QCOMPARE(sqldouble(rows[2][5]), 4.0);
}

void TestHistorySchema::reportsWhatCannotBeOpened()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/history.db");
    QString error;
    QVERIFY(!opensqlitelink(path, error));
    QVERIFY2(error.startsWith("cannot open history store " + path + ": "), qPrintable(error));
}

void TestHistorySchema::carriesEveryValueKind()
{
    QTemporaryDir dir;
    QString error;
    auto link = openin(dir);
    QVERIFY(link);
    std::vector<SqlRow> rows;
    QVERIFY(link->exec("SELECT $1, $2, $3, $4", {std::monostate{}, std::int64_t(-5), 0.125,
                                                 std::string("/ISK5\\2M550T")},
                       &rows, error));
    QVERIFY(sqlisnull(rows[0][0]));
    QCOMPARE(sqlint(rows[0][1]), std::int64_t(-5));
    QCOMPARE(sqldouble(rows[0][2]), 0.125);
    QCOMPARE(sqltext(rows[0][3]), std::string("/ISK5\\2M550T"));
    QVERIFY(!link->exec("SELECT * FROM nowhere", {}, &rows, error));
    QVERIFY2(error.contains("nowhere"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestHistorySchema)
#include "test_historyschema.moc"
