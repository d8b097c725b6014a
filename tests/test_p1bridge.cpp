// p1bridge run as a process: talked to over real TCP connections on
// 127.0.0.1, and writing to pseudo-terminals.

#include "bridgetelegrams.h"
#include "testsupport.h"
#include "referenceframe.h"
#include "suiteshares.h"
#include "decryption/framedecryptor.h"
#include "meterlink/MeterConnection.h"
#include "telegram/telegramassembler.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>


#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A Dutch meter whose energy registers show milliwatt-hours, so that a few
// seconds of counting show.
const QByteArray finemeter =
    "/TST5\\2FINE-05\r\n"
    "\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "1-0:1.8.1(000100.000000*kWh)\r\n"
    "1-0:1.8.2(000200.000000*kWh)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "!0000\r\n";

// Runs p1bridge with arguments to its end.
ProgramRun p1bridge(const QStringList &arguments)
{
    return runprogram(QStringLiteral(P1BRIDGE_PATH), arguments);
}

// The milliseconds since the epoch now.
qint64 wallms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Waits until the wall clock is from ms to ms + 100 past a whole second.
void waitpastsecond(int ms)
{
    QTest::qWait(int((ms - wallms() % 1000 + 1000) % 1000));
}

// The moment a telegram timestamp (YYMMDDhhmmss and S or W) names, in
// seconds since the epoch, read as local time.
// The moment of a meter time stamp, read in Amsterdam time, the simulated
// meter's whatever the host's zone.
qint64 stampseconds(const QByteArray &stamp)
{
    const QDateTime local =
        QDateTime::fromString(QString::fromLatin1(stamp.left(12)), QStringLiteral("yyMMddHHmmss")).addYears(100);
    const QDateTime time(local.date(), local.time(), QTimeZone(QByteArrayLiteral("Europe/Amsterdam")));
    return local.isValid() && time.isValid() ? time.toSecsSinceEpoch() : -1;
}

// p1bridge run as a process on a free port, or writing to a serial line.
struct Bridge {
    QProcess process;
    quint16 port = 0;
    QString device;  // with --serial: the terminal it writes to
    QByteArray log;

    bool start(const QStringList &arguments)
    {
        const bool serial = arguments.contains(QStringLiteral("--serial"));
        process.start(QStringLiteral(P1BRIDGE_PATH), (serial ? QStringList() : QStringList{"--port", "0"}) + arguments);
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && process.state() == QProcess::Running && clock.elapsed() < 10000)
            process.waitForReadyRead(100);
        const QString first = QString::fromLocal8Bit(process.readLine());
        const QRegularExpressionMatch match =
            QRegularExpression(serial ? QStringLiteral("^p1bridge: writing to .* \\((.+)\\)\n$")
                                      : QStringLiteral("^p1bridge: listening on 127\\.0\\.0\\.1:(\\d+)\n$"))
                .match(first);
        if (serial)
            device = match.captured(1);
        else
            port = quint16(match.captured(1).toUInt());
        return match.hasMatch() && (serial ? !device.isEmpty() : port != 0);
    }

    // Waits up to milliseconds for text to appear in the log.
    bool logged(const QByteArray &text, int milliseconds = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            log += process.readAllStandardError();
            if (log.contains(text))
                return true;
            if (clock.elapsed() > milliseconds)
                return false;
            QTest::qWait(20);
        }
    }

    ~Bridge()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// One arrival of bytes, with its wall-clock moment.
struct Arrival {
    qint64 ms = 0;
    QByteArray bytes;
};

// A client of the bridge, collecting what it receives.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    QList<Arrival> arrivals;  // everything received, as it came

    bool connect(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }

    QByteArray peer() const
    {
        return "127.0.0.1:" + QByteArray::number(socket.localPort());
    }

    void take()
    {
        const QByteArray bytes = socket.readAll();
        if (bytes.isEmpty())
            return;
        received += bytes;
        arrivals.append({wallms(), bytes});
    }

    // Reads for up to milliseconds until received holds at least bytes.
    void readfor(int milliseconds, int bytes = std::numeric_limits<int>::max())
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds && received.size() < bytes) {
            socket.waitForReadyRead(5);
            take();
        }
    }

    // Reads until the bridge closes the connection, up to milliseconds.
    bool closed(int milliseconds = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < milliseconds) {
            socket.waitForReadyRead(20);
            take();
        }
        return socket.state() == QAbstractSocket::UnconnectedState;
    }

    // The next whole telegram from "/" to the line end after "!", waiting up
    // to milliseconds; what follows it stays in received. Empty when none
    // came in time.
    QByteArray telegram(int milliseconds = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int start = received.indexOf('/');
            const int bang = received.indexOf("\r\n!", start);
            const int end = bang < 0 ? -1 : received.indexOf("\r\n", bang + 2);
            if (start >= 0 && end >= 0) {
                const QByteArray whole = received.mid(start, end + 2 - start);
                received.remove(0, end + 2);
                return whole;
            }
            if (clock.elapsed() > milliseconds || socket.state() != QAbstractSocket::ConnectedState)
                return {};
            socket.waitForReadyRead(5);
            take();
        }
    }
};

