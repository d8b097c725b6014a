// The meters p1bridge can simulate: its sample telegrams, their names and
// their line speeds.

#include "tools/p1bridge/bridgesamples.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// True only when the file opened and took all the bytes, so a short write counts as a failure. The
// QFile closes as it leaves scope, which flushes its buffer: the content is in the file before a
// test reads the directory.
bool writefile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Telegrams with the given names and one and the same body. The order of names is kept, as
// findMeter() compares positions in this list.
QVector<SampleTelegram> samples(const QStringList &names)
{
    QVector<SampleTelegram> result;
    for (const QString &name : names)
        result.push_back({name, "/X\r\n\r\n!\r\n"});
    return result;
}

}

// Qt Test runs the private slots in the order they are declared. One whose name ends in _data is
// no test: it fills the table for the slot it is named after, which then runs once per row and
// fetches the columns by name.
class TestBridgeSamples : public QObject {
    Q_OBJECT

private slots:
    void meterName_data();
    void meterName();
    void findMeter_data();
    void findMeter();
    void meterBaud_data();
    void meterBaud();
    void builtInMeters();
    void readSamples();
    void readSamplesFails_data();
    void readSamplesFails();
};

// The prefix telegram_ and the suffix .txt are cut off independently, so either may be absent.
// Dots further in stay: telegram_a.b.txt gives a.b, not a.
void TestBridgeSamples::meterName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("sample") << "telegram_dsmr50.txt" << "dsmr50";
    QTest::newRow("no prefix") << "mymeter.txt" << "mymeter";
    QTest::newRow("no suffix") << "telegram_x" << "x";
    QTest::newRow("inner dots") << "telegram_a.b.txt" << "a.b";
}

void TestBridgeSamples::meterName()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QCOMPARE(metername(file), name);
}

void TestBridgeSamples::findMeter_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("found");  // index into files; -1 none
    const QStringList builtin{"telegram_belgian.txt", "telegram_dsmr22.txt", "telegram_dsmr50.txt"};
    // An empty name asks for the default, which is dsmr50 wherever it stands in the list, here at
    // 2.
    QTest::newRow("default") << builtin << "" << 2;
    QTest::newRow("short name") << builtin << "dsmr22" << 1;
    QTest::newRow("file name") << builtin << "telegram_belgian.txt" << 0;
    QTest::newRow("unknown") << builtin << "dsmr99" << -1;
    QTest::newRow("case matters") << builtin << "DSMR22" << -1;
    // Without dsmr50 the first in the list is the default, not the first by alphabet:
    // telegram_b.txt at 0.
    QTest::newRow("default missing") << QStringList{"telegram_b.txt", "telegram_a.txt"} << "" << 0;
    QTest::newRow("none") << QStringList{} << "" << -1;
}

void TestBridgeSamples::findMeter()
{
    QFETCH(QStringList, files);
    QFETCH(QString, name);
    QFETCH(int, found);
    const QVector<SampleTelegram> meters = samples(files);
    const SampleTelegram *meter = findmeter(meters, name);
    // meter points into meters, so its distance from the first element is the position found; a
    // null pointer becomes -1.
    QCOMPARE(meter ? int(meter - meters.constData()) : -1, found);
}

// Four hexadecimal digits after the '!', in either case, make a checksum and mean 115200 baud.
// With three digits, a G among them or no '!', the speed is 9600.
void TestBridgeSamples::meterBaud_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<bool>("checksum");
    QTest::addColumn<int>("baud");
    QTest::newRow("checksum") << QByteArray("/X\r\n\r\n1-0:1.8.1(1)\r\n!1a2B\r\n") << true << 115200;
    QTest::newRow("bare") << QByteArray("/X\r\n\r\n1-0:1.8.1(1)\r\n!\r\n") << false << 9600;
    QTest::newRow("bare at the end") << QByteArray("/X\r\n!") << false << 9600;
    QTest::newRow("not hexadecimal") << QByteArray("/X\r\n!12G4\r\n") << false << 9600;
    QTest::newRow("three digits") << QByteArray("/X\r\n!123\r\n") << false << 9600;
    QTest::newRow("no bang") << QByteArray("/X\r\n1-0:1.8.1(1)\r\n") << false << 9600;
}

