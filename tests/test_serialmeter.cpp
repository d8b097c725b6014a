/*
 * Runs SerialMeter against a pseudo-terminal in place of a real cable. A PacedWriter puts numbered
 * telegrams on the meter's end, SerialMeter opens the cable's end, and a TelegramReader on top of
 * it gives back whole telegrams, which are compared with those sent. A TerminalWatch looks at the
 * terminal's settings from the side. Further tests cover a device that cannot be opened and one
 * that goes away while it is read.
 */
#include "meterlink/serialmeter.h"
#include "meterlink/telegramreader.h"
#include "ptypair.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SerialFormat)

namespace {

// Both ends are included: telegrams(1, 5) gives five, and a last below first gives an empty list.
QList<QByteArray> telegrams(int first, int last)
{
    QList<QByteArray> list;
    for (int i = first; i <= last; ++i)
        list.append(numberedtelegram(i));
    return list;
}

// The pseudo-terminal does not make parity bits itself, so what a 7E1 meter sends is imitated by
// setting them in the data.
QList<QByteArray> withparity(const QList<QByteArray> &plain)
{
    QList<QByteArray> list;
    for (const QByteArray &telegram : plain)
        list.append(withevenparity(telegram));
    return list;
}

// The telegrams reader gives until count came, the source ended or
// limitms passed.
QList<QByteArray> readtelegrams(TelegramReader &reader, int count, int limitms = 10000)
{
    QList<QByteArray> read;
    QElapsedTimer clock;
    clock.start();
    // An empty telegram means only that none was complete yet, so the loop goes on. The time is
    // checked between calls, and on running out the list is simply shorter, which the caller's
    // comparison then reports.
    while (read.size() < count && !reader.ended() && clock.elapsed() < limitms) {
        const QByteArray telegram = reader.readtelegram();
        if (!telegram.isEmpty())
            read.append(telegram);
    }
    return read;
}

// What the terminal at fd is set to: its speed, data bits and parity. A
// pseudo-terminal holds no seven-bit format, so the tests compare the speed.
QString terminalformat(int fd)
{
    termios settings{};
    // This also catches the descriptor -1 of a TerminalWatch that could not open its device.
    if (tcgetattr(fd, &settings) != 0)
        return QStringLiteral("no terminal");
    const speed_t speed = cfgetispeed(&settings);
    const QString baud = speed == B115200 ? QStringLiteral("115200") : speed == B9600 ? QStringLiteral("9600") : QStringLiteral("other");
    // CSIZE is a mask over several bits and CS7 and CS8 are values within it, so the masked value
    // is compared instead of testing a single bit.
    const QString bits = (settings.c_cflag & CSIZE) == CS7 ? QStringLiteral("7") : (settings.c_cflag & CSIZE) == CS8 ? QStringLiteral("8") : QStringLiteral("?");
    // PARODD has a meaning only while PARENB is set, so PARENB is asked first.
    const QString parity = !(settings.c_cflag & PARENB) ? QStringLiteral("N") : (settings.c_cflag & PARODD) ? QStringLiteral("O") : QStringLiteral("E");
    // B115200 with CS8 and neither PARENB nor CSTOPB gives "115200-8N1", the same form as the
    // names of the formats.
    return baud + QLatin1Char('-') + bits + parity + ((settings.c_cflag & CSTOPB) ? QStringLiteral("2") : QStringLiteral("1"));
}

// An open descriptor of the cable's device for looking at its settings,
// opened before the meter takes the device for itself.
class TerminalWatch {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    explicit TerminalWatch(const QString &path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK)) {}
    ~TerminalWatch() { if (fd >= 0) ::close(fd); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    TerminalWatch(const TerminalWatch &) = delete;
    TerminalWatch &operator=(const TerminalWatch &) = delete;
    // Settings belong to the terminal, not to a descriptor, so this one shows what the meter set
    // through its own.
    QString format() const { return terminalformat(fd); }

private:
    int fd;
};

} // namespace

class TestSerialMeter : public QObject {
    Q_OBJECT

private slots:
    void wholeTelegramsAtEveryPhase_data();
    void wholeTelegramsAtEveryPhase();
    void autoFindsTheFormat_data();
    void autoFindsTheFormat();
    void openingErrorsNameTheDevice();
    void permissionDeniedHintsAtDialout();
    void unpluggedWhileReading();
};

