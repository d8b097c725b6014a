/*
 * Support code for tests that run programs as child processes and check what they do. One part
 * moves a test into a temporary working directory, another starts, feeds, times and stops
 * processes, and a third builds telegrams and computes their checksum independently. For servers,
 * the listening port is found by matching a process's socket inodes against the kernel's TCP
 * tables, polled until one appears. The working directory and the reader settings are state of the
 * whole test process, so tests that change them have to run one after another.
 */
#include "testsupport.h"

#include "settings/settings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// How long a program run to its end may take.
constexpr int runlimitms = 60000;
// How long a program may take to start.
constexpr int startlimitms = 30000;

}  // namespace

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

QByteArray readfile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one give the same result. readAll() reads to the end even
    // where the reported size is 0, as for the /proc tables read below.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The initializer notes the old directory before the body changes it. The paths are fixed only
// after the switch, and when the switch fails both paths and settings stay untouched.
FreshWorkingDirectory::FreshWorkingDirectory()
    : previous(QDir::currentPath())
{
    current = directory.isValid() && QDir::setCurrent(directory.path());
    if (!current)
        return;
    fixpaths();
    IPReader.clear();
    IPReaderPort.clear();
}

FreshWorkingDirectory::~FreshWorkingDirectory()
{
    // Only the working directory is put back; the fixed paths and the cleared settings stay as
    // they are. This body runs before the member directory is destroyed, so the process has left
    // the directory by the time it is removed.
    QDir::setCurrent(previous);
}

bool FreshWorkingDirectory::isvalid() const
{
    return directory.isValid();
}

bool FreshWorkingDirectory::iscurrent() const
{
    return current;
}

static QString suitelocale(const QString &locale)
{
    if (!locale.isEmpty())
        return locale;
    // The default stands in only when LC_ALL is unset; one that is set but empty is passed on
    // empty.
    return qEnvironmentVariable("LC_ALL", QStringLiteral("C.UTF-8"));
}

void startprogram(QProcess &process, const QString &program, const QStringList &arguments,
                  const QString &locale)
{
    // Starts from a copy of the whole environment, because setProcessEnvironment() replaces what
    // the child would inherit, PATH included.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), suitelocale(locale));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
}

void stopprocess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

namespace {

// A program that does not start or overruns its time gives a default ProgramRun: finished false,
// status -1, and no output, even if it had written some.
ProgramRun runprocess(QProcess &process, const QString &program, const QStringList &arguments,
                      const QByteArray &input, const QString &directory, const QString &locale)
{
    QElapsedTimer clock;
    clock.start();
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    startprogram(process, program, arguments, locale);
    ProgramRun run;
    if (!process.waitForStarted(startlimitms))
        return run;
    process.write(input);
    // Without this end of input, a program that reads its standard input to the end would wait
    // until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(runlimitms)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = true;
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    // QProcess's exit code means something only after a normal exit, hence -1 for a crash.
    run.status = run.crashed ? -1 : process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.ms = clock.elapsed();
    return run;
}

}  // namespace

ProgramRun runprogram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QString &directory, const QString &locale)
{
    QProcess process;
    return runprocess(process, program, arguments, input, directory, locale);
}

ProgramRun runprogramwritingto(const QString &program, const QStringList &arguments, const QString &outputpath)
{
    QProcess process;
    // Has to be set before the start, when QProcess opens the file for the child.
    process.setStandardOutputFile(outputpath, QIODevice::Append);
    return runprocess(process, program, arguments, QByteArray(), QString(), QStringLiteral("C.UTF-8"));
}

QString samplepath(const QString &name)
{
    const QString directory = name.startsWith(QLatin1String("telegram_")) ? QStringLiteral(KESTRUM_BRIDGE_SAMPLES)
                                                                            : QStringLiteral(KESTRUM_TEST_DATA);
    return directory + QLatin1Char('/') + name;
}

QStringList samplenames(const QStringList &patterns)
{
    QStringList names;
    for (const char *directory : {KESTRUM_BRIDGE_SAMPLES, KESTRUM_TEST_DATA}) {
        // A name is kept only if samplepath() leads back to the directory being listed, so callers
        // can pass every returned name to samplepath().
        for (const QString &name : QDir(QString::fromUtf8(directory)).entryList(patterns, QDir::Files))
            if (samplepath(name).startsWith(QString::fromUtf8(directory)))
                names << name;
    }
    names.sort();
    return names;
}

// For i = 65 the seconds are "05" and the register is 0000001065.000: telegrams 60 apart share a
// timestamp but differ in the register.
QByteArray numberedtelegram(int i, bool withchecksum)
{
    QByteArray telegram = "/TST5\\2ASSEMBLY-01\r\n\r\n1-3:0.2.8(50)\r\n";
    telegram += "0-0:1.0.0(2612140800" + QByteArray::number(i % 60).rightJustified(2, '0') + "W)\r\n";
    telegram += "1-0:1.8.1(" + QByteArray::number(1000 + i).rightJustified(10, '0') + ".000*kWh)\r\n";
    telegram += "1-0:1.7.0(00.412*kW)\r\n1-0:32.7.0(230.1*V)\r\n";
    telegram += withchecksum ? "!1A2B\r\n" : "!\r\n";
    return telegram;
}