void TestBridgeSamples::meterBaud()
{
    QFETCH(QByteArray, telegram);
    QFETCH(bool, checksum);
    QFETCH(int, baud);
    QCOMPARE(haschecksum(telegram), checksum);
    QCOMPARE(meterbaud(telegram), baud);
}

// The samples that p1bridge builds in: the DSMR 2.2 one at 9600 baud, the
// others at 115200; the default among them.
void TestBridgeSamples::builtInMeters()
{
    QString error;
    const QVector<SampleTelegram> meters = readsampletelegrams(QStringLiteral(KESTRUM_BRIDGE_SAMPLES), error);
    QVERIFY2(!meters.isEmpty(), qPrintable(error));
    QStringList names;
    for (const SampleTelegram &meter : meters) {
        names.append(metername(meter.name));
        QVERIFY(meter.bytes.startsWith('/'));
        QVERIFY(meter.bytes.endsWith("\r\n"));
        // names.back() is the name appended at the top of this round, so the speed expected is
        // that of the meter at hand.
        QCOMPARE(meterbaud(meter.bytes), names.back() == QLatin1String("dsmr22") ? 9600 : 115200);
    }
    QCOMPARE(names, (QStringList{"belgian", "dsmr22", "dsmr42", "dsmr50"}));
    // The comparison above returns from the test unless dsmr50 was read, so the pointer is not
    // null here.
    QCOMPARE(findmeter(meters, QString())->name, QStringLiteral("telegram_dsmr50.txt"));
}

void TestBridgeSamples::readSamples()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // Written before telegram_a.txt, so the order expected below is not just the order of writing.
    QVERIFY(writefile(directory.filePath("telegram_b.txt"), "/B\n\n!\n"));
    QVERIFY(writefile(directory.filePath("telegram_a.txt"), "/A\r\n\r\n!\r\n"));
    QVERIFY(writefile(directory.filePath("capture_c.txt"), "/C\r\n\r\n!\r\n"));
    QString error;
    const QVector<SampleTelegram> meters = readsampletelegrams(directory.path(), error);
    QCOMPARE(meters.size(), 2);
    QCOMPARE(meters[0].name, QStringLiteral("telegram_a.txt"));
    QCOMPARE(meters[1].name, QStringLiteral("telegram_b.txt"));
    // Line ends become CR LF in a file without CR.
    QCOMPARE(meters[1].bytes, QByteArray("/B\r\n\r\n!\r\n"));

    // A path to a file reads that file whatever its name, while the directory above left it out
    // for lacking the prefix telegram_.
    const QVector<SampleTelegram> one = readsampletelegrams(directory.filePath("capture_c.txt"), error);
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0].name, QStringLiteral("capture_c.txt"));
}

void TestBridgeSamples::readSamplesFails_data()
{
    QTest::addColumn<QString>("file");     // written in a fresh directory, unless empty
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");  // %1: the directory
    QTest::newRow("no telegrams") << "capture_a.txt" << QByteArray("/A\r\n!\r\n") << "no telegram_*.txt files in %1";
    QTest::newRow("empty file") << "telegram_a.txt" << QByteArray() << "%1/telegram_a.txt is empty";
    // One byte over the limit. The message spells the limit out, so a change to largestsample
    // needs a change here too.
    QTest::newRow("too large") << "telegram_a.txt" << QByteArray(largestsample + 1, 'x')
                               << "%1/telegram_a.txt is larger than 1048576 bytes; it is no telegram";
    QTest::newRow("missing") << QString() << QByteArray() << "%1/missing does not exist";
}

void TestBridgeSamples::readSamplesFails()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    if (!file.isEmpty())
        QVERIFY(writefile(directory.filePath(file), bytes));
    QString error;
    // A row without a file asks for a path that was not created; the others read the whole
    // directory.
    const QString path = file.isEmpty() ? directory.filePath("missing") : directory.path();
    QVERIFY(readsampletelegrams(path, error).isEmpty());
    // The directory gets a new path in each run, so it can enter the expected message only here.
    QCOMPARE(error, message.arg(directory.path()));
}

QTEST_GUILESS_MAIN(TestBridgeSamples)
#include "test_bridgesamples.moc"
