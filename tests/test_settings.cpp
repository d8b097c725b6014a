/*
 * Checks how the meter's host and port pass between the globals IPReader and IPReaderPort and a
 * small text file of two lines. Loading tests write raw bytes and look at the globals; saving
 * tests set the globals and look at the raw bytes. The last tests make reading or writing fail and
 * check what is reported and what is left on disk.
 */
#include "settings/settings.h"
#include "testsupport.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#endif


// Each test runs in a fresh temporary working directory with the paths
// fixed there, as the program does at start-up.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and each data row, so a file
    // written for one row is not met by the next.
    void init();
    void cleanup();
    void padEndsInSeparator();
    void noFileLoadsNothing();
    void load_data();
    void load();
    void save_data();
    void save();
    void saveTwiceGivesSameFile();
    void threeLinesLoadTwoAndSaveTwo();
    void directoryCountsAsNoSettings();
    void failedSaveReportsFalse();
    void failedSaveKeepsOldFile();

private:
    void writeSettingsFile(const QByteArray &content);
    QByteArray readSettingsFile();

    WorkingDirectoryFixture workdir;
};

void TestSettings::init()
{
    workdir.enter();
}

void TestSettings::cleanup()
{
    workdir.leave();
}

// Opening with WriteOnly empties an existing file, and the destructor closes it, so the content is
// on disk before the caller loads it. A failing QVERIFY leaves only this helper: the test is
// marked as failed but runs on.
void TestSettings::writeSettingsFile(const QByteArray &content)
{
    QFile file(settingspath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray TestSettings::readSettingsFile()
{
    QFile file(settingspath());
    // The marker keeps a file that cannot be opened apart from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

void TestSettings::padEndsInSeparator()
{
    // Pad carries its closing slash, so file names are appended to it directly.
    const QString expected = QDir::cleanPath(QDir::currentPath()) + QLatin1Char('/');
    QCOMPARE(Pad, expected);
    QCOMPARE(Icon, expected + QStringLiteral("slimme-meter-3.png"));
    QCOMPARE(settingspath(), expected + QStringLiteral("Kestrum.txt"));
    QCOMPARE(picturepath(), expected + QStringLiteral("Kestrum.jpg"));
}

void TestSettings::noFileLoadsNothing()
{
    // A load without a file must leave the globals as they were, not clear them.
    IPReader = QStringLiteral("kept");
    QVERIFY(!loadsettings());
    QCOMPARE(IPReader, QStringLiteral("kept"));
    QCOMPARE(IPReaderPort, QString());
}

void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    QTest::newRow("LF") << QByteArray("meter.local\n2323\n") << "meter.local" << "2323";
    QTest::newRow("CR LF") << QByteArray("meter.local\r\n2323\r\n") << "meter.local" << "2323";
    QTest::newRow("lone CR") << QByteArray("meter.local\r2323\r") << "meter.local" << "2323";
    // CR LF counts as one line end. Taken as two, it would put an empty line after the host, and
    // the port would be "" instead of "2323".
    QTest::newRow("mixed") << QByteArray("meter.local\r\n2323\r") << "meter.local" << "2323";
    QTest::newRow("no final line end") << QByteArray("10.0.0.5\n23") << "10.0.0.5" << "23";
    QTest::newRow("blanks kept") << QByteArray(" 10.0.0.5 \n 23 \n") << " 10.0.0.5 " << " 23 ";
    QTest::newRow("empty port line") << QByteArray("10.0.0.5\n\n") << "10.0.0.5" << "";
    // Missing lines load as empty strings, the same as lines that are there but empty.
    QTest::newRow("host and one line end") << QByteArray("10.0.0.5\n") << "10.0.0.5" << "";
    QTest::newRow("one line, no line end") << QByteArray("10.0.0.5") << "10.0.0.5" << "";
    QTest::newRow("empty file") << QByteArray() << "" << "";
    QTest::newRow("empty host line") << QByteArray("\n23\n") << "" << "23";
    QTest::newRow("three lines") << QByteArray("a\nb\nc\n") << "a" << "b";
    // The port is kept as text and not checked for being a number.
    QTest::newRow("port not a number") << QByteArray("h\ntelnet\n") << "h" << "telnet";
}

void TestSettings::load()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, host);
    QFETCH(QString, port);
    writeSettingsFile(content);
    // Without a stale value, the rows that expect "" could pass even if loading set nothing.
    IPReader = QStringLiteral("stale");
    IPReaderPort = QStringLiteral("stale");
    // An empty file still counts as loaded, unlike a missing one.
    QVERIFY(loadsettings());
    QCOMPARE(IPReader, host);
    QCOMPARE(IPReaderPort, port);
}

