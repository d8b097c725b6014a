/*
 * Runs p1read on live links, a pseudo-terminal in place of the meter's cable and a fake bridge on
 * the network, and judges it by its output, messages and exit status. A test first starts the
 * program, then lets telegrams flow and reads until it has seen enough of them. Runs that follow a
 * working link do not end by themselves, so the tests stop them with SIGTERM and expect status 0.
 * The other statuses checked are 2 for wrong options or a missing device, 3 for a silent link and
 * 4 for an unplugged cable.
 */
#include "fakebridge.h"
#include "ptypair.h"
#include "testsupport.h"

#include <QProcess>
#include <QtTest>

#include <signal.h>

namespace {

// The one telegram that both the cable and the bridge send. printedfromfile reads the same file,
// so the two outputs can be compared byte for byte.
QByteArray sample()
{
    return readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
}

// What p1read prints for the sample read from its file, with options.
QByteArray printedfromfile(const QStringList &options)
{
    // Takes p1read's own reading of a file as the reference, so the link tests check the transport
    // and not the layout of the output.
    return runprogram(QStringLiteral(P1READ_PATH), options + QStringList{samplepath(QStringLiteral("telegram_dsmr50.txt"))}).out;
}

// The sample, again and again, in pieces of 64 bytes 5 ms apart.
QList<QByteArray> meterline(int telegrams)
{
    // Only cuts the data up; the pause between the pieces comes from the PacedWriter that the
    // callers pass the list to.
    QList<QByteArray> line;
    for (int i = 0; i < telegrams; ++i)
        line.append(sample());
    return cutinto(line, 64);
}

// Reads the process's output until it holds count of marker, or the
// process ended, at most timeoutms.
QByteArray readuntil(QProcess &process, const QByteArray &marker, int count, int timeoutms)
{
    // Can return more than count markers if several arrive in one read, so callers that compare
    // the exact number also check that nothing extra was printed. Standard error is not touched
    // and can still be read afterwards.
    QByteArray out;
    QDeadlineTimer deadline(timeoutms);
    while (out.count(marker) < count && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        // The deadline can pass between the loop's test and this call, which would leave 0 ms; at
        // least 1 ms is waited.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += process.readAllStandardOutput();
    }
    // Picks up what arrived together with the end of the process, after which the loop no longer
    // reads.
    return out + process.readAllStandardOutput();
}

// Waits until the process's standard error holds text; what it held.
QByteArray waitforerror(QProcess &process, const QByteArray &text, int timeoutms)
{
    QByteArray err;
    QDeadlineTimer deadline(timeoutms);
    while (!err.contains(text) && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        // QProcess waits on standard output by default, so text on standard error does not end the
        // wait. Short turns of 50 ms let the loop look at it in time.
        process.waitForReadyRead(50);
        err += process.readAllStandardError();
    }
    return err + process.readAllStandardError();
}

void startp1read(QProcess &process, const QStringList &arguments)
{
    startprogram(process, QStringLiteral(P1READ_PATH), arguments);
    // Gives p1read an end of file on standard input, so it cannot sit waiting for data there.
    process.closeWriteChannel();
}

} // namespace

// Has no fields: each row makes its own cable or bridge and its own process, so no test depends on
// what another left behind.
class TestP1readLink : public QObject {
    Q_OBJECT

private slots:
    void serialEveryMode_data();
    void serialEveryMode();
    void serialFollow();
    void serialMissing();
    void serialUnplugged_data();
    void serialUnplugged();
    void silentBridge_data();
    void silentBridge();
    void closedBridgeReconnected();
    void usage_data();
    void usage();
};

void TestP1readLink::serialEveryMode_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("one telegram") << QStringList();
    QTest::newRow("--json") << QStringList{QStringLiteral("--json")};
    QTest::newRow("--all") << QStringList{QStringLiteral("--all")};
}

