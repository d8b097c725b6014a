// p1bridge: the live telegrams it makes, and the program itself run as a
// process and talked to over real TCP connections on 127.0.0.1.

#include "tools/p1bridge/bridgeoptions.h"
#include "tools/p1bridge/bridgetelnet.h"
#include "tools/p1bridge/livetelegram.h"
#include "tools/p1bridge/metersimulation.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <cctype>
#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A three-phase meter that writes its currents with two decimals.
const QByteArray threephase =
    "/TST5\\2THREEPHASE-01\r\n"
    "\r\n"
    "1-3:0.2.8(50)\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "0-0:96.1.1(4B38454730)\r\n"
    "1-0:1.8.1(001000.000*kWh)\r\n"
    "1-0:1.8.2(002000.000*kWh)\r\n"
    "1-0:2.8.1(000300.000*kWh)\r\n"
    "1-0:2.8.2(000400.000*kWh)\r\n"
    "0-0:96.14.0(0002)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "1-0:2.7.0(00.000*kW)\r\n"
    "0-0:96.7.21(00004)\r\n"
    "1-0:32.7.0(230.0*V)\r\n"
    "1-0:52.7.0(230.0*V)\r\n"
    "1-0:72.7.0(230.0*V)\r\n"
    "1-0:31.7.0(000.00*A)\r\n"
    "1-0:51.7.0(000.00*A)\r\n"
    "1-0:71.7.0(000.00*A)\r\n"
    "1-0:21.7.0(00.000*kW)\r\n"
    "1-0:41.7.0(00.000*kW)\r\n"
    "1-0:61.7.0(00.000*kW)\r\n"
    "1-0:22.7.0(00.000*kW)\r\n"
    "1-0:42.7.0(00.000*kW)\r\n"
    "1-0:62.7.0(00.000*kW)\r\n"
    "0-1:24.1.0(003)\r\n"
    "0-1:96.1.0(4730303339)\r\n"
    "0-1:24.2.1(240101000000W)(01000.000*m3)\r\n"
    "!0000\r\n";

// A single-phase meter with whole amperes.
const QByteArray singlephase =
    "/TST4\\SINGLEPHASE-02\r\n"
    "\r\n"
    "1-3:0.2.8(42)\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "1-0:1.8.1(000100.000*kWh)\r\n"
    "1-0:1.8.2(000200.000*kWh)\r\n"
    "1-0:2.8.1(000000.000*kWh)\r\n"
    "1-0:2.8.2(000000.000*kWh)\r\n"
    "0-0:96.14.0(0001)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "1-0:2.7.0(00.000*kW)\r\n"
    "1-0:31.7.0(000*A)\r\n"
    "1-0:21.7.0(00.000*kW)\r\n"
    "1-0:22.7.0(00.000*kW)\r\n"
    "0-1:24.2.1(240101000000W)(00050.000*m3)\r\n"
    "!ABCD\r\n";

// An older meter: no checksum, gas on the line after 0-1:24.3.0.
const QByteArray oldmeter =
    "/TST3\\OLDMETER-03\r\n"
    "\r\n"
    "1-0:1.8.1(00100.000*kWh)\r\n"
    "1-0:1.8.2(00200.000*kWh)\r\n"
    "1-0:2.8.1(00000.000*kWh)\r\n"
    "1-0:2.8.2(00000.000*kWh)\r\n"
    "0-0:96.14.0(0001)\r\n"
    "1-0:1.7.0(0000.00*kW)\r\n"
    "1-0:2.7.0(0000.00*kW)\r\n"
    "0-1:24.3.0(240101000000)(00)(60)(1)(0-1:24.2.1)(m3)\r\n"
    "(00050.000)\r\n"
    "!\r\n";