void TestSettings::save_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("host and port") << "10.0.0.5" << "23" << QByteArray("10.0.0.5\n23\n");
    QTest::newRow("empty port") << "10.0.0.5" << "" << QByteArray("10.0.0.5\n\n");
    QTest::newRow("blanks kept") << " h " << " 2 " << QByteArray(" h \n 2 \n");
}

void TestSettings::save()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QByteArray, expected);
    // The old content is longer than the new, so a save that did not replace all of it would leave
    // a tail behind.
    writeSettingsFile("old host that is much longer than the new one\nold\nthird\n");
    IPReader = host;
    IPReaderPort = port;
    QVERIFY(savesettings());
    QCOMPARE(readSettingsFile(), expected);

    // Cleared so that the values compared below can only come from the file.
    IPReader.clear();
    IPReaderPort.clear();
    QVERIFY(loadsettings());
    QCOMPARE(IPReader, host);
    QCOMPARE(IPReaderPort, port);
}

void TestSettings::saveTwiceGivesSameFile()
{
    IPReader = QStringLiteral("meter");
    IPReaderPort = QStringLiteral("23");
    QVERIFY(savesettings());
    const QByteArray first = readSettingsFile();
    QVERIFY(savesettings());
    QCOMPARE(readSettingsFile(), first);
}

void TestSettings::threeLinesLoadTwoAndSaveTwo()
{
    // The third line is lost on saving, and CR LF becomes LF.
    writeSettingsFile("host\r\nport\r\nextra\r\n");
    QVERIFY(loadsettings());
    QVERIFY(savesettings());
    QCOMPARE(readSettingsFile(), QByteArray("host\nport\n"));
}

void TestSettings::directoryCountsAsNoSettings()
{
    // A directory of that name exists but cannot be read as a file, so the load fails and gives a
    // warning.
    QVERIFY(QDir().mkdir(QStringLiteral("Kestrum.txt")));
    IPReader = QStringLiteral("kept");
    // The expected warning is announced before the call; the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the settings file"));
    QVERIFY(!loadsettings());
    QCOMPARE(IPReader, QStringLiteral("kept"));
}

void TestSettings::failedSaveReportsFalse()
{
    QVERIFY(QDir().mkdir(QStringLiteral("Kestrum.txt")));
    IPReader = QStringLiteral("h");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write the settings file .*Kestrum.txt"));
    QVERIFY(!savesettings());
    // The failed save must not have replaced the directory with a file.
    QVERIFY(QFileInfo(settingspath()).isDir());
}

// A save that fails half-way, here because no file may grow beyond 4 bytes
// (as on a full disk), leaves the old settings file whole.
void TestSettings::failedSaveKeepsOldFile()
{
#ifdef Q_OS_UNIX
    const QByteArray old("old.meter.host\n2323\n");
    writeSettingsFile(old);
    IPReader = QStringLiteral("a.meter.host.whose.name.is.longer.than.four.bytes");
    IPReaderPort = QStringLiteral("23");
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit previous = limit;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without special rights.
    limit.rlim_cur = 4;
    // The signal is ignored before the limit is set, since by default SIGXFSZ ends the process.
    const auto oldhandler = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write the settings file .*Kestrum.txt"));
    // The result is checked only after limit and handler are restored: a failing check returns at
    // once, and the limit would go on to hold for each file the process writes.
    const bool saved = savesettings();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldhandler);
    QVERIFY(!saved);
    QCOMPARE(readSettingsFile(), old);
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"Kestrum.txt"});  // no leftovers
#else
    QSKIP("POSIX file size limits only");
#endif
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
