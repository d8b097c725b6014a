// End to end against bridge software we did not write: Debian's ser2net
// serves the far end of a pseudo-terminal into which p1bridge --serial
// feeds a meter's telegrams at the line's speed, and p1read --follow reads
// them through ser2net, raw and in Telnet mode.

#include "referenceframe.h"
#include "suiteshares.h"
#include "testsupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

namespace {

// How long p1read follows the meter in each case: long enough for a few
// telegrams, one a second.
constexpr int followms = 4000;

// ser2net's program, where Debian puts it.
QString ser2netpath()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/sbin"}) : found;
}

// Waits until the wall clock is from ms to ms + 100 past a whole second.
void waitpastsecond(int ms)
{
    QTest::qWait(int((ms - QDateTime::currentMSecsSinceEpoch() % 1000 + 1000) % 1000));
}

// Stops process with SIGTERM, killing it when it has not ended within 10 s.
bool terminate(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
#ifdef Q_OS_UNIX
    ::kill(pid_t(process.processId()), SIGTERM);
#else
    process.terminate();
#endif
    if (process.waitForFinished(10000))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

// A program run in the background for as long as the test needs it.
struct Background {
    QProcess process;
    ~Background() { terminate(process); }
};

// What p1read --json prints for one telegram.
struct Shown {
    QString meter;
    QStringList descriptions;  // of its rows, in order
    qint64 stamp = -1;         // its Timestamp row, in seconds since the epoch
};

Shown shownof(const QByteArray &line)
{
    Shown shown;
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    shown.meter = object.value(QStringLiteral("meter")).toString();
    for (const QJsonValue &row : object.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject fields = row.toObject();
        const QString description = fields.value(QStringLiteral("description")).toString();
        shown.descriptions.append(description);
        if (description == QLatin1String("Timestamp")) {
            // The simulated meter writes Amsterdam time, whatever the host's zone.
            const QDateTime local = QDateTime::fromString(fields.value(QStringLiteral("value")).toString(),
                                                          QStringLiteral("dd-MM-yyyy HH:mm:ss"));
            shown.stamp = QDateTime(local.date(), local.time(), QTimeZone(QByteArrayLiteral("Europe/Amsterdam")))
                              .toSecsSinceEpoch();
        }
    }
    return shown;
}

}

class TestRealBridge : public QObject {
    Q_OBJECT

    // The columns of each function's table.
    static void columns();
    // The case of the current row.
    void follow();

    // ser2net's ways of serving a line, a function each, so that ctest can
    // run them side by side: each case follows the meter for seconds.
private slots:
    void raw_data();
    void raw();
    void telnet_data();
    void telnet();
    void rfc2217_data();
    void rfc2217();
};

void TestRealBridge::columns()
{
    QTest::addColumn<QString>("accepter");    // ser2net's, before the address
    QTest::addColumn<QString>("meter");       // the sample p1bridge simulates
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("startphase");      // ms past the second to start p1read at
    QTest::addColumn<int>("stopphase");       // ms past the second to stop it at
    QTest::addColumn<bool>("encrypted");      // the meter sends encrypted frames, p1read has the key
}

// p1read starts as a telegram starts, so that it connects while the
// telegram is on its way. Frames of about 1 KiB hold a few 0xFF bytes each:
// ser2net passes them on as they are in raw mode and doubled in Telnet mode.
void TestRealBridge::raw_data()
{
    columns();
    QTest::newRow("DSMR 5 at 115200") << "tcp" << "dsmr50" << 115200 << 0 << 500 << false;
    QTest::newRow("encrypted frames at 115200") << "tcp" << "dsmr50" << 115200 << 0 << 500 << true;
}

void TestRealBridge::raw()
{
    follow();
}

void TestRealBridge::telnet_data()
{
    columns();
    QTest::newRow("DSMR 5 at 115200") << "telnet,tcp" << "dsmr50" << 115200 << 0 << 500 << false;
    QTest::newRow("encrypted frames at 115200") << "telnet,tcp" << "dsmr50" << 115200 << 0 << 500 << true;
}

void TestRealBridge::telnet()
{
    follow();
}

void TestRealBridge::rfc2217_data()
{
    columns();
    QTest::newRow("DSMR 4.2 at 9600") << "telnet(rfc2217),tcp" << "dsmr42" << 9600 << 200 << 850 << false;
}

void TestRealBridge::rfc2217()
{
    follow();
}

