/*
 * Starts the p1read program as a child process, connects it to a scripted FakeBridge inside the
 * test, and checks output, error text, exit status and, where it matters, timing. The expected
 * output comes from p1read itself: it first reads the sample telegram from its file, and the live
 * output must match that byte for byte. Tests of a run that ends by itself use p1read() and look
 * at the result afterwards. Tests that must act while the program runs start a QProcess, collect
 * blocks with waitforblocks(), then signal or terminate it.
 */
#include "fakebridge.h"
#include "testsupport.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace {

// Starts p1read and returns without waiting for its end, for tests that signal it or read from it
// while it runs. Closing the write channel gives the child end of file on its standard input, so
// it cannot hang waiting for input from the test.
void startp1read(QProcess &process, const QStringList &arguments)
{
    startprogram(process, QStringLiteral(P1READ_PATH), arguments);
    process.closeWriteChannel();
}

// Runs p1read with arguments to its end.
ProgramRun p1read(const QStringList &arguments)
{
    return runprogram(QStringLiteral(P1READ_PATH), arguments);
}

QString telegrampath()
{
    return samplepath(QStringLiteral("telegram_dsmr50.txt"));
}

QByteArray telegram()
{
    return readfile(telegrampath());
}

// What p1read prints for the telegram read from its file, in form.
QByteArray printedfromfile(const QString &form)
{
    QStringList arguments{telegrampath()};
    if (form == QLatin1String("json"))
        arguments.prepend(QStringLiteral("--json"));
    return p1read(arguments).out;
}

// Any form other than "json" adds no option. The tests of full output and closed pipes rely on
// this: they pass an empty form and append their own output options.
QStringList connectarguments(const FakeBridge &bridge, const QString &form)
{
    QStringList arguments{QStringLiteral("--connect"), bridge.host(), bridge.porttext()};
    if (form == QLatin1String("json"))
        arguments.append(QStringLiteral("--json"));
    return arguments;
}

// How many blocks the output holds so far.
int blockcount(const QByteArray &out, const QString &form)
{
    return form == QLatin1String("json") ? out.count('\n') : out.count("MType\t");
}

// output as a sequence of complete blocks, each equal to block.
bool isblocksequence(const QByteArray &output, const QByteArray &block, const QString &form, int count)
{
    const QByteArray separator = form == QLatin1String("json") ? QByteArray() : QByteArray("\n");
    QByteArray expected = block;
    for (int i = 1; i < count; ++i)
        expected += separator + block;
    return output == expected;
}

// Reads p1read's output until it holds count blocks, at most timeoutms.
bool waitforblocks(QProcess &process, QByteArray &out, int count, const QString &form, int timeoutms)
{
    QDeadlineTimer deadline(timeoutms);
    while (blockcount(out, form) < count && !deadline.hasExpired()) {
        // waitForReadyRead() takes -1 as no limit and 0 as no wait, so the time handed over is
        // kept at 1 ms or more.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += process.readAllStandardOutput();
    }
    return blockcount(out, form) >= count;
}

} // namespace

// QtTest runs the private slots in the order they are declared, initTestCase() first, and calls a
// test once for each row that its _data slot adds.
class TestP1readLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void onetelegram_data();
    void onetelegram();
    void nothingbutrefusals();
    void failures_data();
    void failures();
    void usage_data();
    void usage();
    void follow_data();
    void follow();
    void followpauses();
    void followstopsduringpause();
    void followpeercloses();
    void followEveryTelegramOnce();
    void followIntervalShowsNewest();
    void fulloutput_data();
    void fulloutput();
    void closedpipe_data();
    void closedpipe();
};

