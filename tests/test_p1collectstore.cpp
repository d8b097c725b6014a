// p1collect's [store]: read from its configuration file, and the history of
// every meter of the process kept in one SQLite file, each under its
// section's name, its day rows in its own zone; its reports at /api/report,
// each meter's priced with the tariff its section names.

#include "fakebridge.h"
#include "historytelegram.h"
#include "mosquittobroker.h"
#include "testsupport.h"

#include "history/sqlitelink.h"
#include "tools/p1collect/collectconfig.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

// Tests the [store] section at two levels. readsTheSection hands small files to
// readcollectorconfig inside the test process, while the other two tests start the real p1collect
// against a Mosquitto broker. keepsEveryMeter feeds it telegrams over FakeBridge and queries the
// database once the program has ended. reportsWithEachMetersTariff works the other way round:
// p1read fills the database first, and its own report is then the answer p1collect's HTTP reply
// has to match. The configuration files of the tests go through write() into one temporary
// directory, each under its own name.
class TestP1collectStore : public QObject {
    Q_OBJECT

private slots:
    void readsTheSection_data();
    void readsTheSection();
    void keepsEveryMeter();
    void reportsWithEachMetersTariff_data();
    void reportsWithEachMetersTariff();

private:
    QString write(const QString &name, const QByteArray &text);
    QTemporaryDir directory;
};

// A failed write only warns and still returns the path, so the trouble shows where the file is
// read. The QFile closes as it leaves scope, so the text is out of its buffer before the caller
// hands the path on.
QString TestP1collectStore::write(const QString &name, const QByteArray &text)
{
    QFile file(directory.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qWarning("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// A row with an empty problem states the values the section must yield. In a row with a problem
// the path and the two numbers are mere fillers, since readsTheSection then looks at the message
// alone.
void TestP1collectStore::readsTheSection_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("keepdays");
    QTest::addColumn<int>("queuemb");
    QTest::addColumn<QString>("problem");  // after "FILE:"
    // Without a [store] section the path stays empty and the numbers keep their defaults, 10 days
    // and 64 MiB. The rows below that leave a key out expect the same defaults.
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
    // Gives the section a broker and a meter, so that a problem found can only come from [store].
    // Adding or removing a line here shifts the numbers expected in the data rows.
    const QString file = write("store.ini", "[mqtt]\nbroker = h:1\n[meter/a]\nconnect = h:1\n" + store);
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(file, config);
    if (problem.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(config.store.path, path);
        QCOMPARE(config.store.keepdays, keepdays);
        QCOMPARE(config.store.queuemb, queuemb);
    } else {
        // One mistake must give one message, with no further ones following from it. Only the
        // start of the message is compared, so what comes after the expected text is free.
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].startsWith(file + ':' + problem), qPrintable(problems[0]));
    }
}