// The checksum covers everything from "/" up to and including "!", and is written as four
// uppercase hex digits, padded with zeros.
QByteArray goodtelegram(int i)
{
    QByteArray telegram = numberedtelegram(i, false);
    telegram.chop(2);  // the CR LF after "!"
    return telegram + QByteArray::number(referencecrc16(telegram), 16).rightJustified(4, '0').toUpper() + "\r\n";
}

double registerof(const QByteArray &state)
{
    const QJsonObject readings = QJsonDocument::fromJson(state).object().value("readings").toObject();
    // Missing keys and text that is not JSON yield empty objects on the way down, so they end in
    // -1 too, as does a value that is not a JSON number.
    return readings.value("1-0:1.8.1").toObject().value("value").toDouble(-1);
}

void WorkingDirectoryFixture::enter()
{
    // Call leave() before entering again: the assignment builds the new directory first and then
    // destroys the old one, whose destructor would switch away from the new one.
    directory = std::make_unique<FreshWorkingDirectory>();
    // A failing QVERIFY returns from enter() only, so the caller's next statements still run.
    QVERIFY(directory->isvalid());
    QVERIFY(directory->iscurrent());
}

void WorkingDirectoryFixture::leave()
{
    directory.reset();
}

quint16 referencecrc16(const QByteArray &bytes)
{
    quint16 crc = 0;
    for (const char byte : bytes) {
        // The cast keeps a byte above 127 from being sign-extended into the high half of crc. A
        // single byte 0x01 gives 0xC0C1.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

RefusingPort::RefusingPort()
    : holder(std::make_unique<QTcpSocket>())
{
    // Any address: the port is held on IPv4 and IPv6 at once where the
    // machine has both. Not shared, so nobody else can bind it.
    if (!holder->bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress))
        holder->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
}

// Defined here because unique_ptr needs the complete QTcpSocket to delete it, and the header only
// declares the class.
RefusingPort::~RefusingPort() = default;

quint16 RefusingPort::port() const
{
    return holder->state() == QAbstractSocket::BoundState ? holder->localPort() : 0;
}

QString RefusingPort::text() const
{
    return QString::number(port());
}

namespace {

// The inodes of the sockets that the process pid holds open.
QSet<QByteArray> socketinodes(qint64 pid)
{
    QSet<QByteArray> inodes;
#ifdef Q_OS_LINUX
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed to list these links, since a socket's link target is not an existing
    // path.
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds + QLatin1Char('/') + fd);
        // readlink() adds no terminator and returns -1 on failure, for instance when the
        // descriptor has just been closed; the text is then empty and skipped.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        const QByteArray text(target, length > 0 ? int(length) : 0);
        if (text.startsWith("socket:[") && text.endsWith(']'))
            inodes.insert(text.mid(8, text.size() - 9));
    }
#else
    Q_UNUSED(pid)
#endif
    return inodes;
}

// The local port of the first listening socket of table (the text of
// /proc/net/tcp or tcp6) whose inode is among inodes; 0 when none.
quint16 listeningportin(const QByteArray &table, const QSet<QByteArray> &inodes)
{
    constexpr int localfield = 1, statefield = 3, inodefield = 9;
    const QByteArray listening = "0A";
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check comes first, as it guards the at() calls against short lines such as the
        // empty last one. State 0A is LISTEN; the heading line fails this test.
        if (fields.size() <= inodefield || fields.at(statefield) != listening
            || !inodes.contains(fields.at(inodefield)))
            continue;
        const QByteArray local = fields.at(localfield);
        bool valid = false;
        // The port is the hex number after the last colon: "0100007F:1F90" gives 8080.
        const uint port = local.mid(local.lastIndexOf(':') + 1).toUInt(&valid, 16);
        if (valid && port > 0 && port <= 65535)
            return quint16(port);
    }
    return 0;
}

}  // namespace

quint16 listeningport(qint64 pid)
{
    const QSet<QByteArray> inodes = socketinodes(pid);
    if (inodes.isEmpty())
        return 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const quint16 port = listeningportin(readfile(QString::fromLatin1(table)), inodes);
        if (port != 0)
            return port;
    }
    return 0;
}

quint16 waitforlisteningport(const QProcess &process, int timeoutms)
{
    const QDeadlineTimer deadline(timeoutms);
    while (process.state() != QProcess::NotRunning) {
        const quint16 port = listeningport(process.processId());
        // The deadline is checked after the look-up, so even a timeout of 0 gets one look.
        if (port != 0 || deadline.hasExpired())
            return port;
        QThread::msleep(10);
    }
    return 0;
}

QByteArray fetch(const QString &url, int *status)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With loop as its context, the timer is dropped when loop is destroyed, so an early answer
    // leaves nothing pending. If the time runs out first, whatever has arrived by then is
    // returned.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}