// When the byte at offset of everything received arrived; -1 for none.
qint64 arrivalof(const QList<Arrival> &arrivals, qint64 offset)
{
    for (const Arrival &arrival : arrivals) {
        if (offset < arrival.bytes.size())
            return arrival.ms;
        offset -= arrival.bytes.size();
    }
    return -1;
}

// Where the first telegram from offset from on whose first byte came in a
// read lies in received: from its "/" through the LF after its "!" line.
struct Span {
    int start = -1;
    int last = -1;
};

Span wholefrom(const QByteArray &received, int from)
{
    const int after = received.indexOf("\r\n/", from);
    const int start = received.mid(from, 1) == "/" ? from : after < 0 ? -1 : after + 2;
    const int bang = start < 0 ? -1 : received.indexOf("\r\n!", start);
    const int end = bang < 0 ? -1 : received.indexOf("\r\n", bang + 2);
    return end < 0 ? Span() : Span{start, end + 1};
}

// Reads until received holds a telegram seen from its first byte, from
// offset from on, up to milliseconds.
Span readwhole(Client &client, int milliseconds, int from = 0)
{
    QElapsedTimer clock;
    clock.start();
    while (wholefrom(client.received, from).start < 0 && clock.elapsed() < milliseconds)
        client.readfor(20);
    return wholefrom(client.received, from);
}

#ifdef Q_OS_UNIX

// What the terminal fd gives within milliseconds.
QByteArray readterminal(int fd, int milliseconds)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        pollfd look {fd, POLLIN, 0};
        if (::poll(&look, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            received.append(buffer, int(got));
        else if (got == 0 || errno != EAGAIN)
            QTest::qWait(20);
    }
    return received;
}

// The whole telegrams in bytes, from "/" through the line end after "!".
QList<QByteArray> wholetelegrams(const QByteArray &bytes)
{
    QList<QByteArray> telegrams;
    int from = 0;
    for (;;) {
        const int start = bytes.indexOf('/', from);
        const int bang = start < 0 ? -1 : bytes.indexOf("\r\n!", start);
        const int end = bang < 0 ? -1 : bytes.indexOf("\r\n", bang + 2);
        if (end < 0)
            return telegrams;
        telegrams.append(bytes.mid(start, end + 2 - start));
        from = end + 2;
    }
}

// The whole telegrams the terminal fd gives until there are count of them,
// up to milliseconds.
QList<QByteArray> readterminaltelegrams(int fd, int count, int milliseconds)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (wholetelegrams(received).size() < count && clock.elapsed() < milliseconds)
        received += readterminal(fd, 20);
    return wholetelegrams(received);
}

#endif

}

class TestP1bridge : public QObject {
    Q_OBJECT

    QTemporaryDir datadir;
    QString samplefile(const QString &name, const QByteArray &bytes);

private slots:
    void initTestCase();

    void servesLiveTelegram();
    void servesOneMeter_data();
    void servesOneMeter();
    void listsMeters_data();
    void listsMeters();
    void version();
    void paced_data();
    void paced();
    void backToBack();
    void clientsShareTheLine();
    void joinsMidTelegram();
    void registersCountForEveryone();
    void logsConnections();
    void telnetNegotiation();
    void telnetDoublesFF_data();
    void telnetDoublesFF();
    void delimiter();
    void encryptedFrames_data();
    void encryptedFrames();
    void chunks();
    void once();
    void onceBeforeTheFirstByte();
    void closeAfter();
    void serialDevice();
    void serialPseudoTerminal();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void portInUse();
    void badOptions_data();
    void badOptions();
    void help();
};

