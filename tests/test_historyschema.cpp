// The history's tables in a real SQLite file: made once, kept on reopening,
// and a newer schema refused.

#include "history/schema.h"
#include "history/sqlitelink.h"

#include <QTemporaryDir>
#include <QtTest>

class TestHistorySchema : public QObject {
    Q_OBJECT

private slots:
    void createsTablesOnceAndKeepsThem();
    void refusesNewerSchema();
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
