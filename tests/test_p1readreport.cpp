// p1read --report against a real SQLite store in a temporary directory:
// the three output forms, the chart, the quarter hours of a day (of 23, 24
// and 25 hours), and the exit statuses of bad usage, a missing store, an
// unknown meter and a range without readings; a Lithuanian meter's
// captures stored in its zone and reported in it.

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

class TestP1readReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void forms_data();
    void forms();
    void chart();
    void quarters_data();
    void quarters();
    void usage_data();
    void usage();
    void failures_data();
    void failures();
    void countsInTheStoresZone_data();
    void countsInTheStoresZone();
    void storesACaptureOnce_data();
    void storesACaptureOnce();

private:
    // Holds the store and the charts; QTemporaryDir removes it with its contents when the test
    // object goes.
    QTemporaryDir m_dir;
    // Path of the filled store, empty until initTestCase() has run. The _data slots may use it,
    // since QtTest calls them after that.
    QString m_store;
};

namespace {

ProgramRun p1read(const QStringList &arguments)
{
    return runprogram(QStringLiteral(P1READ_PATH), arguments);
}

// Seconds since 1970 for an ISO time. The text needs its final Z: without it Qt would read the
// time as local and the result would depend on the machine's time zone. "1970-01-01T00:01:00Z"
// gives 60.
std::int64_t utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

// Hours of a day, each first and last.
using Hours = QList<QPair<int, int>>;

// The first telegram of sample_lithuania.txt at stamp (its time as the
// meter writes it), its import registers more kWh up, with its checksum.
QByteArray lithuaniantelegram(const char *stamp, double more)
{
    QFile sample(QStringLiteral(KESTRUM_TEST_DATA "/sample_lithuania.txt"));
    if (!sample.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = sample.readAll();
    QByteArray telegram = text.left(text.indexOf('!') + 1);
    const auto kwh = [more](double value) {
        return QByteArray::number(value + more, 'f', 3).rightJustified(12, '0');
    };
    telegram.replace("240315102030W", stamp);
    telegram.replace("1-0:1.8.0(00012001.500", "1-0:1.8.0(" + kwh(12001.5));
    telegram.replace("1-0:1.8.1(00005000.100", "1-0:1.8.1(" + kwh(5000.1));
    return telegram + QByteArray::number(referencecrc16(telegram), 16).toUpper().rightJustified(4, '0') + "\r\n";
}

// Writes capture to path; false when it cannot.
bool writecapture(const QString &path, const QByteArray &capture)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(capture) == capture.size();
}

} // namespace

void TestP1readReport::initTestCase()
{
    m_store = m_dir.filePath("history.db");
    QString error;
    auto link = opensqlitelink(m_store, error);
    QVERIFY2(link && preparehistoryschema(*link, error), qPrintable(error));
    QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen) VALUES (1, 'flat-12', 0, 0)", {},
                       nullptr, error));
    QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first')", {}, nullptr,
                       error));
    // Two quarter hours on Sunday 2026-03-29 (the day of 23 hours), one on Monday.
    const std::pair<const char *, double> quarters[] = {
        {"2026-03-29T06:00:00Z", 0.25}, {"2026-03-29T17:30:00Z", 0.5}, {"2026-03-30T05:00:00Z", 0.125}};
    for (const auto &[start, used] : quarters)
        QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_t1, used_import_total, "
                            "used_export_total, used_gas, demand, telegrams) VALUES (1, $1, $2, $2, 0.1, 0.02, $3, 90)",
                            {utc(start), used, used * 4}, nullptr, error),
                 qPrintable(error));
    // The night of 2026-10-25 has two quarter hours at 02:45, one before and
    // one after the clocks go back; in the second the meter was replaced
    // (series 2), whose use adds to the old one's.
    QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (2, 1, 0, 'replaced')", {}, nullptr,
                       error));
    const std::tuple<int, const char *, double> night[] = {
        {1, "2026-10-25T00:45:00Z", 0.3}, {1, "2026-10-25T01:45:00Z", 0.5}, {2, "2026-10-25T01:45:00Z", 0.1}};
    for (const auto &[series, start, used] : night)
        QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_total, used_export_total, demand, "
                            "telegrams) VALUES ($1, $2, $3, 0, $4, 90)",
                            {series, utc(start), used, used * 4}, nullptr, error),
                 qPrintable(error));
    QVERIFY2(rebuildalldays(*link, error), qPrintable(error));  // what the writer keeps
}