QString TestP1bridge::samplefile(const QString &name, const QByteArray &bytes)
{
    const QString path = datadir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void TestP1bridge::initTestCase()
{
    QVERIFY(datadir.isValid());
    QVERIFY(QDir(datadir.path()).mkpath(QStringLiteral("two")));
    QVERIFY(QDir(datadir.path()).mkpath(QStringLiteral("empty")));
    QVERIFY(!samplefile(QStringLiteral("two/telegram_a.txt"), threephase).isEmpty());
    QVERIFY(!samplefile(QStringLiteral("two/telegram_b.txt"), singlephase).isEmpty());
    QVERIFY(!samplefile(QStringLiteral("two/capture_c.txt"), oldmeter).isEmpty());
    QVERIFY(!samplefile(QStringLiteral("telegram_fine.txt"), finemeter).isEmpty());
}

void TestP1bridge::servesLiveTelegram()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two/telegram_a.txt"), "--period", "0.1"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray telegram = client.telegram(10000);
    QVERIFY2(!telegram.isEmpty(), client.received.constData());
    QVERIFY(telegram.startsWith("/TST5\\2THREEPHASE-01\r\n"));
    QVERIFY(QRegularExpression(QStringLiteral("\r\n![0-9A-F]{4}\r\n$")).match(QString::fromLatin1(telegram)).hasMatch());
    QVERIFY(checksumright(telegram));
    QCOMPARE(telegram.size(), threephase.size());

    const QByteArray stamp = groupof(telegram, "0-0:1.0.0");
    QVERIFY2(std::abs(stampseconds(stamp) - QDateTime::currentSecsSinceEpoch()) <= 30, stamp.constData());
    const QDateTime amsterdam = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(QByteArrayLiteral("Europe/Amsterdam")));
    QCOMPARE(stamp.right(1), QByteArray(amsterdam.isDaylightTime() ? "S" : "W"));
    // The gas meter reports on the whole hour.
    QCOMPARE(groupof(telegram, "0-1:24.2.1"), stamp.left(8) + "0000" + stamp.right(1));
}

void TestP1bridge::servesOneMeter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("sample");  // the file the meter comes from
    const QString samples = QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/");
    QTest::newRow("built-in default") << QStringList{} << samples + "telegram_dsmr50.txt";
    QTest::newRow("by short name") << QStringList{"--meter", "dsmr42"} << samples + "telegram_dsmr42.txt";
    QTest::newRow("by file name") << QStringList{"--meter=telegram_belgian.txt"} << samples + "telegram_belgian.txt";
    QTest::newRow("DSMR 2.2, 9600 baud") << QStringList{"--meter", "dsmr22"} << samples + "telegram_dsmr22.txt";
    QTest::newRow("data directory") << QStringList{"--data", datadir.filePath("two"), "--meter", "b"}
                                    << datadir.filePath("two/telegram_b.txt");
    QTest::newRow("data default is the first") << QStringList{"--data", datadir.filePath("two")}
                                               << datadir.filePath("two/telegram_a.txt");
}

// Every telegram comes from the one meter, in its own length.
void TestP1bridge::servesOneMeter()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, sample);
    const QByteArray expected = readfile(sample);
    QVERIFY(!expected.isEmpty());
    Bridge bridge;
    QVERIFY(bridge.start(arguments + QStringList{"--period", "0.1"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    for (int count = 0; count < 2; ++count) {
        const QByteArray telegram = client.telegram(5000);
        QCOMPARE(telegramlinelist(telegram).value(0), telegramlinelist(expected).value(0));
        QCOMPARE(telegram.size(), expected.size());
    }
}

void TestP1bridge::listsMeters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");  // regular expressions
    QTest::newRow("built in") << QStringList{"--list"}
                              << QStringList{"^belgian +telegram_belgian\\.txt, \\d+ bytes, 115200 baud$",
                                             "^dsmr22 +telegram_dsmr22\\.txt, \\d+ bytes, 9600 baud$",
                                             "^dsmr42 +telegram_dsmr42\\.txt, \\d+ bytes, 115200 baud$",
                                             "^dsmr50 +telegram_dsmr50\\.txt, \\d+ bytes, 115200 baud \\(default\\)$"};
    QTest::newRow("data") << QStringList{"--list", "--data", datadir.filePath("two")}
                          << QStringList{QStringLiteral("^a +telegram_a\\.txt, %1 bytes, 115200 baud \\(default\\)$").arg(threephase.size()),
                                         QStringLiteral("^b +telegram_b\\.txt, %1 bytes, 115200 baud$").arg(singlephase.size())};
}

void TestP1bridge::listsMeters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const ProgramRun run = p1bridge(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    const QStringList listed = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(listed.size(), lines.size());
    for (int index = 0; index < lines.size(); ++index)
        QVERIFY2(QRegularExpression(lines[index]).match(listed[index]).hasMatch(), qPrintable(listed[index]));
}

void TestP1bridge::version()
{
    const ProgramRun run = p1bridge({"--version"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray("p1bridge " KESTRUM_VERSION "\n"));
    QCOMPARE(run.err, QByteArray());
}

void TestP1bridge::paced_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("bytespersecond");  // 0: no pacing
    QTest::newRow("DSMR 5 at 115200") << QStringList{} << 11520;
    QTest::newRow("DSMR 2.2 at 9600") << QStringList{"--meter", "dsmr22"} << 960;
    QTest::newRow("DSMR 2.2 at 19200") << QStringList{"--meter", "dsmr22", "--baud", "19200"} << 1920;
    QTest::newRow("no pacing") << QStringList{"--baud", "0"} << 0;
}

// A whole telegram starts just after a whole second (the default period)
// and its bytes arrive over about the time the line takes for them, its
// last byte no earlier than that time after the second. Loose bounds: they
// catch a bridge that does not pace or ignores the clock. A reader that the
// machine holds up sees bytes late, and a late first read makes a telegram
// seem to start late and come fast: so the bounds must hold for one of three
// telegrams in a row. A bridge with either fault misses them on every one.
void TestP1bridge::paced()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, bytespersecond);
    Bridge bridge;
    QVERIFY(bridge.start(arguments));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QStringList seen;
    int from = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Span whole = readwhole(client, 3000, from);
        QVERIFY2(whole.start >= 0, client.received.mid(from).constData());
        from = whole.last + 1;
        const qint64 bytes = whole.last + 1 - whole.start;
        const qint64 first = arrivalof(client.arrivals, whole.start);
        const qint64 spread = arrivalof(client.arrivals, whole.last) - first;
        const qint64 pastsecond = first % 1000;
        const qint64 linems = bytespersecond > 0 ? bytes * 1000 / bytespersecond : 0;
        if (pastsecond < 250 && spread >= linems * 6 / 10 - 10 && spread <= linems + 250
            && pastsecond + spread >= linems - 20)
            return;
        seen << QStringLiteral("%1 bytes from %2 ms past the second over %3 ms, the line taking %4 ms")
                    .arg(bytes).arg(pastsecond).arg(spread).arg(linems);
    }
    QFAIL(qPrintable(QStringLiteral("no telegram came paced: ") + seen.join(QStringLiteral("; "))));
}