quint16 crc16arc(const QByteArray &bytes)
{
    quint16 crc = 0;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QList<QByteArray> linesof(const QByteArray &telegram)
{
    QList<QByteArray> lines = telegram.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

QByteArray lineof(const QByteArray &telegram, const QByteArray &code)
{
    for (const QByteArray &line : linesof(telegram))
        if (line.startsWith(code + '('))
            return line;
    return {};
}

// The inner text of the group-th parenthesised value of code's line.
QByteArray groupof(const QByteArray &telegram, const QByteArray &code, int group = 0)
{
    const QByteArray line = lineof(telegram, code);
    int from = 0;
    for (int index = 0;; ++index) {
        const int open = line.indexOf('(', from);
        const int close = line.indexOf(')', open + 1);
        if (open < 0 || close < 0)
            return {};
        if (index == group)
            return line.mid(open + 1, close - open - 1);
        from = close + 1;
    }
}

bool isnumber(const QByteArray &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// The number of code's line, before its unit.
double readingof(const QByteArray &telegram, const QByteArray &code, int group = 0)
{
    const QByteArray inner = groupof(telegram, code, group);
    const QByteArray number = inner.left(inner.indexOf('*') < 0 ? inner.size() : inner.indexOf('*'));
    if (!isnumber(number))
        return qQNaN();
    return number.toDouble();
}

// The "!" line of a telegram and whether its checksum is the CRC16/ARC
// from "/" to "!".
bool checksumright(const QByteArray &telegram)
{
    const int start = telegram.indexOf('/');
    const int bang = telegram.indexOf("\r\n!") + 2;
    const QByteArray written = telegram.mid(bang + 1, 4);
    const QByteArray computed =
        QByteArray::number(crc16arc(telegram.mid(start, bang - start + 1)), 16).rightJustified(4, '0');
    return written.toUpper() == computed.toUpper();
}

// The first line that begins with "!".
QByteArray bangline(const QByteArray &telegram)
{
    for (const QByteArray &line : linesof(telegram))
        if (line.startsWith('!'))
            return line;
    return {};
}

QStringList heardtexts(const QVector<TelnetHeard> &heard)
{
    QStringList texts;
    for (const TelnetHeard &item : heard)
        texts.append(telnetheardtext(item));
    return texts;
}

// The telegrams in the steps of a meter simulation, from start on.
QList<QByteArray> livesteps(const QByteArray &sample, const QDateTime &start, int steps, double seconds)
{
    QList<QByteArray> telegrams;
    MeterState meter = startmeter(start);
    for (int step = 0; step < steps; ++step) {
        telegrams.append(livetelegram(sample, meter));
        meter = advancemeter(meter, start.addMSecs(qRound64((step + 1) * seconds * 1000)));
    }
    return telegrams;
}

// A Wednesday noon, on the day tariff, in a zone without summer time.
QDateTime weekdaynoon()
{
    return QDateTime(QDate(2024, 3, 6), QTime(12, 0), Qt::UTC);
}

// Runs p1bridge with arguments to its end.
ProgramRun p1bridge(const QStringList &arguments)
{
    return runprogram(QStringLiteral(P1BRIDGE_PATH), arguments);
}

// p1bridge run as a process on a free port.
struct Bridge {
    QProcess process;
    quint16 port = 0;
    QByteArray log;

    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(P1BRIDGE_PATH), QStringList{"--port", "0"} + arguments);
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && process.state() == QProcess::Running && clock.elapsed() < 10000)
            process.waitForReadyRead(100);
        const QByteArray first = process.readLine();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^p1bridge: listening on 127\\.0\\.0\\.1:(\\d+)\n$"))
                .match(QString::fromLatin1(first));
        port = quint16(match.captured(1).toUInt());
        return match.hasMatch() && port != 0;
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

// A client of the bridge, collecting what it receives.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    bool connect(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }

    QByteArray peer() const
    {
        return "127.0.0.1:" + QByteArray::number(socket.localPort());
    }

    // Reads for up to milliseconds until received holds at least bytes.
    void readfor(int milliseconds, int bytes = std::numeric_limits<int>::max())
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds && received.size() < bytes) {
            socket.waitForReadyRead(20);
            received += socket.readAll();
        }
    }

    // Reads until the bridge closes the connection, up to milliseconds.
    bool closed(int milliseconds = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < milliseconds) {
            socket.waitForReadyRead(20);
            received += socket.readAll();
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
            socket.waitForReadyRead(20);
            received += socket.readAll();
        }
    }
};

}

class TestP1bridge : public QObject {
    Q_OBJECT

