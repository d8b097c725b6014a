// p1read --follow --store: the telegrams of a simulated meter (p1bridge)
// kept in an SQLite file in every live form, a p1read killed mid-write, and
// two p1read processes writing into one PostgreSQL database.

#include "mosquittobroker.h"
#include "postgresserver.h"
#include "testsupport.h"

#include "history/sqllink.h"
#include "history/sqlitelink.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestP1readStore : public QObject {
    Q_OBJECT

private slots:
    void keepsWhatItFollows_data();
    void keepsWhatItFollows();
    void staysWholeWhenKilled();
    void refusesWhatCannotBeUsed_data();
    void refusesWhatCannotBeUsed();
    void twoMetersIntoOneServer();
};

namespace {

// A simulated meter of p1bridge, five telegrams a second.
class Bridge {
public:
    explicit Bridge(const QString &meter = QStringLiteral("dsmr50"))
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startprogram(process, P1BRIDGE_PATH,
                     {"--meter", meter, "--port", "0", "--period", "0.2", "--baud", "0"});
        port = waitforlisteningport(process, 10000);
    }
    ~Bridge()
    {
        process.terminate();
        process.waitForFinished(5000);
    }

    QProcess process;
    quint16 port = 0;
};

// p1read following bridge with more arguments.
class Reader {
public:
    Reader(const Bridge &bridge, const QStringList &more)
    {
        startprogram(process, P1READ_PATH,
                     QStringList{"--connect", "127.0.0.1", QString::number(bridge.port), "--follow"} + more);
        process.closeReadChannel(QProcess::StandardOutput);
    }
    ~Reader()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Stops it with SIGTERM; its exit status.
    int stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(15000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;
};

std::int64_t scalar(SqlLink &link, const std::string &sql)
{
    QString error;
    std::vector<SqlRow> rows;
    if (!link.exec(sql, {}, &rows, error) || rows.empty())
        return -1;
    return sqlint(rows[0][0]);
}

// What one query in the SQLite file at path gives; -1 when it cannot.
std::int64_t scalar(const QString &path, const std::string &sql)
{
    if (!QFile::exists(path))
        return -1;
    QString error;
    auto link = opensqlitelink(path, error);
    return link ? scalar(*link, sql) : -1;
}

} // namespace

void TestP1readStore::keepsWhatItFollows_data()
{
    QTest::addColumn<QStringList>("form");
    QTest::newRow("blocks") << QStringList();
    QTest::newRow("every reading as JSON") << QStringList{"--all", "--json"};
    QTest::newRow("published to MQTT") << QStringList{"--mqtt", "BROKER"};
}

void TestP1readStore::keepsWhatItFollows()
{
    QFETCH(QStringList, form);
    MosquittoBroker broker(MOSQUITTO_PATH);
    if (form.contains("BROKER")) {
        QVERIFY(broker.start());
        form.replaceInStrings("BROKER", broker.address());
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("meter.db");
    Bridge bridge;
    QVERIFY(bridge.port != 0);
    Reader p1read(bridge, form + QStringList{"--store", path, "--keep-days", "3", "--meter", "flat-12"});
    QTRY_VERIFY_WITH_TIMEOUT(scalar(path, "SELECT count(*) FROM telegrams") >= 6, 20000);
    QCOMPARE(p1read.stop(), 0);
    const std::int64_t telegrams = scalar(path, "SELECT count(*) FROM telegrams");
    QCOMPARE(scalar(path, "SELECT count(*) FROM meters WHERE name = 'flat-12' AND identity = 'E0051002347821904'"),
             std::int64_t(1));
    QCOMPARE(scalar(path, "SELECT count(*) FROM series"), std::int64_t(1));
    QCOMPARE(scalar(path, "SELECT sum(telegrams) FROM quarterhours"), telegrams);
    QCOMPARE(scalar(path, "SELECT count(*) FROM telegrams WHERE crc = 'ok' AND import_total > 0 AND gas > 0"),
             telegrams);
    QVERIFY(scalar(path, "SELECT count(*) FROM telegrams WHERE others IS NOT NULL") >= 1);
}

void TestP1readStore::staysWholeWhenKilled()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("meter.db");
    Bridge bridge;
    QVERIFY(bridge.port != 0);
    std::int64_t before = 0;
    for (int round = 0; round < 3; ++round) {
        Reader p1read(bridge, {"--store", path});
        QTRY_VERIFY_WITH_TIMEOUT(scalar(path, "SELECT count(*) FROM telegrams") > before, 20000);
        QTest::qWait(300 * round);  // killed at another moment of its second each time
        p1read.process.kill();
        QVERIFY(p1read.process.waitForFinished(5000));
        QString error;
        auto link = opensqlitelink(path, error);
        QVERIFY2(link, qPrintable(error));
        std::vector<SqlRow> rows;
        QVERIFY(link->exec("PRAGMA integrity_check", {}, &rows, error));
        QCOMPARE(sqltext(rows[0][0]), std::string("ok"));
        const std::int64_t now = scalar(*link, "SELECT count(*) FROM telegrams");
        QVERIFY(now > before);
        before = now;
        // Every telegram kept is counted in its quarter hour, and a restart
        // goes on in the same series.
        QCOMPARE(scalar(*link, "SELECT sum(telegrams) FROM quarterhours"), now);
        QCOMPARE(scalar(*link, "SELECT count(*) FROM series"), std::int64_t(1));
    }
}