// --period 0 sends telegrams back to back at the line's speed. A bridge
// that the machine holds up falls behind the line (it catches up one tick at
// most), and a reader held up reads a second's bytes late: so one of three
// seconds in a row must show the line's speed.
void TestP1bridge::backToBack()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--period", "0"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    client.readfor(5000, 1);
    QStringList seconds;
    for (int attempt = 0; attempt < 3; ++attempt) {
        client.received.clear();
        client.readfor(1000);
        const int size = client.received.size();
        const int telegrams = client.received.count("\r\n/");
        if (size >= 11520 / 2 && size <= 11520 * 12 / 10 && telegrams >= 5)
            return;
        seconds << QStringLiteral("%1 bytes, %2 telegrams").arg(size).arg(telegrams);
    }
    QFAIL(qPrintable(QStringLiteral("11520 bytes a second expected: ") + seconds.join(QStringLiteral("; "))));
}

// Clients connected at the same time get the same bytes: one meter, one
// line. One client leaving does not disturb the other.
void TestP1bridge::clientsShareTheLine()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.3"}));
    Client first;
    Client second;
    QVERIFY(first.connect(bridge.port));
    QVERIFY(second.connect(bridge.port));
    QVERIFY(bridge.logged("client " + second.peer() + " connected"));
    first.readfor(400);
    second.readfor(400);
    const QByteArray firsts = first.telegram(3000);
    const QByteArray seconds = second.telegram(3000);
    QVERIFY(!firsts.isEmpty());
    QCOMPARE(seconds, firsts);
    const QByteArray peer = second.peer();
    second.socket.disconnectFromHost();
    QVERIFY(bridge.logged("client " + peer + " disconnected after"));
    first.received.clear();
    QVERIFY(!first.telegram(3000).isEmpty());
    QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
}

// A client that connects while a telegram is on the line gets the rest of
// it, as on a serial splitter, then whole telegrams.
void TestP1bridge::joinsMidTelegram()
{
    Bridge bridge;
    // About half a second on the line from each whole second on.
    QVERIFY(bridge.start({"--meter", "dsmr22"}));
    // A busy machine may connect, or the bridge take the client on, too late
    // to meet the telegram on the line: then it tries at the next second. A
    // bridge that holds new clients back until a telegram starts fails every
    // attempt.
    for (int attempt = 0; attempt < 5; ++attempt) {
        waitpastsecond(150);
        Client client;
        QVERIFY(client.connect(bridge.port));
        client.readfor(1500);
        const int tailend = client.received.indexOf("\r\n!\r\n");
        const int start = client.received.indexOf('/');
        if (tailend <= 0 || (start >= 0 && start < tailend))
            continue;
        QVERIFY(!client.telegram(1000).isEmpty());
        return;
    }
    QFAIL("no connection made at the start of a telegram got the rest of it");
}