    QTemporaryDir datadir;
    QString samplefile(const QString &name, const QByteArray &bytes);

private slots:
    void initTestCase();

    void crcOfTheTestItself();
    void liveTelegramKeepsFormat_data();
    void liveTelegramKeepsFormat();
    void liveTelegramTimestamps_data();
    void liveTelegramTimestamps();
    void liveTelegramCountsUp_data();
    void liveTelegramCountsUp();
    void liveTelegramReadingsConsistent_data();
    void liveTelegramReadingsConsistent();
    void liveTelegramGas_data();
    void liveTelegramGas();
    void liveTelegramEdgeValues_data();
    void liveTelegramEdgeValues();
    void telnetListen_data();
    void telnetListen();
    void telnetEscape();
    void optionsAccepted();

    void servesTelegramAtOnce();
    void servesSamplesInTurn();
    void servesBuiltInSamples();
    void clientsServedIndependently();
    void logsConnections();
    void telnetNegotiation();
    void telnetDoublesFF_data();
    void telnetDoublesFF();
    void delimiter();
    void chunks();
    void once();
    void closeAfter();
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
}

void TestP1bridge::crcOfTheTestItself()
{
    QCOMPARE(crc16arc("123456789"), quint16(0xBB3D));
    QFile example(QStringLiteral(KESTRUM_TELEGRAMS "/dsmr502_standard_example_crcE47C.txt"));
    if (!example.open(QIODevice::ReadOnly))
        QSKIP("the real-world telegrams are not there");
    QVERIFY(checksumright(example.readAll()));
}

void TestP1bridge::liveTelegramKeepsFormat_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::newRow("three phases") << threephase;
    QTest::newRow("single phase") << singlephase;
    QTest::newRow("old meter") << oldmeter;
    for (const char *directory : {KESTRUM_TELEGRAMS, KESTRUM_BRIDGE_SAMPLES}) {
        const QDir dir(QString::fromUtf8(directory));
        for (const QString &name : dir.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
            if (name.startsWith(QLatin1String("capture_")))
                continue;
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::newRow(qPrintable(name)) << file.readAll();
        }
    }
}

// Only digits change, and S and W, and nothing moves.
void TestP1bridge::liveTelegramKeepsFormat()
{
    QFETCH(QByteArray, sample);
    const QDateTime start = weekdaynoon();
    const int bang = sample.indexOf("\r\n!") + 2;
    for (const QByteArray &live : livesteps(sample, start.addDays(-1), 1, 0)
             + livesteps(sample, start, 3, 3600 * 7)) {
        QCOMPARE(live.size(), sample.size());
        for (int at = 0; at < sample.size(); ++at) {
            const char was = sample[at];
            const char is = live[at];
            if (was == is)
                continue;
            const bool digits = std::isdigit(uchar(was)) && std::isdigit(uchar(is));
            const bool letter = (was == 'S' || was == 'W') && (is == 'S' || is == 'W');
            const bool checksum = bang >= 2 && at > bang && at <= bang + 4;
            if (!digits && !letter && !(checksum && std::isxdigit(uchar(is))))
                QFAIL(qPrintable(QStringLiteral("byte %1 changed from '%2' to '%3' in:\n%4")
                                     .arg(at).arg(was).arg(is).arg(QString::fromLatin1(live))));
        }
        const QByteArray closing = bangline(sample);
        if (QRegularExpression(QStringLiteral("^![0-9A-Fa-f]{4}$")).match(QString::fromLatin1(closing)).hasMatch())
            QVERIFY2(checksumright(live), live.constData());
        else
            QCOMPARE(bangline(live), closing);
    }
}

void TestP1bridge::liveTelegramTimestamps_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("summer") << QDate(2024, 7, 1) << QTime(13, 5, 9) << QByteArray("240701130509S");
    QTest::newRow("winter") << QDate(2024, 1, 15) << QTime(23, 59, 58) << QByteArray("240115235958W");
    QTest::newRow("last summer hour") << QDate(2024, 10, 27) << QTime(1, 30) << QByteArray("241027013000S");
}

