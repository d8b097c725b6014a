// The PostgreSQL link and the history writer against a real server of the
// test's own: typed values, passwords only from a password file, and a
// server that goes away while telegrams come.

#include "historytelegram.h"
#include "loglines.h"
#include "postgresserver.h"
#include "testsupport.h"

#include "history/historywriter.h"
#include "history/postgreslink.h"
#include "telegram/fulltelegram.h"

#include <QFile>
#include <QMutex>
#include <QtTest>

class TestPostgresLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void carriesEveryValueKind();
    void refusesAPasswordInTheUrl();
    void tellsWhatCannotBeReached_data();
    void tellsWhatCannotBeReached();
    void writesSeriesAndWaitsForTheServer();

private:
    std::unique_ptr<PostgresServer> server;
    QTemporaryDir files;
};

namespace {

FullTelegram decoded(const HistoryTelegram &telegram)
{
    const QByteArray text = telegram.text();
    return decodetelegram(std::string_view(text.constData(), std::size_t(text.size())));
}

} // namespace

void TestPostgresLink::initTestCase()
{
    server = std::make_unique<PostgresServer>();
    QString error;
    QVERIFY2(server->start(error), qPrintable(error));
}

void TestPostgresLink::cleanupTestCase()
{
    server.reset();
}

void TestPostgresLink::carriesEveryValueKind()
{
    QString error;
    auto link = openpostgreslink(server->url(), error);
    QVERIFY2(link, qPrintable(error));
    QCOMPARE(link->where(), QStringLiteral("kestrum@127.0.0.1:%1/postgres").arg(server->port()));
    std::vector<SqlRow> rows;
    QVERIFY2(link->exec("SELECT $1, $2, $3, $4, 7::int4, 1.25::numeric, 'on'::text, true",
                        {std::int64_t(-5), 0.125, std::string("/ISK5\\2M550T"), std::monostate{}}, &rows, error),
             qPrintable(error));
    QCOMPARE(rows.size(), std::size_t(1));
    const SqlRow &row = rows[0];
    QCOMPARE(row[0], SqlValue(std::int64_t(-5)));
    QCOMPARE(row[1], SqlValue(0.125));
    QCOMPARE(row[2], SqlValue(std::string("/ISK5\\2M550T")));
    QVERIFY(sqlisnull(row[3]));
    QCOMPARE(row[4], SqlValue(std::int64_t(7)));
    QCOMPARE(row[5], SqlValue(1.25));
    QCOMPARE(row[6], SqlValue(std::string("on")));
    QCOMPARE(row[7], SqlValue(std::string("t")));
    QVERIFY(!link->exec("SELECT * FROM nowhere", {}, &rows, error));
    QVERIFY2(error.contains("nowhere") && !error.contains('\n'), qPrintable(error));
    QVERIFY2(link->exec("SELECT 1", {}, &rows, error), qPrintable(error));  // still usable
}

void TestPostgresLink::refusesAPasswordInTheUrl()
{
    QString error;
    QVERIFY(!opensqllink(QStringLiteral("postgres://kestrum:kestrum-test-secret@127.0.0.1:%1/postgres").arg(server->port()),
                         error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot open history store kestrum@127.0.0.1:%1/postgres: the URL holds a "
                                             "password").arg(server->port())),
             qPrintable(error));
    QVERIFY(error.contains("passfile="));
    QVERIFY(!error.contains("secret"));
}

void TestPostgresLink::tellsWhatCannotBeReached_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    const QString wrong = files.filePath("wrong.pgpass");
    QFile file(wrong);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("127.0.0.1:*:*:kestrum:not-the-password\n") > 0);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.close();
    // Port 1 is a privileged one no test server takes. The system's reason
    // ("Connection refused") comes in the locale's language: the message
    // names the host and port whatever it is.
    QTest::newRow("nobody listening") << QStringLiteral("postgresql://kestrum@127.0.0.1:1/postgres")
                                      << "\"127.0.0.1\", port 1 failed: ";
    QTest::newRow("wrong password") << QStringLiteral("postgresql://kestrum@127.0.0.1:%1/postgres?passfile=%2")
                                           .arg(server->port())
                                           .arg(wrong)
                                    << "password authentication failed";
    QTest::newRow("no password") << QStringLiteral("postgresql://kestrum@127.0.0.1:%1/postgres?passfile=/nonexistent")
                                        .arg(server->port())
                                 << "no password supplied";
    QTest::newRow("no such database") << server->url("nosuchdb") << "database \"nosuchdb\" does not exist";
}