// The meter counts from the bridge's start whoever is connected: a second
// connection a few seconds of the meter's clock after the first (here ten
// times as fast as the wall clock) sees the registers moved on by what the
// powers shown add up to in the time between.
void TestP1bridge::registersCountForEveryone()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("telegram_fine.txt"), "--period", "0.2", "--speed", "10"}));
    const auto reading = [&bridge](QByteArray &telegram) {
        Client client;
        if (client.connect(bridge.port))
            telegram = client.telegram(3000);
        return !telegram.isEmpty();
    };
    QByteArray before;
    QByteArray after;
    QVERIFY(reading(before));
    QTest::qWait(400);
    QVERIFY(reading(after));
    const double seconds = double(stampseconds(groupof(after, "0-0:1.0.0")) - stampseconds(groupof(before, "0-0:1.0.0")));
    QVERIFY2(seconds >= 2, qPrintable(QString::number(seconds)));
    const auto energy = [](const QByteArray &telegram) {
        return readingof(telegram, "1-0:1.8.1") + readingof(telegram, "1-0:1.8.2");
    };
    const double counted = energy(after) - energy(before);
    const double expected = (readingof(before, "1-0:1.7.0") + readingof(after, "1-0:1.7.0")) / 2 * seconds / 3600;
    QVERIFY2(counted >= expected / 2 && counted <= expected * 2,
             qPrintable(QStringLiteral("counted %1 kWh in %2 s, the powers make %3 kWh")
                            .arg(counted).arg(seconds).arg(expected)));
}

void TestP1bridge::logsConnections()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2"}));
    QVERIFY(bridge.logged("serving meter a (telegram_a.txt), a telegram every 0.2 s at 115200 baud"));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray peer = client.peer();
    QVERIFY(bridge.logged("client " + peer + " connected"));
    QVERIFY(!client.telegram(10000).isEmpty());
    client.socket.write("AB\xff");
    QVERIFY(bridge.logged("client " + peer + " sent 3 bytes: 41 42 FF"));
    client.socket.disconnectFromHost();
    QVERIFY(bridge.logged("client " + peer + " disconnected after "));
}

void TestP1bridge::telnetNegotiation()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2", "--telnet"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO TERMINAL-TYPE, DO BINARY,
    // WILL BINARY, DO COM-PORT-OPTION, before any data.
    const QByteArray negotiation = QByteArray::fromHex("fffb01fffb03fffd18fffd00fffb00fffd2c");
    client.readfor(10000, negotiation.size());
    QCOMPARE(client.received.left(negotiation.size()).toHex(' '), negotiation.toHex(' '));
    QVERIFY(!client.telegram(10000).isEmpty());

    const QByteArray peer = client.peer();
    client.socket.write(QByteArray::fromHex("fffe01fffe03fffc18"));
    QVERIFY(bridge.logged("client " + peer + " answered DONT ECHO"));
    QVERIFY(bridge.logged("client " + peer + " answered DONT SUPPRESS-GO-AHEAD"));
    QVERIFY(bridge.logged("client " + peer + " answered WONT TERMINAL-TYPE"));
    // A request of the client's own is refused, between telegrams.
    client.socket.write(QByteArray::fromHex("fffd1f"));
    QVERIFY(bridge.logged("client " + peer + " sent DO NAWS"));
    client.readfor(1000);
    QVERIFY2(client.received.contains(QByteArray::fromHex("fffc1f")), client.received.toHex(' ').constData());
}

void TestP1bridge::telnetDoublesFF_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("raw") << false;
    QTest::newRow("telnet") << true;
}

void TestP1bridge::telnetDoublesFF()
{
    QFETCH(bool, telnet);
    const QByteArray sample = "/TST5\\\xff" "ODD\r\n\r\n1-0:1.8.1(000001.000*kWh)\r\n!0000\r\n";
    const QString file = samplefile(QStringLiteral("telegram_ff.txt"), sample);
    QVERIFY(!file.isEmpty());
    Bridge bridge;
    QStringList arguments{"--data", file, "--period", "0.2"};
    if (telnet)
        arguments << "--telnet";
    QVERIFY(bridge.start(arguments));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray telegram = client.telegram(10000);
    QCOMPARE(telegramlinelist(telegram).value(0), QByteArray(telnet ? "/TST5\\\xff\xff" "ODD" : "/TST5\\\xff" "ODD"));
}

void TestP1bridge::encryptedFrames_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("raw") << false;
    QTest::newRow("Telnet") << true;
}