void TestP1bridge::liveTelegramTimestamps()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QByteArray, expected);
    const QTimeZone amsterdam("Europe/Amsterdam");
    if (!amsterdam.isValid())
        QSKIP("the time zone Europe/Amsterdam is not known here");
    const QDateTime now(date, time, amsterdam);
    const QByteArray live = livetelegram(threephase, startmeter(now));
    QCOMPARE(groupof(live, "0-0:1.0.0"), expected);
    QCOMPARE(groupof(live, "0-1:24.2.1"), expected);
    // A timestamp without the letter stays without it.
    QCOMPARE(groupof(livetelegram(oldmeter, startmeter(now)), "0-1:24.3.0"), expected.left(12));
}

void TestP1bridge::liveTelegramCountsUp_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("tariff");
    QTest::newRow("weekday noon") << weekdaynoon() << 1;
    QTest::newRow("weekday night") << QDateTime(QDate(2024, 3, 6), QTime(23, 30), Qt::UTC) << 2;
    QTest::newRow("early morning") << QDateTime(QDate(2024, 3, 6), QTime(6, 0), Qt::UTC) << 2;
    QTest::newRow("saturday noon") << QDateTime(QDate(2024, 3, 9), QTime(12, 0), Qt::UTC) << 2;
}

// The register of the tariff in force counts what the powers shown add up
// to; the other tariff's registers stand still.
void TestP1bridge::liveTelegramCountsUp()
{
    QFETCH(QDateTime, start);
    QFETCH(int, tariff);
    const QList<QByteArray> telegrams = livesteps(threephase, start, 121, 1.0);
    const QByteArray in[2] = {tariff == 1 ? "1-0:1.8.1" : "1-0:1.8.2", tariff == 1 ? "1-0:2.8.1" : "1-0:2.8.2"};
    const QByteArray out[2] = {tariff == 1 ? "1-0:1.8.2" : "1-0:1.8.1", tariff == 1 ? "1-0:2.8.2" : "1-0:2.8.1"};
    const QByteArray totals[2] = {"1-0:1.7.0", "1-0:2.7.0"};
    for (int direction = 0; direction < 2; ++direction) {
        double energy = 0;
        for (int step = 1; step < telegrams.size(); ++step) {
            energy += readingof(telegrams[step], totals[direction]) / 3600.0;
            QVERIFY(readingof(telegrams[step], in[direction]) >= readingof(telegrams[step - 1], in[direction]));
            QCOMPARE(readingof(telegrams[step], out[direction]), readingof(telegrams[0], out[direction]));
        }
        const double counted = readingof(telegrams.back(), in[direction]) - readingof(telegrams[0], in[direction]);
        QVERIFY2(energy > 0.01, qPrintable(QString::number(energy)));
        QVERIFY2(std::abs(counted - energy) <= 0.002 + 0.02 * energy,
                 qPrintable(QStringLiteral("counted %1 kWh, powers add up to %2 kWh").arg(counted).arg(energy)));
    }
    QCOMPARE(readingof(telegrams.back(), "0-0:96.14.0"), double(tariff));
}

void TestP1bridge::liveTelegramReadingsConsistent_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("phases");
    QTest::addColumn<double>("resolution");  // of the current, in A
    QTest::newRow("three phases") << threephase << 3 << 0.01;
    QTest::newRow("single phase") << singlephase << 1 << 1.0;
}

