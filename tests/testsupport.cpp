#include "testsupport.h"

#include "settings/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

void startprogram(QProcess &process, const QString &program, const QStringList &arguments,
                  const QString &locale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
}

ProgramRun runprogram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QString &directory, const QString &locale)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    startprogram(process, program, arguments, locale);
    ProgramRun run;
    if (!process.waitForStarted(startlimitms))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(runlimitms)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = true;
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.status = run.crashed ? -1 : process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.ms = clock.elapsed();
    return run;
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
        for (const QString &name : QDir(QString::fromUtf8(directory)).entryList(patterns, QDir::Files))
            if (samplepath(name).startsWith(QString::fromUtf8(directory)))
                names << name;
    }
    names.sort();
    return names;
}

QByteArray numberedtelegram(int i, bool withchecksum)
{
    QByteArray telegram = "/TST5\\2ASSEMBLY-01\r\n\r\n1-3:0.2.8(50)\r\n";
    telegram += "0-0:1.0.0(2612140800" + QByteArray::number(i % 60).rightJustified(2, '0') + "W)\r\n";
    telegram += "1-0:1.8.1(" + QByteArray::number(1000 + i).rightJustified(10, '0') + ".000*kWh)\r\n";
    telegram += "1-0:1.7.0(00.412*kW)\r\n1-0:32.7.0(230.1*V)\r\n";
    telegram += withchecksum ? "!1A2B\r\n" : "!\r\n";
    return telegram;
}

void WorkingDirectoryFixture::enter()
{
    directory = std::make_unique<FreshWorkingDirectory>();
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
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}