void TestP1readReport::forms_data()
{
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QStringList>("lines");
    // Sunday imports 0.25 + 0.5 = 0.750 and peaks at 2.000 kW in the quarter that starts at 17:30
    // UTC, printed as 19:30+02:00. The expected times hold where p1read's local time is two hours
    // ahead of UTC on these days. Tariffs 2 to 4, and export by tariff, were never stored and stay
    // empty instead of becoming 0.
    QTest::newRow("csv") << QStringList{"--csv"}
                         << QStringList{"meter,period,from,to,quarters,import_t1,import_t2,import_t3,import_t4,"
                                        "import_total,export_t1,export_t2,export_t3,export_t4,export_total,gas,"
                                        "peak_demand,peak_start",
                                        "flat-12,2026-03-29,2026-03-29,2026-03-29,2,0.750,,,,0.750,,,,,0.200,0.040,"
                                        "2.000,2026-03-29T19:30:00+02:00",
                                        "flat-12,2026-03-30,2026-03-30,2026-03-30,1,0.125,,,,0.125,,,,,0.100,0.020,"
                                        "0.500,2026-03-30T07:00:00+02:00"};
    // The same figures as in the CSV row, but the table drops the tariff columns that have no
    // value in any line and gives the peak's time without its offset.
    QTest::newRow("table") << QStringList()
                           << QStringList{"Energy in kWh (in: imported, out: exported, T1..T4: tariffs), gas in m3, "
                                          "peak: highest quarter-hour demand in kW; local time",
                                          "period      in T1  in total  out total  gas m3  peak kW  peak at",
                                          "2026-03-29  0.750     0.750      0.200   0.040    2.000  2026-03-29 19:30",
                                          "2026-03-30  0.125     0.125      0.100   0.020    0.500  2026-03-30 07:00"};
}

void TestP1readReport::forms()
{
    QFETCH(QStringList, form);
    QFETCH(QStringList, lines);
    const ProgramRun run = p1read(QStringList{"--report", "day", "--store", m_store, "--from", "2026-03-29", "--to",
                                              "2026-03-30"} + form);
    QCOMPARE(run.status, 0);
    QCOMPARE(QString::fromUtf8(run.out), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    // Runs again for each row, whatever its form. It writes --store=path where the call above uses
    // two arguments, so both spellings are covered.
    const ProgramRun json = p1read({"--report", "week", "--store=" + m_store, "--meter", "flat-12", "--from",
                                    "2026-03-23", "--to", "2026-04-05", "--json"});
    QCOMPARE(json.status, 0);
    // Without trimmed() the last line end would yield a third, empty piece.
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(objects[0]).object();
    QCOMPARE(first.value(QLatin1String("period")).toString(), QStringLiteral("2026-W13"));
    QCOMPARE(first.value(QLatin1String("import_total")).toDouble(), 0.75);
    QCOMPARE(QJsonDocument::fromJson(objects[1]).object().value(QLatin1String("quarters")).toInt(), 1);
}

void TestP1readReport::chart()
{
    const QString svg = m_dir.filePath("march.svg");
    const ProgramRun run = p1read({"--report", "month", "--store", m_store, "--from", "2026-01-01", "--to",
                                   "2026-12-31", "--svg", svg, "--csv"});
    QCOMPARE(run.status, 0);
    // One heading and twelve months: months without readings still get a line, although just March
    // has any. It also shows that --svg does not replace the printed report.
    QCOMPARE(run.out.count('\n'), 13);
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    QVERIFY(document.contains("<svg"));
    QVERIFY(document.contains("Energy and gas per month, 2026-01-01 to 2026-12-31"));
    // With the angle brackets the search finds a label that is exactly 2026-03, not a longer date
    // that contains it.
    QVERIFY(document.contains(">2026-03<"));
}

void TestP1readReport::quarters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("lines");      // of quarter hours
    QTest::addColumn<QStringList>("expected");  // lines among them, each as it is
    QTest::newRow("day of 23 hours")
        << QStringList{"--from", "2026-03-29", "--json"} << 92
        << QStringList{"{\"meter\":\"flat-12\",\"start\":\"2026-03-29T00:00:00+01:00\",\"import_total\":null,"
                       "\"export_total\":null,\"demand\":null}",
                       "{\"meter\":\"flat-12\",\"start\":\"2026-03-29T01:45:00+01:00\",\"import_total\":null,"
                       "\"export_total\":null,\"demand\":null}",
                       "{\"meter\":\"flat-12\",\"start\":\"2026-03-29T03:00:00+02:00\",\"import_total\":null,"
                       "\"export_total\":null,\"demand\":null}",
                       "{\"meter\":\"flat-12\",\"start\":\"2026-03-29T08:00:00+02:00\",\"import_total\":0.250,"
                       "\"export_total\":0.100,\"demand\":1.000}"};
    QTest::newRow("day of 25 hours, a meter replaced")
        << QStringList{"--from", "2026-10-25", "--to", "2026-10-25", "--meter", "flat-12", "--csv"} << 100
        << QStringList{"flat-12,2026-10-25T02:45:00+02:00,0.300,0.000,1.200",
                       "flat-12,2026-10-25T02:45:00+01:00,0.600,0.000,2.400",
                       "flat-12,2026-10-25T23:45:00+01:00,,,"};
    QTest::newRow("two days") << QStringList{"--from", "2026-03-29", "--to", "2026-03-30", "--csv"} << 92 + 96
                              << QStringList{"meter,start,import_total,export_total,demand",
                                             "flat-12,2026-03-30T00:00:00+02:00,,,",
                                             "flat-12,2026-03-30T07:00:00+02:00,0.125,0.100,0.500"};
    QTest::newRow("table") << QStringList{"--from", "2026-03-30"} << 96
                           << QStringList{"start                    in kWh  out kWh  demand kW",
                                          "2026-03-30 07:00 +02:00   0.125    0.100      0.500",
                                          "2026-03-30 07:15 +02:00       -        -          -"};
}

