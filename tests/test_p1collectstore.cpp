// p1collect's [store]: read from its configuration file, and the history of
// every meter of the process kept in one SQLite file, each under its
// section's name, its day rows in its own zone.

#include "fakebridge.h"
#include "historytelegram.h"
#include "mosquittobroker.h"
#include "testsupport.h"

#include "history/sqlitelink.h"
#include "tools/p1collect/collectconfig.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

class TestP1collectStore : public QObject {
    Q_OBJECT

private slots:
    void readsTheSection_data();
    void readsTheSection();
    void keepsEveryMeter();

private:
    QString write(const QString &name, const QByteArray &text);
    QTemporaryDir directory;
};

QString TestP1collectStore::write(const QString &name, const QByteArray &text)
{
    QFile file(directory.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qWarning("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void TestP1collectStore::readsTheSection_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("keepdays");
    QTest::addColumn<int>("queuemb");
    QTest::addColumn<QString>("problem");  // after "FILE:"
    QTest::newRow("none") << QByteArray() << QString() << 10 << 64 << QString();
    QTest::newRow("a file") << QByteArray("[store]\npath = /var/lib/kestrum/history.db\n")
                            << "/var/lib/kestrum/history.db" << 10 << 64 << QString();
    QTest::newRow("a server, kept 30 days")
        << QByteArray("[store]\npath = postgresql://kestrum@db.example/history\nkeep-days = 30\n")
        << "postgresql://kestrum@db.example/history" << 30 << 64 << QString();
    QTest::newRow("a queue of 256 MiB") << QByteArray("[store]\npath = h.db\nqueue-mb = 256\n") << "h.db" << 10 << 256
                                        << QString();
    QTest::newRow("no path") << QByteArray("[store]\nkeep-days = 3\n") << QString() << 10 << 64
                             << "5: [store] names no store";
    QTest::newRow("keep-days 0") << QByteArray("[store]\npath = h.db\nkeep-days = 0\n") << QString() << 10 << 64
                                 << "7: keep-days: '0' is no whole number of days";
    QTest::newRow("queue-mb 0") << QByteArray("[store]\npath = h.db\nqueue-mb = 0\n") << QString() << 10 << 64
                                << "7: queue-mb: '0' is no whole number of MiB";
    QTest::newRow("unknown key") << QByteArray("[store]\npath = h.db\nfile = h.db\n") << QString() << 10 << 64
                                 << "7: file: unknown key (known: keep-days, path, queue-mb)";
}

void TestP1collectStore::readsTheSection()
{
    QFETCH(QByteArray, store);
    QFETCH(QString, path);
    QFETCH(int, keepdays);
    QFETCH(int, queuemb);
    QFETCH(QString, problem);
    const QString file = write("store.ini", "[mqtt]\nbroker = h:1\n[meter/a]\nconnect = h:1\n" + store);
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(file, config);
    if (problem.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(config.store.path, path);
        QCOMPARE(config.store.keepdays, keepdays);
        QCOMPARE(config.store.queuemb, queuemb);
    } else {
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].startsWith(file + ':' + problem), qPrintable(problems[0]));
    }
}

void TestP1collectStore::keepsEveryMeter()
{
    MosquittoBroker broker(QStringLiteral(MOSQUITTO_PATH));
    QVERIFY(broker.start());
    HistoryTelegram first;
    HistoryTelegram second;
    second.identity = QStringLiteral("E0002");
    second.zone = QTimeZone("Europe/Vilnius");  // a Lithuanian meter, its clock in its zone
    FakeBridge one(BridgeScript{BridgeStep::repeat(first.text(), 100)});
    FakeBridge two(BridgeScript{BridgeStep::repeat(second.text(), 100)});
    QVERIFY(one.islistening() && two.islistening());
    const QString database = directory.filePath("collected.db");
    const QString config = write("collect.ini", QStringLiteral("[mqtt]\nbroker = %1\n[meter/flat-1]\nconnect = 127.0.0.1:%2\n"
                                                               "[meter/flat-2]\nconnect = 127.0.0.1:%3\nzone = Europe/Vilnius\n[store]\npath = %4\n")
                                                    .arg(broker.address()).arg(one.port()).arg(two.port()).arg(database)
                                                    .toUtf8());
    QProcess program;
    startprogram(program, QStringLiteral(P1COLLECT_PATH), {"--config", config});
    QVERIFY(program.waitForStarted(5000));
    const auto count = [&database](const std::string &sql) -> std::int64_t {
        QString error;
        std::vector<SqlRow> rows;
        auto link = QFile::exists(database) ? opensqlitelink(database, error) : nullptr;
        return link && link->exec(sql, {}, &rows, error) && !rows.empty() ? sqlint(rows[0][0]) : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(count("SELECT count(DISTINCT series_id) FROM telegrams") == 2, 15000);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-1' AND identity = 'E0001'"), std::int64_t(1));
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-2' AND identity = 'E0002'"), std::int64_t(1));
    QCOMPARE(count("SELECT sum(telegrams) FROM quarterhours"), count("SELECT count(*) FROM telegrams"));
    // Each meter's day rows begin at its own local midnight of 14 December.
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-1' AND zone = 'Europe/Amsterdam'"), std::int64_t(1));
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-2' AND zone = 'Europe/Vilnius'"), std::int64_t(1));
    const auto daystart = [&count](const char *meter) {
        return count(std::string("SELECT min(d.start) FROM days d JOIN series s ON s.id = d.series_id JOIN meters m "
                                 "ON m.id = s.meter_id WHERE m.name = '") + meter + "'");
    };
    QCOMPARE(daystart("flat-1"), QDateTime(QDate(2026, 12, 13), QTime(23, 0), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(daystart("flat-2"), QDateTime(QDate(2026, 12, 13), QTime(22, 0), Qt::UTC).toSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestP1collectStore)
#include "test_p1collectstore.moc"