// Follows two meters from the bridge to the database: the name comes from the section, the
// identity from the telegrams, and the day boundaries from the zone. The counts are read after
// p1collect has exited, except for the poll that waits for both meters.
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
    // Only flat-2 names a zone. flat-1 leaves it out and must be stored with Europe/Amsterdam,
    // which the zone checks further down rely on.
    const QString config = write("collect.ini", QStringLiteral("[mqtt]\nbroker = %1\n[meter/flat-1]\nconnect = 127.0.0.1:%2\n"
                                                               "[meter/flat-2]\nconnect = 127.0.0.1:%3\nzone = Europe/Vilnius\n[store]\npath = %4\n")
                                                    .arg(broker.address()).arg(one.port()).arg(two.port()).arg(database)
                                                    .toUtf8());
    QProcess program;
    startprogram(program, QStringLiteral(P1COLLECT_PATH), {"--config", config});
    QVERIFY(program.waitForStarted(5000));
    // Opens a fresh link for each question and gives -1 if the file is not there yet, cannot be
    // opened, the query fails or no row comes back. As no expected count is negative, the poll
    // simply tries again. The check for the file comes first because opening a missing SQLite
    // database can create it, and that is p1collect's part here.
    const auto count = [&database](const std::string &sql) -> std::int64_t {
        QString error;
        std::vector<SqlRow> rows;
        auto link = QFile::exists(database) ? opensqlitelink(database, error) : nullptr;
        return link && link->exec(sql, {}, &rows, error) && !rows.empty() ? sqlint(rows[0][0]) : -1;
    };
    // Two distinct series mean that at least one telegram of each meter has been stored; stopping
    // earlier could leave one of them without rows.
    QTRY_VERIFY_WITH_TIMEOUT(count("SELECT count(DISTINCT series_id) FROM telegrams") == 2, 15000);
    program.terminate();
    // Waiting for the exit lets p1collect finish its writing, so the queries below see a database
    // that no longer changes. The exit code 0 shows that it ended by itself on the signal and did
    // not die of it.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-1' AND identity = 'E0001'"), std::int64_t(1));
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-2' AND identity = 'E0002'"), std::int64_t(1));
    // Each stored telegram must be counted in one quarter hour: the sum over the quarter rows
    // equals the number of telegram rows of both meters.
    QCOMPARE(count("SELECT sum(telegrams) FROM quarterhours"), count("SELECT count(*) FROM telegrams"));
    // Each meter's day rows begin at its own local midnight of 14 December.
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-1' AND zone = 'Europe/Amsterdam'"), std::int64_t(1));
    QCOMPARE(count("SELECT count(*) FROM meters WHERE name = 'flat-2' AND zone = 'Europe/Vilnius'"), std::int64_t(1));
    // The earliest day row over all series of the meter, as seconds since the epoch in UTC.
    const auto daystart = [&count](const char *meter) {
        return count(std::string("SELECT min(d.start) FROM days d JOIN series s ON s.id = d.series_id JOIN meters m "
                                 "ON m.id = s.meter_id WHERE m.name = '") + meter + "'");
    };
    // Midnight of 14 December is 23:00 UTC on the 13th in Amsterdam (UTC+1) and 22:00 UTC in
    // Vilnius (UTC+2). Days cut in one common zone would fail one of the two lines.
    QCOMPARE(daystart("flat-1"), QDateTime(QDate(2026, 12, 13), QTime(23, 0), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(daystart("flat-2"), QDateTime(QDate(2026, 12, 13), QTime(22, 0), Qt::UTC).toSecsSinceEpoch());
}

namespace {

// Three hours of telegrams of meter identity, one each five minutes from
// 08:00 on 14 December 2026, drawing 50 Wh a step but 1.5 kWh in the step
// after 09:20: a peak that a window of 15 minutes sees far higher than one of
// 60 minutes does.
QByteArray morning(const QString &identity)
{
    HistoryTelegram telegram;
    telegram.identity = identity;
    QByteArray capture;
    // Steps 0 to 36 give 37 telegrams, the last one 36 * 5 = 180 minutes after the first, at
    // 11:00. The text is taken before time and register move on, so the first telegram carries the
    // starting values.
    for (int step = 0; step <= 36; ++step) {
        capture += telegram.text();
        telegram.time = telegram.time.addSecs(300);
        // Step 16 is the telegram of 09:20, so the 1.5 kWh show in the one of 09:25. The quarter
        // from 09:15 then draws 0.05 + 1.5 + 0.05 = 1.6 kWh, or 6.4 kW; the hour from 09:00 draws
        // 11 * 0.05 + 1.5 = 2.05 kWh, or 2.05 kW.
        telegram.import2 += step == 16 ? 1.5 : 0.05;
    }
    return capture;
}

} // namespace

// Pairs a query of /api/report with the p1read arguments that ask for the same thing. The refused
// rows have priced false as well, because their answer must not change with the tariff either.
void TestP1collectStore::reportsWithEachMetersTariff_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("p1read");  // the same question of p1read --report; none: refused
    QTest::addColumn<bool>("priced");         // by house's tariff
    const QStringList december{"--from", "2026-12-01", "--to", "2026-12-31"};
    QTest::newRow("house's days") << QByteArray("meter=house&period=day&from=2026-12-01&to=2026-12-31")
                                  << (QStringList{"day", "--meter", "house"} + december) << true;
    // The two programs take a month's range differently here: the query names months, p1read the
    // first and last day. Both cover December.
    QTest::newRow("house's months") << QByteArray("meter=house&period=month&from=2026-12&to=2026-12")
                                    << (QStringList{"month", "--meter", "house"} + december) << true;
    QTest::newRow("house's capacity") << QByteArray("meter=house&period=capacity&from=2026-12&to=2026-12")
                                      << QStringList{"capacity", "--meter", "house", "--from", "2026-12", "--to", "2026-12"}
                                      << true;
    QTest::newRow("shed's days") << QByteArray("meter=shed&period=day&from=2026-12-01&to=2026-12-31")
                                 << (QStringList{"day", "--meter", "shed"} + december) << false;
    QTest::newRow("shed's capacity, by the default rule")
        << QByteArray("meter=shed&period=capacity&from=2026-12&to=2026-12")
        << QStringList{"capacity", "--meter", "shed", "--from", "2026-12", "--to", "2026-12"} << false;
    // Quarter hours carry no prices, so this question about both meters is answered although their
    // tariffs differ; the two rows below are refused.
    QTest::newRow("every meter's quarter hours") << QByteArray("period=quarters&from=2026-12-14")
                                                 << QStringList{"quarters", "--from", "2026-12-14"} << false;
    QTest::newRow("every meter's days, of two tariffs")
        << QByteArray("period=day&from=2026-12-01&to=2026-12-31") << QStringList() << false;
    QTest::newRow("every meter's capacity, of two tariffs")
        << QByteArray("period=capacity&from=2026-12&to=2026-12") << QStringList() << false;
}