void TestSerialMeter::wholeTelegramsAtEveryPhase_data()
{
    QTest::addColumn<SerialFormat>("format");
    QTest::addColumn<int>("piecesize");
    QTest::addColumn<int>("pausems");
    // Two formats by four piece sizes give eight rows; small pieces split a telegram over many
    // reads.
    for (const SerialFormat format : {SerialFormat::fast, SerialFormat::slow}) {
        const QByteArray name = serialformattext(format).toLatin1();
        QTest::newRow(name + ", byte by byte") << format << 1 << 0;
        QTest::newRow(name + ", pieces of 7") << format << 7 << 2;
        QTest::newRow(name + ", pieces of 64") << format << 64 << 5;
        QTest::newRow(name + ", whole telegrams") << format << 4096 << 40;
    }
}

void TestSerialMeter::wholeTelegramsAtEveryPhase()
{
    QFETCH(SerialFormat, format);
    QFETCH(int, piecesize);
    QFETCH(int, pausems);
    PtyPair cable;
    QVERIFY(cable.isready());
    TerminalWatch watch(cable.cableend());
    SerialMeter meter(cable.cableend(), format);
    QVERIFY2(meter.isopen(), qPrintable(meter.error()));
    // Only the part before the dash is compared, "115200" out of "115200-8N1", because the rest
    // does not hold for a seven-bit format here.
    QCOMPARE(watch.format().section(QLatin1Char('-'), 0, 0), serialformattext(format).section(QLatin1Char('-'), 0, 0));

    // A telegram under way when reading begins is skipped whole.
    const QList<QByteArray> sent = telegrams(1, 5);
    QList<QByteArray> line = cutinto(QList<QByteArray>{numberedtelegram(0).mid(60)} + sent, piecesize);
    // Parity concerns single bytes, so it can be added after the cutting without moving the cuts.
    if (format == SerialFormat::slow)
        line = withparity(line);
    PacedWriter writer(cable.meterend(), line, pausems);
    TelegramReader reader(meter);
    // Had the tail of telegram 0 been taken for a telegram, it would come first and push out the
    // fifth.
    QCOMPARE(readtelegrams(reader, 5), sent);
}

void TestSerialMeter::autoFindsTheFormat_data()
{
    QTest::addColumn<bool>("slowmeter");
    QTest::addColumn<QString>("found");
    QTest::newRow("DSMR 5 at 115200-8N1") << false << QStringLiteral("115200-8N1");
    QTest::newRow("DSMR 2.2 at 9600-7E1") << true << QStringLiteral("9600-7E1");
}

void TestSerialMeter::autoFindsTheFormat()
{
    QFETCH(bool, slowmeter);
    QFETCH(QString, found);
    PtyPair cable;
    QVERIFY(cable.isready());
    TerminalWatch watch(cable.cableend());
    // Declared before the meter, whose callback refers to it, so that it is destroyed after the
    // meter.
    QStringList notices;
    SerialMeter meter(cable.cableend(), SerialFormat::automatic,
                      [&notices](const QString &text) { notices.append(text); }, 300);
    QVERIFY2(meter.isopen(), qPrintable(meter.error()));
    // The automatic search starts at the fast format, before any byte has come.
    QCOMPARE(watch.format(), QStringLiteral("115200-8N1"));

    // Read at the wrong format, a 7E1 line brings bytes but no telegram.
    const QList<QByteArray> sent = telegrams(1, 30);
    PacedWriter writer(cable.meterend(), slowmeter ? withparity(sent) : sent, 50);
    TelegramReader reader(meter);
    const QList<QByteArray> read = readtelegrams(reader, 5);
    QCOMPARE(read.size(), 5);
    // Which five arrive depends on when the switch falls, so each needs only to be one of those
    // sent.
    for (const QByteArray &telegram : read)
        QVERIFY(sent.contains(telegram));
    // The dereference needs a found column that holds a name serialformatnamed() knows.
    QCOMPARE(meter.format(), *serialformatnamed(found));
    QCOMPARE(watch.format().section(QLatin1Char('-'), 0, 0), found.section(QLatin1Char('-'), 0, 0));
    QVERIFY2(notices.contains(cable.cableend() + QStringLiteral(" speaks ") + found), qPrintable(notices.join('\n')));
    const bool switched = notices.contains(QStringLiteral("no whole telegram from %1 at 115200-8N1; trying 9600-7E1").arg(cable.cableend()));
    // The notice of a switch must come for the slow meter and must not come for the fast one.
    QCOMPARE(switched, slowmeter);
}