void TestP1bridge::encryptedFrames()
{
    // Every telegram a frame of the system title given, the counter rising
    // by one, read whole through the meter link: raw, 0xFF as it is; in
    // Telnet mode, 0xFF doubled after the negotiation.
    QFETCH(bool, telnet);
    QTemporaryDir keys;
    QFile keyfile(keys.filePath("meter.key"));
    QVERIFY(keyfile.open(QIODevice::WriteOnly));
    keyfile.write(testencryptionkey().toHex() + "\n" + testauthenticationkey().toHex() + "\n");
    keyfile.close();
    QVERIFY(keyfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Bridge bridge;
    QStringList arguments{"--period", "0.2", "--encrypt", keyfile.fileName(), "--system-title", "LGZ12345"};
    if (telnet)
        arguments << "--telnet";
    QVERIFY(bridge.start(arguments));
    QVERIFY(bridge.logged("frame of system title LGZ12345"));
    MeterConnection connection(QStringLiteral("127.0.0.1"), QString::number(bridge.port));
    QVERIFY2(connection.isopen(), qPrintable(connection.error()));
    TelegramAssembler assembler;
    FrameDecryptor decryptor(FrameKeys{testencryptionkey(), testauthenticationkey()});
    QList<quint32> counters;
    int ffbytes = 0;
    QElapsedTimer clock;
    clock.start();
    // A frame of about 1 KiB holds four 0xFF bytes on average: the first
    // whole frame may start after the first, so a few are read.
    while (counters.size() < 4 && clock.elapsed() < 10000) {
        assembler.feed(connection.readcapture());
        while (assembler.waiting() > 0) {
            const QByteArray frame = assembler.takeoldest();
            QVERIFY(TelegramAssembler::isframe(frame));
            const DecryptedFrame decrypted = decryptor.decrypt(view(frame));
            QCOMPARE(int(decrypted.outcome), int(DecryptedFrame::Outcome::telegram));
            QVERIFY(decrypted.authenticated);
            QCOMPARE(decrypted.systemtitle, QByteArray("LGZ12345"));
            QVERIFY(decrypted.telegram.startsWith("/ISK5"));
            ffbytes += frame.count('\xFF');
            counters << decrypted.framecounter;
        }
    }
    // A reader held up by a busy machine takes more than four at once.
    QVERIFY2(counters.size() >= 4, qPrintable(QString::number(counters.size())));
    for (int index = 1; index < counters.size(); ++index)
        QCOMPARE(counters.at(index), counters.at(0) + quint32(index));
    QVERIFY(ffbytes > 0);
    // A raw bridge negotiates nothing, so the reader sends it nothing.
    if (!telnet)
        QVERIFY2(!bridge.logged(" sent ", 300), bridge.log.constData());
}

void TestP1bridge::delimiter()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.3", "--delimiter"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    for (int count = 0; count < 2; ++count) {
        QVERIFY(!client.telegram(10000).isEmpty());
        client.readfor(10000, 1);
        QVERIFY2(client.received.startsWith('>'), client.received.constData());
        client.received.remove(0, 1);
    }
}

// With --chunk the paced bytes are handed on in pieces of that size, the
// last of a telegram shorter: at 9600 baud, 100 bytes about every 100 ms.
// However late the reader reads, what it finds within a telegram ends at
// the end of a piece; it does not read the whole telegram at once.
void TestP1bridge::chunks()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two/telegram_a.txt"), "--chunk", "100", "--baud", "9600"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const Span whole = readwhole(client, 5000);
    QVERIFY2(whole.start >= 0, client.received.constData());
    QVERIFY(checksumright(client.received.mid(whole.start, whole.last + 1 - whole.start)));
    QList<qint64> readends;  // where the reads that ended within the telegram ended, from its start
    qint64 offset = 0;
    for (const Arrival &arrival : client.arrivals) {
        offset += arrival.bytes.size();
        if (offset > whole.start && offset <= whole.last)
            readends.append(offset - whole.start);
    }
    QVERIFY2(!readends.isEmpty(), "the telegram came in one read");
    for (const qint64 end : readends)
        QVERIFY2(end % 100 == 0, qPrintable(QStringLiteral("a read ended %1 bytes into the telegram").arg(end)));
}

void TestP1bridge::once()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2", "--once"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QVERIFY(!client.telegram(10000).isEmpty());
    client.readfor(700);  // three periods more
    QCOMPARE(client.received, QByteArray());
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

