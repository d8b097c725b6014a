/*
 * Checks crc16arc against fixed CRC values, against referencecrc16 from the test support code, and
 * against the checksums carried by sample telegrams. The _data slots fill tables of rows, and Qt
 * Test runs the slot of the same base name once per row. Column names and types there must match
 * the QFETCH calls.
 */
#include "telegram/crc16.h"
#include "testsupport.h"

#include <QtTest>

#include <random>

namespace {

// The bytes 0 to 255 in order.
QByteArray allbytes()
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    return all;
}

}  // namespace

class TestCrc16 : public QObject {
    Q_OBJECT

private slots:
    void knownvalues_data();
    void knownvalues();
    void everylengthandoffset();
    void sampletelegrams_data();
    void sampletelegrams();
};

void TestCrc16::knownvalues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("nothing") << QByteArray() << 0x0000;
    QTest::newRow("check value") << QByteArray("123456789") << 0xBB3D;
    QTest::newRow("one byte") << QByteArray("/") << 0xDC41;
    // With a start value of zero, a zero byte leaves the CRC at zero, so this row matches the
    // empty one.
    QTest::newRow("zero byte") << QByteArray(1, '\0') << 0x0000;
    QTest::newRow("sixteen bytes") << QByteArray("0123456789ABCDEF") << int(referencecrc16("0123456789ABCDEF"));
    QTest::newRow("all byte values") << allbytes() << int(referencecrc16(allbytes()));
}

void TestCrc16::knownvalues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    // The cast to int gives QCOMPARE the same type on both sides.
    QCOMPARE(int(crc16arc(view(bytes))), crc);
}

void TestCrc16::everylengthandoffset()
{
    // The sixteen-byte blocks and the tail: every length up to 100 and every
    // start within a block, on random bytes.
    std::mt19937 random(20240611);
    // The furthest slice ends at 15 + 100 = 115, so 140 bytes keep mid() from shortening any part.
    QByteArray bytes(140, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    for (int offset = 0; offset < 16; ++offset) {
        for (int length = 0; length <= 100; ++length) {
            const QByteArray part = bytes.mid(offset, length);
            QCOMPARE(crc16arc(view(part)), referencecrc16(part));
        }
    }
}

void TestCrc16::sampletelegrams_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("crc");
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt" << 0x6BB6;
    QTest::newRow("belgian") << "sample_belgian_peaks.txt" << 0xB774;
    QTest::newRow("power failures") << "sample_powerfailures.txt" << 0x63CA;
    QTest::newRow("zero times") << "sample_zerotimes.txt" << 0x2713;
    QTest::newRow("smarty") << "sample_smarty.txt" << 0xC375;
}

void TestCrc16::sampletelegrams()
{
    // The CRC after "!" covers "/" through "!".
    QFETCH(QString, name);
    QFETCH(int, crc);
    const QByteArray telegram = readfile(KESTRUM_TEST_DATA "/" + name);
    const int bang = telegram.indexOf('!');
    // Rejects a missing "!" (-1) as well as one with nothing before it (0).
    QVERIFY(bang > 0);
    QCOMPARE(int(crc16arc(view(telegram.left(bang + 1)))), crc);
    // Ties the table to the file: 0x6BB6 becomes "6bb6", then "6BB6". number() adds no leading
    // zeros, so a CRC below 0x1000 would need padding to four digits.
    QCOMPARE(telegram.mid(bang + 1, 4), QByteArray::number(crc, 16).toUpper());
}

QTEST_GUILESS_MAIN(TestCrc16)
#include "test_crc16.moc"