// Every quarter hour of the local days asked for, in the meter's zone, a
// quarter hour the store lacks with its quantities absent.
void TestP1readReport::quarters()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, lines);
    QFETCH(QStringList, expected);
    const ProgramRun run = p1read(QStringList{"--report", "quarters", "--store", m_store} + arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    const QStringList out = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int heading = arguments.contains(QLatin1String("--json")) ? 0 : arguments.contains(QLatin1String("--csv")) ? 1 : 2;
    QCOMPARE(out.size() - heading, lines);
    for (const QString &line : expected)
        QVERIFY2(out.contains(line), qPrintable(line));
}

void TestP1readReport::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString store = QStringLiteral("history.db");
    QTest::newRow("unknown period") << QStringList{"--report", "hour", "--store", store}
                                    << "option '--report' needs day, week, month, year, quarters, capacity or peaks, not 'hour'";
    QTest::newRow("no store") << QStringList{"--report", "day"} << "option '--report' needs '--store'";
    QTest::newRow("store alone") << QStringList{"--store", store} << "option '--store' needs '--report'";
    QTest::newRow("meter alone") << QStringList{"--meter", "flat-12"} << "option '--meter' needs '--report'";
    QTest::newRow("svg alone") << QStringList{"--svg", "chart.svg"} << "option '--svg' needs '--report'";
    QTest::newRow("impossible date") << QStringList{"--report", "day", "--store", store, "--from", "2026-02-30"}
                                     << "option '--from' needs a date as YYYY-MM-DD, not '2026-02-30'";
    QTest::newRow("date with time") << QStringList{"--report", "day", "--store", store, "--to", "2026-02-03T10:00"}
                                    << "option '--to' needs a date as YYYY-MM-DD";
    QTest::newRow("backwards") << QStringList{"--report", "day", "--store", store, "--from", "2026-03-02", "--to",
                                              "2026-03-01"}
                               << "option '--to' (2026-03-01) comes before '--from' (2026-03-02)";
    QTest::newRow("csv and json") << QStringList{"--report", "day", "--store", store, "--csv", "--json"}
                                  << "options '--csv' and '--json' cannot go together";
    QTest::newRow("with connect") << QStringList{"--report", "day", "--store", store, "--connect", "meter.local"}
                                  << "option '--report' cannot go with '--connect'";
    QTest::newRow("with all") << QStringList{"--report", "day", "--store", store, "--all"}
                              << "option '--report' cannot go with '--all'";
    QTest::newRow("with follow") << QStringList{"--report", "day", "--store", store, "--follow"}
                                 << "option '--report' cannot go with '--follow'";
    QTest::newRow("with a file") << QStringList{"--report", "day", "--store", store, "capture.txt"}
                                 << "option '--report' cannot go with a file ('capture.txt')";
    QTest::newRow("empty store") << QStringList{"--report", "day", "--store="}
                                 << "option '--store' needs a value that is not empty";
}