// Power is voltage times current, totals are the sums of the phases shown,
// a phase either draws or feeds in, voltages stay near 230 V, and the
// readings vary.
void TestP1bridge::liveTelegramReadingsConsistent()
{
    QFETCH(QByteArray, sample);
    QFETCH(int, phases);
    QFETCH(double, resolution);
    const QByteArray drawn[3] = {"1-0:21.7.0", "1-0:41.7.0", "1-0:61.7.0"};
    const QByteArray fed[3] = {"1-0:22.7.0", "1-0:42.7.0", "1-0:62.7.0"};
    const QByteArray volts[3] = {"1-0:32.7.0", "1-0:52.7.0", "1-0:72.7.0"};
    const QByteArray amps[3] = {"1-0:31.7.0", "1-0:51.7.0", "1-0:71.7.0"};
    QSet<QByteArray> powers;
    for (const QByteArray &live : livesteps(sample, weekdaynoon(), 300, 0.9)) {
        double drawntotal = 0;
        double fedtotal = 0;
        for (int phase = 0; phase < phases; ++phase) {
            const double in = readingof(live, drawn[phase]);
            const double out = readingof(live, fed[phase]);
            const double current = readingof(live, amps[phase]);
            const double voltage = phases == 3 ? readingof(live, volts[phase]) : 230.0;
            QVERIFY(voltage >= 207 && voltage <= 253);
            QVERIFY2(in == 0 || out == 0, live.constData());
            QVERIFY(in + out > 0);
            // Rounding of power, current and voltage; without voltage
            // lines the meter's voltage is only known to be near 230 V.
            const double tolerance = 0.5 + voltage * resolution / 2 + (phases == 3 ? 0.05 : 5.0) * current;
            QVERIFY2(std::abs((in + out) * 1000 - voltage * current) <= tolerance, live.constData());
            drawntotal += in;
            fedtotal += out;
            powers.insert(groupof(live, drawn[phase]));
        }
        QCOMPARE(qRound(readingof(live, "1-0:1.7.0") * 1000), qRound(drawntotal * 1000));
        QCOMPARE(qRound(readingof(live, "1-0:2.7.0") * 1000), qRound(fedtotal * 1000));
    }
    QVERIFY2(powers.size() > 50, qPrintable(QString::number(powers.size())));
}

void TestP1bridge::liveTelegramGas_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("group");
    QTest::newRow("0-1:24.2.1") << threephase << QByteArray("0-1:24.2.1") << 1;
    QTest::newRow("next line") << oldmeter << QByteArray("") << 0;
}

// Over an hour the gas counts up by what a household burns.
void TestP1bridge::liveTelegramGas()
{
    QFETCH(QByteArray, sample);
    QFETCH(QByteArray, code);
    QFETCH(int, group);
    const QList<QByteArray> telegrams = livesteps(sample, weekdaynoon(), 361, 10.0);
    double previous = readingof(telegrams[0], code, group);
    for (const QByteArray &live : telegrams) {
        const double gas = readingof(live, code, group);
        QVERIFY(gas >= previous);
        previous = gas;
    }
    const double hour = previous - readingof(telegrams[0], code, group);
    QVERIFY2(hour >= 0.1 && hour <= 1.5, qPrintable(QString::number(hour)));
}

void TestP1bridge::liveTelegramEdgeValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");  // a regular expression
    QTest::newRow("register wraps round") << QByteArray("1-0:1.8.1(999999.999*kWh)")
                                          << QByteArray("^1-0:1\\.8\\.1\\((999999\\.999|00000[0-9]\\.[0-9]{3})\\*kWh\\)$");
    QTest::newRow("too large to show") << QByteArray("1-0:32.7.0(9*V)") << QByteArray("^1-0:32\\.7\\.0\\(9\\*V\\)$");
    QTest::newRow("no decimals") << QByteArray("1-0:21.7.0(0*kW)") << QByteArray("^1-0:21\\.7\\.0\\([01]\\*kW\\)$");
    QTest::newRow("not a number") << QByteArray("1-0:1.7.0(abc*kW)") << QByteArray("^1-0:1\\.7\\.0\\(abc\\*kW\\)$");
    QTest::newRow("empty value") << QByteArray("1-0:1.8.1()") << QByteArray("^1-0:1\\.8\\.1\\(\\)$");
    QTest::newRow("no group") << QByteArray("1-0:1.8.1(12") << QByteArray("^1-0:1\\.8\\.1\\(12$");
    QTest::newRow("empty gas channel") << QByteArray("0-1:24.2.1(700101010000W)(00000000)")
                                       << QByteArray("^0-1:24\\.2\\.1\\(700101010000W\\)\\(00000000\\)$");
    QTest::newRow("gas on channel 2") << QByteArray("0-2:24.2.1(200426223001S)(00246.138*m3)")
                                      << QByteArray("^0-2:24\\.2\\.1\\(240306[0-9]{6}W\\)\\(0024[67]\\.[0-9]{3}\\*m3\\)$");
    QTest::newRow("short timestamp") << QByteArray("0-0:1.0.0(2004262233W)") << QByteArray("^0-0:1\\.0\\.0\\(2004262233W\\)$");
    QTest::newRow("unknown code") << QByteArray("0-0:96.7.21(00004)") << QByteArray("^0-0:96\\.7\\.21\\(00004\\)$");
}