// A client that connects when a telegram has started but none of its bytes
// went out yet gets all of it, and it counts: here the line hands each
// telegram on in one piece as its last byte is carried, a quarter of a
// second after it started on the half second. Whether the client comes in
// time for the first telegram or not, it gets one whole, then no more.
void TestP1bridge::onceBeforeTheFirstByte()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--meter", "dsmr22", "--baud", "19200", "--period", "0.5", "--chunk", "4096", "--once"}));
    waitpastsecond(50);
    Client client;
    QVERIFY(client.connect(bridge.port));
    QVERIFY(!client.telegram(3000).isEmpty());
    client.readfor(700);  // the next telegram's time
    QCOMPARE(client.received, QByteArray());
}

void TestP1bridge::closeAfter()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2", "--close-after", "2", "--chunk", "300"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QVERIFY(!client.telegram(10000).isEmpty());
    QVERIFY(!client.telegram(10000).isEmpty());
    QVERIFY(client.closed());
    QCOMPARE(client.received, QByteArray());
    QVERIFY(bridge.logged("disconnected after 2 telegrams"));
}

// --serial on a terminal that is there: the telegrams go to it, paced.
void TestP1bridge::serialDevice()
{
#ifdef Q_OS_UNIX
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    Bridge bridge;
    QVERIFY(bridge.start({"--serial", slave, "--meter", "dsmr22", "--period", "0.5"}));
    QCOMPARE(bridge.device, slave);
    QVERIFY(bridge.logged("writing meter dsmr22 (telegram_dsmr22.txt), a telegram every 0.5 s at 9600 baud"));
    // Telegrams of 0.47 s start every 0.5 s (or, when one ends late, at the
    // next multiple).
    const QList<QByteArray> telegrams = readterminaltelegrams(master, 2, 5000);
    ::close(master);
    QVERIFY2(telegrams.size() >= 2, qPrintable(QString::number(telegrams.size())));
    QCOMPARE(telegrams[0].size(), readfile(QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/telegram_dsmr22.txt")).size());

    const QString plain = samplefile(QStringLiteral("notaterminal"), "x");
    const ProgramRun run = p1bridge({"--serial", plain});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);  // a failure, as bad usage
    QVERIFY2(run.err.startsWith("p1bridge: " + plain.toUtf8() + ": it is no terminal"), run.err.constData());
#else
    QSKIP("POSIX terminals only");
#endif
}

// --serial where nothing is: a pseudo-terminal of the bridge's own, its far
// end linked there. What nobody read while it was closed is lost, as on a
// line without a receiver; the link goes when the bridge stops.
void TestP1bridge::serialPseudoTerminal()
{
#ifdef Q_OS_UNIX
    const QString link = datadir.filePath(QStringLiteral("meter"));
    Bridge bridge;
    QVERIFY(bridge.start({"--serial", link, "--period", "0.5"}));
    QVERIFY(bridge.device.startsWith(QLatin1String("/dev/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), bridge.device);

    int reader = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QVERIFY(bridge.logged(link.toUtf8() + " was opened"));
    const QList<QByteArray> first = wholetelegrams(readterminal(reader, 1200));
    QVERIFY(!first.isEmpty());
    QVERIFY(checksumright(first.back()));
    ::close(reader);
    QVERIFY(bridge.logged(link.toUtf8() + " is closed"));

    // Two telegrams go out while nobody reads; opened again between two
    // telegrams, the line has nothing for the reader until the next telegram
    // starts, and that comes whole. A machine that holds up the bridge or
    // the test past the half second spoils an attempt; a line that keeps
    // what nobody read spoils every one.
    QTest::qWait(1000);
    QStringList attempts;
    for (int attempt = 0; attempt < 3; ++attempt) {
        waitpastsecond(250);
        reader = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const QByteArray early = readterminal(reader, 100);
        const QByteArray next = readterminal(reader, 600);
        ::close(reader);
        if (early.isEmpty() && next.startsWith('/') && checksumright(wholetelegrams(next).value(0)))
            break;
        attempts << QStringLiteral("%1 bytes at once, then: %2").arg(early.size()).arg(QString::fromLatin1(next.left(40)));
    }
    QVERIFY2(attempts.size() < 3, qPrintable(attempts.join(QLatin1Char('\n'))));

    QCOMPARE(::kill(pid_t(bridge.process.processId()), SIGTERM), 0);
    QVERIFY(bridge.process.waitForFinished(10000));
    QCOMPARE(bridge.process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
#else
    QSKIP("POSIX terminals only");
#endif
}

void TestP1bridge::stopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT");
#endif
}

void TestP1bridge::stopsOnSignal()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signal);
    QFETCH(QByteArray, name);
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QVERIFY(!client.telegram(10000).isEmpty());
    const QByteArray peer = client.peer();
    QCOMPARE(::kill(pid_t(bridge.process.processId()), signal), 0);
    QVERIFY(bridge.process.waitForFinished(10000));
    QCOMPARE(bridge.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.process.exitCode(), 0);
    QVERIFY(bridge.logged("stopping on " + name + " after "));
    QVERIFY(bridge.logged("client " + peer + " disconnected"));
    QVERIFY(client.closed());
#else
    QSKIP("POSIX signals only");
#endif
}

void TestP1bridge::portInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(taken.serverPort());
    const ProgramRun run = p1bridge({"--port", QString::fromLatin1(port), "--data", datadir.filePath("two")});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);  // a failure, as bad usage
    QCOMPARE(run.err, "p1bridge: cannot listen on 127.0.0.1:" + port + ": address in use\n");
    QCOMPARE(run.out, QByteArray());
}