namespace {

// The registers 1-0:1.8.1 of the numbered telegrams in p1read's JSON lines.
QList<double> registersof(const QByteArray &jsonlines)
{
    QList<double> registers;
    for (const QByteArray &line : jsonlines.split('\n')) {
        // The output ends with a line end, so split() yields an empty last piece that is no
        // telegram.
        if (line.isEmpty())
            continue;
        const QJsonArray rows = QJsonDocument::fromJson(line).object().value("rows").toArray();
        registers << (rows.size() >= 3 ? rows.at(2).toObject().value("value").toDouble() : -1);
    }
    return registers;
}

}  // namespace

// A failure here makes QtTest skip the other tests. With an empty sample the scripts would send
// nothing useful and their comparisons would prove nothing.
void TestP1readLive::initTestCase()
{
    QVERIFY(!telegram().isEmpty());
}

void TestP1readLive::onetelegram_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<BridgeScript>("script");

    const QByteArray block = telegram();
    // Four ways for one telegram to arrive, each run in both forms, which makes eight rows. Each
    // must give the same output as the file: the fragment, the short capture and the Telnet bytes
    // sent ahead of the telegram must leave no trace.
    const QList<QPair<const char *, BridgeScript>> scripts{
        {"ended by >", {BridgeStep::send(block + ">")}},
        {"no > at all, after the end of an earlier one",
         {BridgeStep::send("1-0:2.8.2(000000.000*kWh)\r\n!56DD\r\n"), BridgeStep::wait(1500), BridgeStep::send(block)}},
        {"after a short capture", {BridgeStep::send("/too short>"), BridgeStep::send(block + ">")}},
        {"Telnet negotiation first",
         {BridgeStep::send(bytes({IAC, WILL, 1, IAC, DO, 3})), BridgeStep::wait(100), BridgeStep::send(block + ">")}},
    };
    for (const auto &[name, script] : scripts) {
        QTest::addRow("%s, tab", name) << QStringLiteral("tab") << script;
        QTest::addRow("%s, json", name) << QStringLiteral("json") << script;
    }
}

void TestP1readLive::onetelegram()
{
    QFETCH(QString, form);
    QFETCH(BridgeScript, script);

    FakeBridge bridge(script);
    QVERIFY(bridge.islistening());
    const ProgramRun run = p1read(connectarguments(bridge, form));
    // Standard error is compared before the status, so that a failing run shows its message in the
    // test log and not just a number.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, printedfromfile(form));
    QVERIFY(bridge.waitforclosed(1, 5000));
}

void TestP1readLive::nothingbutrefusals()
{
    // The first send ends in the middle of a command: its last IAC belongs to the DO 3 that comes
    // 100 ms later. p1read has to keep that state between two reads, or it would take DO and 3 for
    // telegram data.
    FakeBridge bridge({BridgeStep::send(bytes({IAC, WILL, 1, IAC})), BridgeStep::wait(100),
                       BridgeStep::send(bytes({DO, 3}) + telegram() + ">")});
    const ProgramRun run = p1read(connectarguments(bridge, QStringLiteral("tab")));
    QCOMPARE(run.status, 0);
    QVERIFY(bridge.waitforclosed(1, 5000));
    // WILL 1 is answered with DONT 1 and DO 3 with WONT 3. The comparison covers all the bytes
    // received, so p1read may send nothing else, and it comes after the wait for the close so that
    // late bytes are included.
    QCOMPARE(bridge.received(), bytes({IAC, DONT, 1, IAC, WONT, 3}));
}