void TestP1bridge::liveTelegramEdgeValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    const QByteArray sample = "/TST5\\2EDGE\r\n\r\n" + line + "\r\n!\r\n";
    for (const QByteArray &live : livesteps(sample, weekdaynoon(), 3, 3600)) {
        const QByteArray shown = linesof(live).value(2);
        QVERIFY2(QRegularExpression(QString::fromLatin1(expected)).match(QString::fromLatin1(shown)).hasMatch(),
                 shown.constData());
    }
}

void TestP1bridge::telnetListen_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("refusals") << QList<QByteArray>{QByteArray::fromHex("fffe01fffc18")}
                              << QStringList{"DONT ECHO", "WONT TERMINAL-TYPE"};
    QTest::newRow("split after IAC") << QList<QByteArray>{QByteArray::fromHex("ff"), QByteArray::fromHex("fe2c")}
                                     << QStringList{"DONT COM-PORT-OPTION"};
    QTest::newRow("split before option") << QList<QByteArray>{QByteArray::fromHex("fffd"), QByteArray::fromHex("1f")}
                                         << QStringList{"DO NAWS"};
    QTest::newRow("doubled 255 is data") << QList<QByteArray>{QByteArray::fromHex("41ffff42")}
                                         << QStringList{"3 data bytes: 41 FF 42"};
    QTest::newRow("subnegotiation") << QList<QByteArray>{QByteArray::fromHex("fffa18007874"), QByteArray::fromHex("fff0")}
                                    << QStringList{"SB TERMINAL-TYPE 00 78 74"};
    QTest::newRow("other commands") << QList<QByteArray>{QByteArray::fromHex("fff1fff6ff07")}
                                    << QStringList{"NOP", "AYT", "command 7"};
    QTest::newRow("unknown option") << QList<QByteArray>{QByteArray::fromHex("fffb99")}
                                    << QStringList{"WILL 153"};
}

void TestP1bridge::telnetListen()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QStringList, expected);
    TelnetListener listener;
    QStringList heard;
    for (const QByteArray &arrival : arrivals)
        heard += heardtexts(telnetlisten(listener, arrival));
    QCOMPARE(heard, expected);
}

void TestP1bridge::telnetEscape()
{
    QCOMPARE(telnetescape(QByteArray::fromHex("41ff42ffff")), QByteArray::fromHex("41ffff42ffffffff"));
    QCOMPARE(telnetescape("/ABC\r\n!1234\r\n"), QByteArray("/ABC\r\n!1234\r\n"));
}