void TestSerialMeter::openingErrorsNameTheDevice()
{
    QTemporaryDir directory;
    const QString missing = directory.filePath(QStringLiteral("ttyUSB9"));
    SerialMeter absent(missing, SerialFormat::fast);
    QVERIFY(!absent.isopen());
    QCOMPARE(absent.error(), QStringLiteral("cannot open %1: no such device").arg(missing));

    PtyPair cable;
    QVERIFY(cable.isready());
    // first stays open while second tries the same path, which must then be refused even within
    // one process.
    SerialMeter first(cable.cableend(), SerialFormat::fast);
    QVERIFY(first.isopen());
    SerialMeter second(cable.cableend(), SerialFormat::fast);
    QVERIFY(!second.isopen());
    QCOMPARE(second.error(), QStringLiteral("cannot open %1: the device is busy (another program has it open)").arg(cable.cableend()));

    const QString file = directory.filePath(QStringLiteral("file"));
    // The temporary QFile closes at the end of the statement and leaves an empty regular file,
    // which is no terminal. Its error is held only to its beginning and to naming the path.
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    SerialMeter nodevice(file, SerialFormat::fast);
    QVERIFY(!nodevice.isopen());
    QVERIFY2(nodevice.error().startsWith(QStringLiteral("cannot ")), qPrintable(nodevice.error()));
    QVERIFY2(nodevice.error().contains(file), qPrintable(nodevice.error()));
}

void TestSerialMeter::permissionDeniedHintsAtDialout()
{
    PtyPair cable;
    QVERIFY(cable.isready());
    // The cable's end is a symbolic link. The rights are changed on the device behind it, while
    // the error must name the link that was asked for.
    const QString device = QFileInfo(cable.cableend()).symLinkTarget();
    QVERIFY(QFile::setPermissions(device, QFile::ReadOwner | QFile::WriteOwner));
    // As root the owner's rights are no bar: the device is opened as nobody.
    const uid_t user = geteuid();
    if (user == 0) {
        const passwd *nobody = getpwnam("nobody");
        QVERIFY(nobody);
        // Only the effective user changes, so the process can become root again below.
        QCOMPARE(seteuid(nobody->pw_uid), 0);
    } else {
        // An ordinary user owns the device, so the owner's rights have to go as well.
        QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
    }
    SerialMeter meter(cable.cableend(), SerialFormat::fast);
    // Root is restored before the meter is checked: a failing check returns at once and would
    // leave the later tests running as nobody.
    if (user == 0)
        QCOMPARE(seteuid(0), 0);
    QVERIFY(!meter.isopen());
    QVERIFY2(meter.error().startsWith(QStringLiteral("cannot open %1: permission denied").arg(cable.cableend())), qPrintable(meter.error()));
    QVERIFY2(meter.error().contains(QStringLiteral("'dialout' group")), qPrintable(meter.error()));
}

void TestSerialMeter::unpluggedWhileReading()
{
    PtyPair cable;
    QVERIFY(cable.isready());
    SerialMeter meter(cable.cableend(), SerialFormat::fast);
    QVERIFY(meter.isopen());
    const QList<QByteArray> sent = telegrams(1, 2);
    PacedWriter writer(cable.meterend(), sent, 20);
    TelegramReader reader(meter);
    QCOMPARE(readtelegrams(reader, 2), sent);

    cable.unplug();
    QElapsedTimer clock;
    clock.start();
    // The end is noticed by reading, so the loop keeps calling readtelegram(), and nothing whole
    // may come out any more. The 5 s bound turns a reader that never ends into a failure instead
    // of a hang.
    while (!reader.ended() && clock.elapsed() < 5000)
        QVERIFY(reader.readtelegram().isEmpty());
    QVERIFY(reader.ended());
    QVERIFY2(meter.error().startsWith(cable.cableend() + QStringLiteral(" was unplugged")), qPrintable(meter.error()));
}

QTEST_GUILESS_MAIN(TestSerialMeter)
#include "test_serialmeter.moc"