// A message that still holds %1 gets the bridge's port in failures(), because the port is not
// known until the bridge exists there. The refused row fills in its own port here.
void TestP1readLive::failures_data()
{
    QTest::addColumn<BridgeScript>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    static const RefusingPort refusing;  // lives through every row
    const QString refused = refusing.text();
    QTest::newRow("refused") << BridgeScript() << QStringList{"--connect", "127.0.0.1", refused} << 2
                             << QStringLiteral("p1read: cannot connect to 127.0.0.1:%1: connection refused\n").arg(refused);
    QTest::newRow("port out of range") << BridgeScript() << QStringList{"--connect", "127.0.0.1", "70000"} << 2
                                       << QStringLiteral("p1read: cannot connect to 127.0.0.1:70000: port out of range\n");
    // The top-level domain .invalid is reserved and never resolves. The row gives no port, so the
    // message also shows the default, 23.
    QTest::newRow("unknown host") << BridgeScript() << QStringList{"--connect", "nosuchhost.invalid"} << 2
                                  << QStringLiteral("p1read: cannot connect to nosuchhost.invalid:23: host not found\n");
    QTest::newRow("silent bridge") << BridgeScript() << QStringList{"--wait", "1"} << 3
                                   << QStringLiteral("p1read: no telegram from 127.0.0.1:%1 within 1 s\n");
    // Data keeps coming but never forms a telegram. The limit of 1 s must therefore count from the
    // start and not begin again with each arrival.
    QTest::newRow("no block, only fragments")
        << BridgeScript{BridgeStep::repeat("1-0:1.8.1(000123.456*kWh)\r\n>", 200)} << QStringList{"--wait", "1"} << 3
        << QStringLiteral("p1read: no telegram from 127.0.0.1:%1 within 1 s\n");
    QTest::newRow("bridge closes first") << BridgeScript{BridgeStep::send("/ISK5 cut"), BridgeStep::close()}
                                         << QStringList() << 4
                                         << QStringLiteral("p1read: 127.0.0.1:%1 closed the connection before a telegram came\n");
}

void TestP1readLive::failures()
{
    QFETCH(BridgeScript, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    FakeBridge bridge(script);
    // Rows without --connect are meant for the fake bridge: {"--wait", "1"} becomes --connect,
    // host, port, --wait, 1. Rows that name their own target leave the bridge unused.
    if (!arguments.contains(QStringLiteral("--connect")))
        arguments = QStringList{"--connect", bridge.host(), bridge.porttext()} + arguments;
    const ProgramRun run = p1read(arguments);
    QCOMPARE(run.status, status);
    QCOMPARE(QString::fromUtf8(run.err), message.contains(QLatin1String("%1")) ? message.arg(bridge.port()) : message);
    QCOMPARE(run.out, QByteArray());
    // Status 3 means the wait ran out, so the run must have taken about the 1 s asked for. The
    // lower bound leaves 100 ms for inexact clocks, the upper one allows for a slow machine.
    if (status == 3)
        QVERIFY2(run.ms >= 900 && run.ms < 10000, qPrintable(QString::number(run.ms)));
}

void TestP1readLive::usage_data()
{
    // The second column is the argument that the message must name. It includes the quotes, so
    // that '0' cannot be matched by a digit elsewhere in the message.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    QTest::newRow("no host") << QStringList{"--connect"} << "'--connect'";
    QTest::newRow("two ports") << QStringList{"--connect", "h", "23", "24"} << "'24'";
    QTest::newRow("follow alone") << QStringList{"--follow"} << "'--follow'";
    QTest::newRow("wait without connect") << QStringList{"--wait", "5", "file.txt"} << "'--wait'";
    QTest::newRow("interval without follow") << QStringList{"--connect", "h", "--interval", "2"} << "'--interval'";
    QTest::newRow("wait not a number") << QStringList{"--connect", "h", "--wait", "soon"} << "'soon'";
    QTest::newRow("wait zero") << QStringList{"--connect", "h", "--wait", "0"} << "'0'";
    QTest::newRow("wait negative") << QStringList{"--connect", "h", "--wait", "-1"} << "'-1'";
    QTest::newRow("wait too large") << QStringList{"--connect", "h", "--wait", "99999999999"} << "'99999999999'";
    QTest::newRow("interval fraction") << QStringList{"--connect", "h", "--follow", "--interval", "1.5"} << "'1.5'";
    QTest::newRow("interval missing") << QStringList{"--connect", "h", "--follow", "--interval"} << "'--interval'";
}

void TestP1readLive::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    const ProgramRun run = p1read(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("p1read: ") && run.err.contains(named.toUtf8()), run.err.constData());
}