void TestPostgresLink::tellsWhatCannotBeReached()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!openpostgreslink(url, error));
    QVERIFY2(error.startsWith("cannot open history store kestrum@127.0.0.1:") && error.contains(reason)
                 && !error.contains('\n'),
             qPrintable(error));
}

void TestPostgresLink::writesSeriesAndWaitsForTheServer()
{
    QString error;
    {
        auto link = openpostgreslink(server->url(), error);
        QVERIFY(link);
        QVERIFY(link->exec("CREATE DATABASE waiting", {}, nullptr, error));
    }
    LogLines lines;
    HistoryWriter::Settings settings;
    settings.target = server->url("waiting");
    settings.batchms = 20;
    settings.backoffunitms = 100;
    HistoryWriter writer(settings, lines.log());
    QVERIFY2(writer.start(error), qPrintable(error));
    HistoryTelegram telegram;
    telegram.time = QDateTime(QDate(2026, 12, 14), QTime(8, 0, 5), Qt::OffsetFromUTC, 3600);
    telegram.import1 = 100;
    writer.take(decoded(telegram), "flat-7", telegram.time);
    telegram.time = telegram.time.addSecs(600);
    telegram.import1 = 100.5;
    writer.take(decoded(telegram), "flat-7", telegram.time);
    QTRY_COMPARE_WITH_TIMEOUT(writer.counters().written, std::int64_t(2), 10000);

    server->stop();
    for (int minute = 1; minute <= 4; ++minute) {
        telegram.time = telegram.time.addSecs(300);
        telegram.import1 += 1;
        writer.take(decoded(telegram), "flat-7", telegram.time);
    }
    telegram.identity = QStringLiteral("E0002");
    writer.take(decoded(telegram), "flat-7", telegram.time.addSecs(1));
    QTRY_VERIFY_WITH_TIMEOUT(lines.all().contains("; 5 telegrams wait, trying again in"), 10000);
    QVERIFY2(lines.all().startsWith("history store kestrum@127.0.0.1:"), qPrintable(lines.all()));
    QVERIFY2(server->resume(error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(writer.counters().written, std::int64_t(7), 20000);
    QVERIFY2(lines.all().contains("writing again; 5 telegrams written, 0 dropped meanwhile"), qPrintable(lines.all()));

    auto link = openpostgreslink(server->url("waiting"), error);
    QVERIFY2(link, qPrintable(error));
    std::vector<SqlRow> rows;
    QVERIFY(link->exec("SELECT reason FROM series ORDER BY id", {}, &rows, error));
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[1][0], SqlValue(std::string("replaced")));
    QVERIFY(link->exec("SELECT start, used_import_t1, telegrams, demand FROM quarterhours WHERE series_id = 1 "
                       "ORDER BY start", {}, &rows, error));
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0][1], SqlValue(0.5));  // 08:00 to 08:10
    QCOMPARE(rows[1][1], SqlValue(3.0));  // 08:15, 08:20 and 08:25
    QCOMPARE(rows[1][2], SqlValue(std::int64_t(3)));
    QCOMPARE(rows[1][3], SqlValue(12.0));
    QCOMPARE(rows[2][1], SqlValue(1.0));  // 08:30
    QVERIFY(link->exec("SELECT count(*) FROM telegrams", {}, &rows, error));
    QCOMPARE(rows[0][0], SqlValue(std::int64_t(7)));
}

QTEST_GUILESS_MAIN(TestPostgresLink)
#include "test_postgreslink.moc"