void TestP1readReport::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ProgramRun run = p1read(arguments);
    QCOMPARE(run.status, 2);
    // A missing store also ends with status 2, so the status alone would not show that the
    // arguments were refused. The text may be just a part of the message, as in the row "date with
    // time".
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestP1readReport::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString missing = m_dir.filePath("missing.db");
    QTest::newRow("missing store") << QStringList{"--report", "day", "--store", missing} << 2
                                   << QStringLiteral("p1read: history store %1 does not exist").arg(missing);
    QTest::newRow("unknown meter") << QStringList{"--report", "day", "--store", m_store, "--meter", "garage"} << 2
                                   << QStringLiteral("p1read: no meter 'garage' in history store %1").arg(m_store);
    QTest::newRow("no readings") << QStringList{"--report", "month", "--store", m_store, "--from", "2025-01-01",
                                                "--to", "2025-12-31"}
                                 << 1
                                 << QStringLiteral("p1read: no readings in %1 from 2025-01-01 to 2025-12-31").arg(m_store);
    QTest::newRow("quarters of too many days")
        << QStringList{"--report", "quarters", "--store", m_store, "--from", "2026-03-01", "--to", "2026-04-01"} << 2
        << QStringLiteral("p1read: a report by quarter hours covers at most 31 days, not 32 (2026-03-01 to 2026-04-01)");
    QTest::newRow("quarters without readings")
        << QStringList{"--report", "quarters", "--store", m_store, "--meter", "flat-12", "--from", "2026-03-31"} << 1
        << QStringLiteral("p1read: no readings of meter 'flat-12' in %1 from 2026-03-31 to 2026-03-31").arg(m_store);
    QTest::newRow("chart not writable") << QStringList{"--report", "day", "--store", m_store, "--from", "2026-03-29",
                                                       "--to", "2026-03-29", "--svg", m_dir.filePath("no/chart.svg")}
                                        << 2
                                        << QStringLiteral("p1read: cannot write chart %1").arg(m_dir.filePath("no/chart.svg"));
}

void TestP1readReport::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    const ProgramRun run = p1read(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // In the chart row this means that the report, which could have been printed, is held back
    // when the chart fails.
    QVERIFY(run.out.isEmpty());
    // SQLite by default creates a database file that is not there when opening it. Asking for a
    // report must not leave such an empty store behind.
    QVERIFY(!QFile::exists(m_dir.filePath("missing.db")));
}

void TestP1readReport::countsInTheStoresZone_data()
{
    QTest::addColumn<QStringList>("zone");
    QTest::addColumn<int>("status");
    QTest::newRow("the store's zone, untold") << QStringList() << 0;
    QTest::newRow("the store's zone, told") << QStringList{"--meter-zone", "Europe/Vilnius"} << 0;
    QTest::newRow("another zone") << QStringList{"--meter-zone", "Europe/Amsterdam"} << 2;
}

void TestP1readReport::countsInTheStoresZone()
{
    // Two telegrams of a Lithuanian meter, at 23:50 and 00:10 its time
    // (21:50 and 22:10 UTC: both on the 15th in Amsterdam), stored in its
    // zone: the kWh between them falls on the 16th.
    QFETCH(QStringList, zone);
    QFETCH(int, status);
    const QByteArray capture = lithuaniantelegram("240315235000W", 0) + lithuaniantelegram("240316001000W", 1);
    QVERIFY(capture.contains("1-0:1.8.0(00012002.500") && capture.contains("1-0:1.8.1(00005001.100"));
    const QString path = m_dir.filePath(QStringLiteral("lithuania-%1.txt").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writecapture(path, capture));
    const QString store = path + QStringLiteral(".db");
    const ProgramRun stored = p1read({"--store", store, "--meter-zone", "Europe/Vilnius", path});
    QVERIFY2(stored.status == 0, stored.err.constData());

    const ProgramRun run = p1read(QStringList{"--report", "day", "--store", store, "--from", "2024-03-15", "--to",
                                              "2024-03-16", "--json"} + zone);
    QCOMPARE(run.status, status);
    if (status != 0) {
        QVERIFY2(run.err.contains("the days of meter 'KSTLT00000000777' in history store " + store.toUtf8()
                                  + " are counted in Europe/Vilnius, not Europe/Amsterdam: leave out --meter-zone"),
                 run.err.constData());
        QVERIFY(run.out.isEmpty());
        return;
    }
    const QList<QByteArray> objects = run.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(objects[0]).object();
    const QJsonObject second = QJsonDocument::fromJson(objects[1]).object();
    QCOMPARE(first.value(QLatin1String("period")).toString(), QStringLiteral("2024-03-15"));
    QCOMPARE(first.value(QLatin1String("quarters")).toInt(), 1);
    QCOMPARE(first.value(QLatin1String("import_t1")).toDouble(), 0.0);
    QCOMPARE(second.value(QLatin1String("quarters")).toInt(), 1);
    QCOMPARE(second.value(QLatin1String("import_t1")).toDouble(), 1.0);
    QCOMPARE(second.value(QLatin1String("import_total")).toDouble(), 1.0);
    QCOMPARE(second.value(QLatin1String("peak_start")).toString(), QStringLiteral("2024-03-16T00:00:00+02:00"));
}