void TestP1bridge::optionsAccepted()
{
    BridgeOptions options;
    QString error;
    QVERIFY2(parsebridgeoptions({"--host", "::1", "--port=0", "--period", "0.25", "--telnet", "--delimiter",
                                 "--chunk", "7", "--close-after", "3", "--data", "x"},
                                options, error),
             qPrintable(error));
    QCOMPARE(options.host, QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(options.port, quint16(0));
    QCOMPARE(options.period, 0.25);
    QVERIFY(options.telnet && options.delimiter && !options.once);
    QCOMPARE(options.chunk, 7);
    QCOMPARE(options.closeafter, 3);
    QCOMPARE(options.data, QStringLiteral("x"));

    BridgeOptions defaults;
    QVERIFY(parsebridgeoptions({}, defaults, error));
    QCOMPARE(defaults.host, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(defaults.port, quint16(2323));
    QCOMPARE(defaults.period, 1.0);
    QCOMPARE(defaults.chunk, 0);
}

void TestP1bridge::servesTelegramAtOnce()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two/telegram_a.txt"), "--period", "60"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray telegram = client.telegram(10000);
    QVERIFY2(!telegram.isEmpty(), client.received.constData());
    QVERIFY(telegram.startsWith("/TST5\\2THREEPHASE-01\r\n"));
    QVERIFY(QRegularExpression(QStringLiteral("\r\n![0-9A-F]{4}\r\n$")).match(QString::fromLatin1(telegram)).hasMatch());
    QVERIFY(checksumright(telegram));
    QCOMPARE(telegram.size(), threephase.size());

    const QByteArray stamp = groupof(telegram, "0-0:1.0.0");
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime sent = QDateTime::fromString(QString::fromLatin1(stamp.left(12)), QStringLiteral("yyMMddHHmmss")).addYears(100);
    QVERIFY2(std::abs(sent.secsTo(QDateTime(now.date(), now.time()))) <= 30, stamp.constData());
    QCOMPARE(stamp.right(1), QByteArray(now.isDaylightTime() ? "S" : "W"));
    QCOMPARE(groupof(telegram, "0-1:24.2.1"), stamp);
}

void TestP1bridge::servesSamplesInTurn()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QList<QByteArray> identifications;
    for (int count = 0; count < 3; ++count) {
        const QByteArray telegram = client.telegram(10000);
        QVERIFY(checksumright(telegram));
        identifications.append(linesof(telegram).value(0));
    }
    QCOMPARE(identifications,
             (QList<QByteArray>{"/TST5\\2THREEPHASE-01", "/TST4\\SINGLEPHASE-02", "/TST5\\2THREEPHASE-01"}));
}

void TestP1bridge::servesBuiltInSamples()
{
    const QDir data(QStringLiteral(KESTRUM_BRIDGE_SAMPLES));
    const QStringList names = data.entryList({"telegram_*.txt"}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        QSKIP("tests/data holds no sample telegrams");
    QFile first(data.filePath(names.front()));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray sample = first.readAll();

    Bridge bridge;
    QVERIFY(bridge.start({"--period", "60"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray telegram = client.telegram(10000);
    QCOMPARE(linesof(telegram).value(0), linesof(sample).value(0));
    QCOMPARE(telegram.size(), sample.size());

    const ProgramRun list = p1bridge({"--list"});
    QVERIFY(list.finished);
    QCOMPARE(list.status, 0);
    const QByteArray listed = list.out;
    for (const QString &name : names)
        QVERIFY2(listed.contains(name.toUtf8()), listed.constData());
}

void TestP1bridge::clientsServedIndependently()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "60"}));
    Client early;
    QVERIFY(early.connect(bridge.port));
    QVERIFY(early.telegram(10000).startsWith("/TST5\\2THREEPHASE-01"));
    QTest::qWait(300);
    Client late;
    QVERIFY(late.connect(bridge.port));
    // The late client starts with the first sample too, at once.
    QVERIFY(late.telegram(10000).startsWith("/TST5\\2THREEPHASE-01"));
    const QByteArray peer = late.peer();
    late.socket.disconnectFromHost();
    QVERIFY(bridge.logged("client " + peer + " disconnected after 1 telegram"));
    early.readfor(300);
    QCOMPARE(early.socket.state(), QAbstractSocket::ConnectedState);
}

void TestP1bridge::logsConnections()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "60"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray peer = client.peer();
    QVERIFY(bridge.logged("client " + peer + " connected"));
    QVERIFY(!client.telegram(10000).isEmpty());
    client.socket.write("AB\xff");
    QVERIFY(bridge.logged("client " + peer + " sent 3 bytes: 41 42 FF"));
    client.socket.disconnectFromHost();
    QVERIFY(bridge.logged("client " + peer + " disconnected after 1 telegram"));
}