void TestP1readLive::follow_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("signal");
#ifdef Q_OS_UNIX
    QTest::newRow("tab, SIGTERM") << QStringLiteral("tab") << int(SIGTERM);
    QTest::newRow("json, SIGTERM") << QStringLiteral("json") << int(SIGTERM);
    QTest::newRow("tab, SIGINT") << QStringLiteral("tab") << int(SIGINT);
#endif
}

void TestP1readLive::follow()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, form);
    QFETCH(int, signal);

    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    QProcess process;
    startp1read(process, connectarguments(bridge, form) << QStringLiteral("--follow"));
    QByteArray out;
    // Three blocks show that p1read goes on after the first telegram before the signal is sent.
    QVERIFY2(waitforblocks(process, out, 3, form, 20000), out.constData());

    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(5000));
    // Picks up what p1read wrote between the last read and its end. Without it the check below
    // would see a cut block that p1read had in fact completed.
    out += process.readAllStandardOutput();
    // A process killed by the signal would count as CrashExit, so a normal exit with status 0
    // shows that p1read catches the signal and ends by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), QByteArray());
    const int count = blockcount(out, form);
    QVERIFY(count >= 3);
    QVERIFY2(isblocksequence(out, printedfromfile(form), form, count), out.constData());
    QVERIFY(bridge.waitforclosed(1, 5000));
#else
    QSKIP("needs POSIX signals");
#endif
}

void TestP1readLive::followpauses()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    QProcess process;
    startp1read(process, connectarguments(bridge, QStringLiteral("json")) << "--follow" << "--interval" << "1");
    QByteArray out;
    QVERIFY(waitforblocks(process, out, 1, QStringLiteral("json"), 20000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitforblocks(process, out, 2, QStringLiteral("json"), 20000));
    // The interval is 1 s, but the clock starts when the test has read the first block, slightly
    // after p1read began its pause; hence 800 ms and not 1000.
    QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

void TestP1readLive::followstopsduringpause()
{
#ifdef Q_OS_UNIX
    FakeBridge bridge({BridgeStep::send(telegram() + ">")});
    QProcess process;
    // With a pause of 60 s, a signal noticed at the end of the pause would come far too late for
    // the limit of 3 s below.
    startp1read(process, connectarguments(bridge, QStringLiteral("tab")) << "--follow" << "--interval" << "60");
    QByteArray out;
    QVERIFY(waitforblocks(process, out, 1, QStringLiteral("tab"), 20000));
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    // Waits longer than the 3 s allowed, so that a slow end is reported with its measured time.
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
#else
    QSKIP("needs POSIX signals");
#endif
}

void TestP1readLive::followpeercloses()
{
    // The 300 ms leave time to print the telegram before the close. The block must stay in the
    // output although the run ends with status 4.
    FakeBridge bridge({BridgeStep::send(telegram() + ">"), BridgeStep::wait(300), BridgeStep::close()});
    const ProgramRun run = p1read(connectarguments(bridge, QStringLiteral("tab")) << "--follow");
    QCOMPARE(run.status, 4);
    QCOMPARE(run.out, printedfromfile(QStringLiteral("tab")));
    QCOMPARE(QString::fromUtf8(run.err),
             QStringLiteral("p1read: 127.0.0.1:%1 closed the connection\n").arg(bridge.port()));
}

void TestP1readLive::followEveryTelegramOnce()
{
    // The stream begins 60 bytes into telegram 0, as if p1read had connected in the middle of it.
    // This remainder must not be shown, so the expected list starts at 1001.
    BridgeScript script{BridgeStep::send(numberedtelegram(0).mid(60))};
    for (int i = 1; i <= 6; ++i)
        script << inpieces(numberedtelegram(i), 16, 3) << BridgeStep::wait(40);
    FakeBridge bridge(script << BridgeStep::close());
    const ProgramRun run = p1read(connectarguments(bridge, QStringLiteral("json")) << "--follow" << "--interval" << "0");
    QCOMPARE(run.status, 4);
    // Telegram i carries the register 1000 + i. A lost telegram would leave a gap in the list and
    // a repeated one would show its number twice.
    QCOMPARE(registersof(run.out), (QList<double>{1001, 1002, 1003, 1004, 1005, 1006}));
}

void TestP1readLive::followIntervalShowsNewest()
{
    // After a pause, the newest telegram that came during it is shown and
    // the older ones are skipped.
    BridgeScript script;
    // The four telegrams come at about 0, 150, 300 and 450 ms. The first is shown at once, and the
    // pause of 1 s ends when the fourth is the newest, hence 1001 and 1004. The further 1500 ms
    // keep the connection open past the end of the pause.
    for (int i = 1; i <= 4; ++i)
        script << BridgeStep::send(numberedtelegram(i)) << BridgeStep::wait(150);
    FakeBridge bridge(script << BridgeStep::wait(1500) << BridgeStep::close());
    const ProgramRun run = p1read(connectarguments(bridge, QStringLiteral("json")) << "--follow" << "--interval" << "1");
    QCOMPARE(run.status, 4);
    QCOMPARE(registersof(run.out), (QList<double>{1001, 1004}));
}

// Output that cannot be written ends every live mode at once, with status
// 2 and one line, however long the bridge goes on sending.
void TestP1readLive::fulloutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("one block") << QStringList();
    QTest::newRow("follow") << QStringList{"--follow"};
    QTest::newRow("follow, json") << QStringList{"--follow", "--json"};
    QTest::newRow("follow, all, csv") << QStringList{"--follow", "--all", "--csv"};
}