void TestP1readReport::storesACaptureOnce_data()
{
    // A day of a meter, a telegram every hour, each a kWh more than the
    // one before and the evening's six kWh more: captures of its hours
    // stored one after the other, each by a p1read of its own, and the
    // whole day stored once. leftout: of each capture, how many were
    // stored before.
    QTest::addColumn<Hours>("captures");
    QTest::addColumn<QList<int>>("leftout");
    QTest::newRow("the same capture twice") << Hours{{0, 23}, {0, 23}} << QList<int>{0, 24};
    QTest::newRow("yesterday's inside today's") << Hours{{0, 11}, {0, 23}} << QList<int>{0, 12};
    QTest::newRow("two overlapping, then the first again")
        << Hours{{0, 15}, {8, 23}, {0, 15}} << QList<int>{0, 8, 16};
}

void TestP1readReport::storesACaptureOnce()
{
    QFETCH(Hours, captures);
    QFETCH(QList<int>, leftout);
    const auto capture = [](int first, int last) {
        QByteArray telegrams;
        for (int hour = first; hour <= last; ++hour)
            telegrams += lithuaniantelegram(QStringLiteral("240315%1%2W")
                                                .arg(hour, 2, 10, QLatin1Char('0'))
                                                .arg(hour % 3 == 0 ? "0000" : "0500")
                                                .toLatin1(),
                                            hour + (hour >= 18 ? 6 : 0));
        return telegrams;
    };
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.txt");
    QVERIFY(writecapture(whole, capture(0, 23)));
    const QString once = dir.filePath("once.db");
    QCOMPARE(p1read({"--store", once, "--meter-zone", "Europe/Vilnius", whole}).status, 0);

    const QString twice = dir.filePath("twice.db");
    for (int at = 0; at < captures.size(); ++at) {
        const QString path = dir.filePath(QStringLiteral("capture-%1.txt").arg(at));
        QVERIFY(writecapture(path, capture(captures[at].first, captures[at].second)));
        const ProgramRun stored = p1read({"--store", twice, "--meter-zone", "Europe/Vilnius", path});
        QVERIFY2(stored.status == 0, stored.err.constData());
        const int taken = captures[at].second - captures[at].first + 1;
        QString message = QStringLiteral("p1read: stored %1 of %2 telegrams with a time in %3")
                              .arg(taken - leftout[at])
                              .arg(taken)
                              .arg(twice);
        if (leftout[at] > 0)
            message += QStringLiteral("; %1 stored before left out").arg(leftout[at]);
        QVERIFY2(stored.err.contains((message + '\n').toUtf8()), stored.err.constData());
        QCOMPARE(stored.err.count("that was stored before"), leftout[at] > 0 ? 1 : 0);
    }

    // The report is the same as of the day stored once.
    const QStringList report{"--report", "day", "--from", "2024-03-14", "--to", "2024-03-16", "--json", "--store"};
    const ProgramRun expected = p1read(report + QStringList{once});
    const ProgramRun run = p1read(report + QStringList{twice});
    QCOMPARE(expected.status, 0);
    QCOMPARE(run.status, 0);
    QVERIFY2(expected.out.contains("\"import_total\":29"), expected.out.constData());
    QCOMPARE(run.out, expected.out);
}

QTEST_GUILESS_MAIN(TestP1readReport)
#include "test_p1readreport.moc"