void TestP1bridge::telnetNegotiation()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "60", "--telnet"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO TERMINAL-TYPE, DO BINARY,
    // WILL BINARY, DO COM-PORT-OPTION, then the first telegram.
    const QByteArray negotiation = QByteArray::fromHex("fffb01fffb03fffd18fffd00fffb00fffd2c");
    client.readfor(10000, negotiation.size() + 1);
    QCOMPARE(client.received.left(negotiation.size() + 1).toHex(' '), (negotiation + '/').toHex(' '));
    QVERIFY(!client.telegram(10000).isEmpty());

    const QByteArray peer = client.peer();
    client.socket.write(QByteArray::fromHex("fffe01fffe03fffc18"));
    QVERIFY(bridge.logged("client " + peer + " answered DONT ECHO"));
    QVERIFY(bridge.logged("client " + peer + " answered DONT SUPPRESS-GO-AHEAD"));
    QVERIFY(bridge.logged("client " + peer + " answered WONT TERMINAL-TYPE"));
    // A request of the client's own is refused.
    client.socket.write(QByteArray::fromHex("fffd1f"));
    QVERIFY(bridge.logged("client " + peer + " sent DO NAWS"));
    client.readfor(5000, 3);
    QCOMPARE(client.received.toHex(' '), QByteArray("ff fc 1f"));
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
    QStringList arguments{"--data", file, "--period", "60"};
    if (telnet)
        arguments << "--telnet";
    QVERIFY(bridge.start(arguments));
    Client client;
    QVERIFY(client.connect(bridge.port));
    const QByteArray telegram = client.telegram(10000);
    QCOMPARE(linesof(telegram).value(0), QByteArray(telnet ? "/TST5\\\xff\xff" "ODD" : "/TST5\\\xff" "ODD"));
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

void TestP1bridge::chunks()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two/telegram_a.txt"), "--period", "60", "--chunk", "100"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QElapsedTimer clock;
    int arrivals = 0;
    qint64 first = -1;
    qint64 last = -1;
    clock.start();
    while (client.received.size() < threephase.size() && clock.elapsed() < 10000) {
        if (!client.socket.waitForReadyRead(50))
            continue;
        client.received += client.socket.readAll();
        ++arrivals;
        last = clock.elapsed();
        if (first < 0)
            first = last;
    }
    QCOMPARE(client.received.size(), threephase.size());
    QVERIFY(checksumright(client.received));
    // Ten pieces, 20 ms apart.
    QVERIFY2(arrivals >= 3, qPrintable(QString::number(arrivals)));
    QVERIFY2(last - first >= 90, qPrintable(QString::number(last - first)));
}

void TestP1bridge::once()
{
    Bridge bridge;
    QVERIFY(bridge.start({"--data", datadir.filePath("two"), "--period", "0.2", "--once"}));
    Client client;
    QVERIFY(client.connect(bridge.port));
    QVERIFY(!client.telegram(10000).isEmpty());
    client.readfor(1500);
    QCOMPARE(client.received, QByteArray());
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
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
    QVERIFY(bridge.logged("stopping on " + name));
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
    QCOMPARE(run.status, 1);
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
    QTest::newRow("port missing") << QStringList{"--port"} << QByteArray("--port needs a value");
    QTest::newRow("period zero") << QStringList{"--period", "0"} << QByteArray("--period: '0' is not a number of seconds");
    QTest::newRow("period negative") << QStringList{"--period", "-1"} << QByteArray("--period: '-1'");
    QTest::newRow("period text") << QStringList{"--period", "often"} << QByteArray("--period: 'often'");
    QTest::newRow("period nan") << QStringList{"--period", "nan"} << QByteArray("--period: 'nan'");
    QTest::newRow("chunk zero") << QStringList{"--chunk", "0"} << QByteArray("--chunk: '0' is not a number of bytes");
    QTest::newRow("close-after zero") << QStringList{"--close-after", "0"} << QByteArray("--close-after: '0'");
    QTest::newRow("host name") << QStringList{"--host", "nowhere.invalid"} << QByteArray("--host: 'nowhere.invalid' is not an IP address");
    QTest::newRow("flag with value") << QStringList{"--telnet=yes"} << QByteArray("--telnet takes no value");
    QTest::newRow("once and close") << QStringList{"--once", "--close-after", "2"} << QByteArray("--once and --close-after");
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
    for (const char *option : {"--host", "--port", "--period", "--telnet", "--delimiter", "--chunk", "--once",
                               "--close-after", "--data", "--list", "--help"})
        QVERIFY2(text.contains(option), option);
}

QTEST_GUILESS_MAIN(TestP1bridge)
#include "test_p1bridge.moc"