void TestP1readLive::fulloutput()
{
#ifdef Q_OS_LINUX
    QFETCH(QStringList, arguments);
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 50)});
    // Every write to /dev/full fails for lack of space, while the bridge goes on sending. Reaching
    // an end at all thus shows that the failed write stops p1read.
    const ProgramRun run = runprogramwritingto(QStringLiteral(P1READ_PATH),
                                               connectarguments(bridge, QString()) + arguments,
                                               QStringLiteral("/dev/full"));
    QVERIFY(run.finished && !run.crashed);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, QByteArray("p1read: cannot write to standard output: No space left on device\n"));
#else
    QSKIP("/dev/full is Linux's");
#endif
}

// p1read --follow | head -n 3: once head has its lines and goes, p1read
// ends quietly by SIGPIPE, as Unix tools do, not with a message.
void TestP1readLive::closedpipe_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("follow") << QStringList{"--follow"};
    QTest::newRow("follow, all, json") << QStringList{"--follow", "--all", "--json"};
}

void TestP1readLive::closedpipe()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, arguments);
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 50)});
    QProcess reader;
    QProcess head;
    // The pipe has to be set up before either process starts, because each gets its end of it at
    // its start.
    reader.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("3")});
    // p1read inherits an ignored SIGPIPE, as from a caller that ignores it.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    startp1read(reader, connectarguments(bridge, QString()) + arguments);
    ::signal(SIGPIPE, previous);
    QVERIFY(head.waitForFinished(10000));
    QCOMPARE(head.readAllStandardOutput().count('\n'), 3);
    QVERIFY(reader.waitForFinished(10000));
    // QProcess reports death by a signal as CrashExit, so here, unlike in follow(), that is the
    // wanted result.
    QCOMPARE(reader.exitStatus(), QProcess::CrashExit);  // SIGPIPE
    QCOMPARE(reader.readAllStandardError(), QByteArray());
#else
    QSKIP("POSIX pipes only");
#endif
}

// The tests need no GUI, so a QCoreApplication will do. The class is declared in a .cpp file, so
// the moc output has to be included below it.
QTEST_GUILESS_MAIN(TestP1readLive)
#include "test_p1readlive.moc"