// p1collect's /api/report answers a meter's question as p1read --report
// answers it with the tariff of the meter's section (none without one), its
// capacity by that tariff's rule, and after the tariff file changed and
// SIGHUP by the new one. Of every meter it prices nothing it cannot: meters
// of different tariffs are refused with what to ask instead.
void TestP1collectStore::reportsWithEachMetersTariff()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, p1read);
    QFETCH(bool, priced);
    // A new folder for each row, so that the tariff rewritten at the end of one row does not reach
    // the next.
    QTemporaryDir folder;
    const QString database = folder.filePath("report.db");
    const QString tariff = folder.filePath("house.tariff");
    // Replaces the whole file under the same path, the one p1collect's configuration names. The
    // file closes when the lambda returns, before either program reads it.
    const auto writetariff = [&tariff](const QByteArray &text) {
        QFile file(tariff);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size());
    };
    // The window of 60 minutes is what tells house's capacity from the unpriced one: over an hour
    // the morning's peak is about 2 kW, over a quarter 6.4 kW.
    writetariff("[import]\nprice = 0.30\n[capacity]\nprice = 60\nwindow = 60\n");
    // Both meters get the same morning, so their reports differ by name and tariff alone. It is
    // stored before p1collect starts, each meter under the name its section will have.
    for (const auto &[meter, identity] : {std::pair{"house", "E0001"}, std::pair{"shed", "E0002"}}) {
        const QString capture = folder.filePath(QLatin1String(meter) + ".txt");
        QFile file(capture);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(morning(QLatin1String(identity))) > 0);
        file.close();
        const ProgramRun stored = runprogram(QStringLiteral(P1READ_PATH), {"--store", database, "--meter", meter, capture});
        QVERIFY2(stored.status == 0, stored.err.constData());
    }
    // Runs p1read anew at each call, so it prices with the tariff file as it stands at that
    // moment; after the rewrite the same call yields the new prices. A failed run only warns, and
    // the comparison with its output then fails.
    const auto expected = [&](bool withtariff) {
        QStringList arguments = QStringList{"--report"} + p1read + QStringList{"--store", database, "--json"};
        if (withtariff)
            arguments << "--tariff" << tariff;
        const ProgramRun run = runprogram(QStringLiteral(P1READ_PATH), arguments);
        if (run.status != 0)
            qWarning("p1read: %s", run.err.constData());
        return run.out;
    };

    MosquittoBroker broker(QStringLiteral(MOSQUITTO_PATH));
    QVERIFY(broker.start());
    // The answers of p1collect and p1read are compared byte for byte, so no new telegram may reach
    // the store between them. That is why the meters are given these ports and not a FakeBridge.
    RefusingPort house;
    RefusingPort shed;
    // Only house names a tariff. The five values go into one arg() call, which fills all places in
    // a single pass, so a percent sign in a path is not taken for a place.
    const QString config = write("report.ini", QStringLiteral("[mqtt]\nbroker = %1\n[http]\nlisten = 0\n"
                                                              "[meter/house]\nconnect = 127.0.0.1:%2\ntariff = %3\n"
                                                              "[meter/shed]\nconnect = 127.0.0.1:%4\n[store]\npath = %5\n")
                                                   .arg(broker.address(), house.text(), tariff, shed.text(), database)
                                                   .toUtf8());
    QProcess program;
    startprogram(program, QStringLiteral(P1COLLECT_PATH), {"--config", config});
    QByteArray err;
    const QRegularExpression serving(QStringLiteral("serving (http://[0-9.:]+)/"));
    // The macro evaluates its expression again and again, and each read takes out what has arrived
    // since the last. Adding it to err keeps a line whole that comes in two pieces.
    QTRY_VERIFY2_WITH_TIMEOUT(serving.match(QString::fromUtf8(err += program.readAllStandardError())).hasMatch(),
                              err.constData(), 10000);
    const QString url = serving.match(QString::fromUtf8(err)).captured(1) + QStringLiteral("/api/report?")
                        + QString::fromLatin1(query);

    int status = 0;
    const QByteArray before = fetch(url, &status);
    // A refusal must say which tariff each meter has and that naming one meter helps.
    if (p1read.isEmpty()) {
        QCOMPARE(status, 400);
        QVERIFY2(before.contains("'house' has " + tariff.toUtf8()) && before.contains("'shed' none")
                     && before.contains("meter=NAME"),
                 before.constData());
    } else {
        QCOMPARE(status, 200);
        QCOMPARE(before, expected(priced));
        // An unpriced report must have no cost fields at all, not empty ones.
        QCOMPARE(before.contains("cost"), priced);
        if (priced)
            QVERIFY(before != expected(false));  // the tariff's prices and rule made a difference
    }

    // Both prices change and the window stays, so every priced report comes out different. The
    // file is rewritten before the signal, since SIGHUP is what makes p1collect read it again.
    writetariff("[import]\nprice = 0.45\n[capacity]\nprice = 90\nwindow = 60\n");
    ::kill(pid_t(program.processId()), SIGHUP);
    // The signal is handled in the other process, at a time of its own; asking before this line
    // appears could still get the old prices.
    QTRY_VERIFY2_WITH_TIMEOUT((err += program.readAllStandardError()).contains("p1collect: reading 2 meters"),
                              err.constData(), 10000);
    int statusafter = 0;
    const QByteArray after = fetch(url, &statusafter);
    QCOMPARE(statusafter, status);
    if (!p1read.isEmpty())
        QCOMPARE(after, expected(priced));
    // Priced answers must have changed with the tariff. Unpriced ones and refusals must be the
    // same bytes as before, which shows that house's tariff does not leak into them.
    QCOMPARE(after != before, priced);
    stopprocess(program);
}

QTEST_GUILESS_MAIN(TestP1collectStore)
#include "test_p1collectstore.moc"