void TestP1readLink::serialEveryMode()
{
    QFETCH(QStringList, options);
    PtyPair cable;
    QVERIFY(cable.isready());
    QProcess process;
    // p1read gives up by itself after 10 s, before the 15 s allowed below, so a link that yields
    // nothing shows as an exit status and not as a process still running.
    startp1read(process, options + QStringList{QStringLiteral("--serial"), cable.cableend(), QStringLiteral("--wait"), QStringLiteral("10")});
    QTest::qWait(200);  // the device opened before the meter sends
    // Declared after the cable and so destroyed before it, while the end it writes to still
    // exists.
    PacedWriter writer(cable.meterend(), meterline(10), 5);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitCode(), 0);
    // The line carries the sample ten times, but the output must equal that of the file read once:
    // without --follow, p1read stops after one telegram, with --all as well.
    QCOMPARE(process.readAllStandardOutput(), printedfromfile(options));
}

void TestP1readLink::serialFollow()
{
    PtyPair cable;
    QVERIFY(cable.isready());
    QProcess process;
    startp1read(process, {QStringLiteral("--serial"), cable.cableend(), QStringLiteral("--serial-format"), QStringLiteral("auto"),
                          QStringLiteral("--follow"), QStringLiteral("--all"), QStringLiteral("--csv")});
    QTest::qWait(200);
    PacedWriter writer(cable.meterend(), meterline(10), 5);
    // Four line ends are the header and three telegrams.
    const QByteArray out = readuntil(process, "\n", 4, 10000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> lines = out.split('\n');
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines.at(0).startsWith("received,1-0:1.8.1,"));
    for (int i = 1; i < 4; ++i)
        QVERIFY2(lines.at(i).contains(",4512.337,"), lines.at(i).constData());
    QVERIFY(process.readAllStandardError().contains(cable.cableend().toUtf8() + " speaks 115200-8N1"));
}

void TestP1readLink::serialMissing()
{
    QTemporaryDir directory;
    // A name inside a fresh temporary directory, so it is missing even on a machine with a real
    // adapter at /dev/ttyUSB0.
    const QString device = directory.filePath(QStringLiteral("ttyUSB0"));
    const ProgramRun run = runprogram(QStringLiteral(P1READ_PATH), {QStringLiteral("--serial"), device});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, QStringLiteral("p1read: cannot open %1: no such device\n").arg(device).toUtf8());
}

void TestP1readLink::serialUnplugged_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("--follow") << false;
    QTest::newRow("--follow --reconnect") << true;
}

void TestP1readLink::serialUnplugged()
{
    QFETCH(bool, reconnect);
    PtyPair cable;
    QVERIFY(cable.isready());
    QProcess process;
    QStringList arguments{QStringLiteral("--serial"), cable.cableend(), QStringLiteral("--follow")};
    if (reconnect)
        arguments << QStringLiteral("--reconnect");
    startp1read(process, arguments);
    QTest::qWait(200);
    {
        // The block ends the writer before the cable is pulled, and both telegrams must have been
        // printed by then, so that the loss of the device is all that is left to report.
        PacedWriter writer(cable.meterend(), meterline(2), 5);
        QCOMPARE(readuntil(process, "MType\t", 2, 10000).count("MType\t"), 2);
    }
    cable.unplug();
    const QByteArray unplugged = QStringLiteral("p1read: %1 was unplugged").arg(cable.cableend()).toUtf8();
    if (!reconnect) {
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 4);
        // Compared whole: without --reconnect there is one message and no word of another attempt.
        QCOMPARE(process.readAllStandardError(), unplugged + '\n');
        return;
    }
    // After the unplugging the path is gone, so the first new attempt, 1 s later, fails as well
    // and the pause grows to 2 s. Waiting for this second message proves that p1read did try
    // again.
    const QByteArray missing = QStringLiteral("cannot open %1: no such device; opening again in 2 s").arg(cable.cableend()).toUtf8();
    const QByteArray err = waitforerror(process, missing, 5000);
    QVERIFY2(err.contains(unplugged + "; opening again in 1 s\n"), err.constData());
    QVERIFY2(err.contains(missing), err.constData());
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