void TestP1bridge::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("unknown option '--bogus'");
    QTest::newRow("unknown with value") << QStringList{"--bogus=1"} << QByteArray("unknown option '--bogus'");
    QTest::newRow("single dash") << QStringList{"-x"} << QByteArray("unknown option '-x'");
    QTest::newRow("argument") << QStringList{"extra"} << QByteArray("unexpected argument 'extra'");
    QTest::newRow("port too large") << QStringList{"--port", "65536"} << QByteArray("--port: '65536' is not a port number");
    QTest::newRow("port not a number") << QStringList{"--port", "2x"} << QByteArray("--port: '2x' is not a port number");
    QTest::newRow("port negative") << QStringList{"--port=-1"} << QByteArray("--port: '-1' is not a port number");
    QTest::newRow("port missing") << QStringList{"--port"} << QByteArray("option '--port' needs a value");
    QTest::newRow("period too short") << QStringList{"--period", "0.005"} << QByteArray("--period: '0.005' is not 0 or a number of seconds");
    QTest::newRow("period negative") << QStringList{"--period", "-1"} << QByteArray("--period: '-1'");
    QTest::newRow("period text") << QStringList{"--period", "often"} << QByteArray("--period: 'often'");
    QTest::newRow("period nan") << QStringList{"--period", "nan"} << QByteArray("--period: 'nan'");
    QTest::newRow("baud") << QStringList{"--baud", "100"} << QByteArray("--baud: '100' is not 0 or a line speed");
    QTest::newRow("chunk zero") << QStringList{"--chunk", "0"} << QByteArray("--chunk: '0' is not a number of bytes");
    QTest::newRow("close-after zero") << QStringList{"--close-after", "0"} << QByteArray("--close-after: '0'");
    QTest::newRow("host name") << QStringList{"--host", "nowhere.invalid"} << QByteArray("--host: 'nowhere.invalid' is not an IP address");
    QTest::newRow("flag with value") << QStringList{"--telnet=yes"} << QByteArray("option '--telnet' takes no value");
    QTest::newRow("once and close") << QStringList{"--once", "--close-after", "2"} << QByteArray("--once and --close-after");
    QTest::newRow("flood unpaced") << QStringList{"--period", "0", "--baud", "0"} << QByteArray("--period 0 sends telegrams back to back");
    QTest::newRow("serial and telnet") << QStringList{"--serial", "x", "--telnet"} << QByteArray("--serial writes to one line");
    QTest::newRow("unknown meter") << QStringList{"--meter", "dsmr99"}
                                   << QByteArray("--meter: no meter 'dsmr99'; 'p1bridge --list' shows the meters");
    QTest::newRow("data missing") << QStringList{"--data", "/nonexistent/p1bridge"} << QByteArray("--data: /nonexistent/p1bridge does not exist");
    QTest::newRow("data without telegrams") << QStringList{"--data", datadir.filePath("empty")}
                                            << ("--data: no telegram_*.txt files in " + datadir.filePath("empty").toUtf8());
}

void TestP1bridge::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const ProgramRun run = p1bridge(arguments);
    QVERIFY(run.finished);
    QVERIFY(!run.crashed);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.startsWith("p1bridge: " + message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void TestP1bridge::help()
{
    const ProgramRun run = p1bridge({"--help"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    const QByteArray text = run.out;
    for (const char *option : {"--meter", "--list", "--period", "--baud", "--chunk", "--delimiter", "--telnet",
                               "--once", "--close-after", "--host", "--port", "--serial", "--data", "--version",
                               "--help"})
        QVERIFY2(text.contains(option), option);
    // The figures come from the constants.
    QVERIFY(text.contains("default dsmr50"));
    QVERIFY(text.contains("115200") && text.contains("9600"));
    QVERIFY(text.contains("every 5 ms"));
}

KESTRUM_GUILESS_SUITE_MAIN(TestP1bridge)
#include "test_p1bridge.moc"