// p1read shows every telegram the meter sends after the first whole one it
// sees, once, whole and in order: one a second, without a gap, with every
// row the sample's telegram has. It sends nothing on the raw connection,
// and in Telnet mode nothing that reaches the meter.
void TestRealBridge::follow()
{
    QFETCH(QString, accepter);
    QFETCH(QString, meter);
    QFETCH(int, baud);
    QFETCH(int, startphase);
    QFETCH(int, stopphase);
    QFETCH(bool, encrypted);
    const QString ser2net = ser2netpath();
    QVERIFY2(!ser2net.isEmpty(), "ser2net is not installed; scripts/install-deps.sh installs it");
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString link = directory.filePath(QStringLiteral("meter"));

    QStringList encryption;
    if (encrypted) {
        const QString keypath = directory.filePath(QStringLiteral("meter.key"));
        QFile keyfile(keypath);
        QVERIFY(keyfile.open(QIODevice::WriteOnly));
        keyfile.write(testencryptionkey().toHex() + "\n" + testauthenticationkey().toHex() + "\n");
        keyfile.close();
        QVERIFY(keyfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        encryption << QStringLiteral("--encrypt") << keypath;
    }
    Background writer;
    startprogram(writer.process, QStringLiteral(P1BRIDGE_PATH),
                 QStringList{"--serial", link, "--meter", meter, "--baud", QString::number(baud)} + encryption);
    QVERIFY(writer.process.waitForReadyRead(10000));
    const QByteArray ready = writer.process.readLine();
    QVERIFY2(ready.startsWith("p1bridge: writing to " + link.toUtf8()), ready.constData());

    // ser2net is told port 0, so the system gives it a free port, and the
    // test reads back which one from the system's socket tables: no port is
    // picked in advance, which could be taken by another test meanwhile.
    const QString config = directory.filePath(QStringLiteral("ser2net.yaml"));
    QFile yaml(config);
    QVERIFY(yaml.open(QIODevice::WriteOnly));
    yaml.write(QStringLiteral("connection: &meter\n"
                              "  accepter: %1,127.0.0.1,0\n"
                              "  connector: serialdev,%2,%3n81,local\n"
                              "  options:\n"
                              "    kickolduser: true\n")
                   .arg(accepter)
                   .arg(link)
                   .arg(baud)
                   .toUtf8());
    yaml.close();
    Background server;
    startprogram(server.process, ser2net,
                 {"-n", "-u", "-c", config, "-P", directory.filePath(QStringLiteral("ser2net.pid"))});
    const quint16 port = waitforlisteningport(server.process, 10000);
    QVERIFY2(port != 0, server.process.readAllStandardError().constData());

    const QString sample = QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/telegram_%1.txt").arg(meter);
    const ProgramRun fromfile = runprogram(QStringLiteral(P1READ_PATH), {"--json", sample});
    QCOMPARE(fromfile.status, 0);
    const Shown expected = shownof(fromfile.out);
    QVERIFY(!expected.descriptions.isEmpty());

    waitpastsecond(startphase);
    const qint64 connected = QDateTime::currentSecsSinceEpoch();
    Background reader;
    const QStringList keyoption = encrypted ? QStringList{"--key-file", encryption.at(1)} : QStringList();
    startprogram(reader.process, QStringLiteral(P1READ_PATH),
                 QStringList{"--connect", "127.0.0.1", QString::number(port), "--follow", "--interval", "0", "--json"}
                     + keyoption);
    reader.process.closeWriteChannel();
    QTest::qWait(followms);
    waitpastsecond(stopphase);
    const qint64 stopped = QDateTime::currentSecsSinceEpoch();
    QVERIFY(terminate(reader.process));
    QCOMPARE(reader.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.process.exitCode(), 0);
    const QByteArray out = reader.process.readAllStandardOutput();
    QCOMPARE(reader.process.readAllStandardError(), QByteArray());

    QList<qint64> stamps;
    QStringList times;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const Shown shown = shownof(line);
        QCOMPARE(shown.meter, expected.meter);
        QCOMPARE(shown.descriptions, expected.descriptions);
        stamps.append(shown.stamp);
        times.append(QDateTime::fromSecsSinceEpoch(shown.stamp).toString(QStringLiteral("HH:mm:ss")));
    }
    QVERIFY2(stamps.size() >= followms / 1000 - 2,
             qPrintable(QStringLiteral("%1 telegrams shown from %2 to %3: %4")
                            .arg(stamps.size())
                            .arg(QDateTime::fromSecsSinceEpoch(connected).toString(QStringLiteral("HH:mm:ss")))
                            .arg(QDateTime::fromSecsSinceEpoch(stopped).toString(QStringLiteral("HH:mm:ss")))
                            .arg(times.join(QLatin1Char(' ')))));
    // The first whole telegram after connecting, then every one after it.
    QVERIFY2(stamps.front() - connected <= 2, qPrintable(QString::number(stamps.front() - connected)));
    for (int index = 1; index < stamps.size(); ++index)
        QVERIFY2(stamps[index] == stamps[index - 1] + 1,
                 qPrintable(QStringLiteral("telegram %1 of %2 came after %3")
                                .arg(QDateTime::fromSecsSinceEpoch(stamps[index]).toString(Qt::ISODate))
                                .arg(index)
                                .arg(QDateTime::fromSecsSinceEpoch(stamps[index - 1]).toString(Qt::ISODate))));
    // The last one the meter finished before p1read stopped, give or take
    // the one still on its way then.
    QVERIFY2(stamps.back() >= stopped - 1, qPrintable(QString::number(stopped - stamps.back())));

    QVERIFY(terminate(server.process));
    QVERIFY(terminate(writer.process));
    const QByteArray log = writer.process.readAllStandardError();
    QVERIFY2(log.contains(link.toUtf8() + " was opened"), log.constData());
    QVERIFY2(!log.contains("the reader sent"), log.constData());
}

KESTRUM_GUILESS_SUITE_MAIN(TestRealBridge)
#include "test_realbridge.moc"