void TestP1readLink::silentBridge_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("--follow --wait 1") << false;
    QTest::newRow("--follow --wait 1 --reconnect") << true;
}

void TestP1readLink::silentBridge()
{
    QFETCH(bool, reconnect);
    // Each connection: two telegrams, then silence, the connection open.
    FakeBridge bridge({BridgeStep::send(sample()), BridgeStep::wait(50), BridgeStep::send(sample())});
    QProcess process;
    QStringList arguments{QStringLiteral("--connect"), bridge.host(), bridge.porttext(), QStringLiteral("--follow"),
                          QStringLiteral("--wait"), QStringLiteral("1")};
    if (reconnect)
        arguments << QStringLiteral("--reconnect");
    startp1read(process, arguments);
    const QByteArray silent = QStringLiteral("no telegram from %1:%2 within 1 s").arg(bridge.host(), bridge.porttext()).toUtf8();
    if (!reconnect) {
        QVERIFY(process.waitForFinished(10000));
        // Silence ends the run with 3 although both telegrams came through and were printed.
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.readAllStandardOutput().count("MType\t"), 2);
        QCOMPARE(process.readAllStandardError(), "p1read: " + silent + '\n');
        return;
    }
    // Four telegrams take two connections, as the bridge sends two on each.
    QCOMPARE(readuntil(process, "MType\t", 4, 10000).count("MType\t"), 4);
    // A third connection cannot have been made yet: after the fourth telegram come 1 s of silence
    // and 1 s of pause.
    QCOMPARE(bridge.opened(), 2);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardError().contains("p1read: " + silent + "; connecting again in 1 s\n"));
}

void TestP1readLink::closedBridgeReconnected()
{
    FakeBridge bridge({BridgeStep::send(sample()), BridgeStep::close()});
    QProcess process;
    startp1read(process, {QStringLiteral("--connect"), bridge.host(), bridge.porttext(), QStringLiteral("--follow"),
                          QStringLiteral("--reconnect")});
    // The bridge sends one telegram and hangs up, so a second one can only come from a new
    // connection. A third is at least a second away, which keeps the count at exactly 2.
    QCOMPARE(readuntil(process, "MType\t", 2, 10000).count("MType\t"), 2);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray closed = QStringLiteral("p1read: %1:%2 closed the connection; connecting again in 1 s\n").arg(bridge.host(), bridge.porttext()).toUtf8();
    QVERIFY(process.readAllStandardError().contains(closed));
}

void TestP1readLink::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The device and the host in these rows need not exist: the expected message is about the
    // options, so they have to be checked before any link is opened.
    QTest::newRow("both links") << QStringList{"--serial", "/dev/ttyUSB0", "--connect", "meter"}
                                << "options '--connect' and '--serial' cannot go together";
    QTest::newRow("format alone") << QStringList{"--serial-format", "auto", "--connect", "meter"}
                                  << "option '--serial-format' needs '--serial'";
    QTest::newRow("bad format") << QStringList{"--serial", "/dev/ttyUSB0", "--serial-format", "9600-8N1"}
                                << "option '--serial-format' needs 115200-8N1, 9600-7E1 or auto, not '9600-8N1'";
    QTest::newRow("reconnect without follow") << QStringList{"--connect", "meter", "--reconnect"}
                                              << "option '--reconnect' needs '--follow'";
    QTest::newRow("a file with the cable") << QStringList{"--serial", "/dev/ttyUSB0", "capture.txt"}
                                           << "option '--serial' reads the cable, not a file: unexpected argument 'capture.txt'";
}

void TestP1readLink::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ProgramRun run = runprogram(QStringLiteral(P1READ_PATH), arguments);
    QCOMPARE(run.status, 2);
    // The rows leave out the program's name, which is put in front here. Only the start is
    // compared, so more text may follow the message.
    QVERIFY2(run.err.startsWith(QStringLiteral("p1read: %1").arg(error).toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(TestP1readLink)
#include "test_p1readlink.moc"