void TestP1readStore::refusesWhatCannotBeUsed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("without --follow") << QStringList{"--connect", "127.0.0.1", "--store", "x.db"}
                                      << "p1read: option '--store' needs '--report' or '--follow'";
    QTest::newRow("keep-days alone") << QStringList{"--connect", "127.0.0.1", "--follow", "--keep-days", "3"}
                                     << "p1read: option '--keep-days' needs '--store'";
    QTest::newRow("keep-days 0") << QStringList{"--connect", "127.0.0.1", "--follow", "--store", "x.db", "--keep-days", "0"}
                                 << "p1read: option '--keep-days' needs a whole number of days, 1 or more, not '0'";
    QTest::newRow("queue alone") << QStringList{"--connect", "127.0.0.1", "--follow", "--store-queue-mb", "8"}
                                 << "p1read: option '--store-queue-mb' needs '--store'";
    QTest::newRow("queue 0") << QStringList{"--connect", "127.0.0.1", "--follow", "--store", "x.db", "--store-queue-mb", "0"}
                             << "p1read: option '--store-queue-mb' needs a whole number of MiB, 1 or more, not '0'";
    QTest::newRow("a password in the URL")
        << QStringList{"--connect", "127.0.0.1", "--follow", "--store", "postgresql://kestrum:secret@127.0.0.1:1/history"}
        << "p1read: cannot open history store kestrum@127.0.0.1:1/history: the URL holds a password; put it in a "
           "password file instead (passfile=PATH in the URL, PGPASSFILE or ~/.pgpass)";
    QTest::newRow("no such folder") << QStringList{"--connect", "127.0.0.1", "--follow", "--store", "/nonexistent/x/h.db"}
                                    << "p1read: cannot open history store /nonexistent/x/h.db: unable to open database file";
}

void TestP1readStore::refusesWhatCannotBeUsed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ProgramRun run = runprogram(P1READ_PATH, arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    QVERIFY2(QString::fromUtf8(run.err).startsWith(message), run.err.constData());
    QVERIFY(!run.err.contains("secret"));
}

void TestP1readStore::twoMetersIntoOneServer()
{
    PostgresServer server;
    QString error;
    QVERIFY2(server.start(error), qPrintable(error));
    Bridge dutch(QStringLiteral("dsmr50"));
    Bridge older(QStringLiteral("dsmr42"));
    QVERIFY(dutch.port != 0 && older.port != 0);
    {
        // Both start together: the tables are made once.
        Reader first(dutch, {"--store", server.url()});
        Reader second(older, {"--store", server.url()});
        auto link = opensqllink(server.url(), error);
        QVERIFY2(link, qPrintable(error));
        QVERIFY(!link->where().contains("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(scalar(*link, "SELECT count(DISTINCT s.meter_id) FROM telegrams t "
                                               "JOIN series s ON s.id = t.series_id") == 2,
                                 30000);
        QCOMPARE(first.stop(), 0);
        QCOMPARE(second.stop(), 0);
        QCOMPARE(scalar(*link, "SELECT count(*) FROM meters"), std::int64_t(2));
        QCOMPARE(scalar(*link, "SELECT count(*) FROM series WHERE reason = 'first'"), std::int64_t(2));
        QCOMPARE(scalar(*link, "SELECT sum(telegrams) FROM quarterhours"),
                 scalar(*link, "SELECT count(*) FROM telegrams"));
        QCOMPARE(scalar(*link, "SELECT count(*) FROM meters WHERE name = 'E0051002347821904'"), std::int64_t(1));
    }
}

QTEST_GUILESS_MAIN(TestP1readStore)
#include "test_p1readstore.moc"
