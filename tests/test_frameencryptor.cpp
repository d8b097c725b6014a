/*
 * Checks FrameEncryptor byte for byte against the reference routine, then its limit on telegram
 * size. The size test ends in a TelegramAssembler, since the longest frame made must still fit
 * what the receiving side accepts.
 */
#include "decryption/cipheredframe.h"
#include "decryption/frameencryptor.h"
#include "referenceframe.h"
#include "testsupport.h"

#include <QtTest>

class TestFrameEncryptor : public QObject {
    Q_OBJECT

private slots:
    void framesAsAMeterSendsThem_data();
    void framesAsAMeterSendsThem();
    void tooLong();
};

void TestFrameEncryptor::framesAsAMeterSendsThem_data()
{
    QTest::addColumn<QByteArray>("authenticationkey");
    QTest::newRow("with an authentication key") << testauthenticationkey();
    QTest::newRow("without: zeros") << QByteArray();
}

void TestFrameEncryptor::framesAsAMeterSendsThem()
{
    // Byte for byte the reference's frames, the counter rising by one.
    QFETCH(QByteArray, authenticationkey);
    const QByteArray telegram = readfile(samplepath(QStringLiteral("sample_smarty.txt")));
    // Starting two below the end of the 32-bit range lets both frames use the highest counters,
    // 0xFFFFFFFE and 0xFFFFFFFF, without going past them.
    FrameEncryptor encryptor(FrameKeys{testencryptionkey(), authenticationkey}, defaultsystemtitle(), 0xFFFFFFFE);
    const QByteArray aadkey = authenticationkey.isEmpty() ? QByteArray(16, '\0') : authenticationkey;
    QCOMPARE(encryptor.encrypt(telegram),
             referenceframe(telegram, testencryptionkey(), aadkey, defaultsystemtitle(), 0xFFFFFFFE));
    QCOMPARE(encryptor.nextcounter(), quint32(0xFFFFFFFF));
    const QByteArray next = encryptor.encrypt(numberedtelegram(1));
    QCOMPARE(next, referenceframe(numberedtelegram(1), testencryptionkey(), aadkey, defaultsystemtitle(), 0xFFFFFFFF));
    QVERIFY(parsecipheredframe(view(next)));
    QVERIFY(parsesystemtitle(QString::fromLatin1(defaultsystemtitle())));
}

void TestFrameEncryptor::tooLong()
{
    FrameEncryptor encryptor(FrameKeys{testencryptionkey(), QByteArray()}, defaultsystemtitle(), 1);
    // One byte over the limit gives an empty result, so a caller has to check for it before
    // sending.
    QVERIFY(encryptor.encrypt(QByteArray(FrameEncryptor::maxtelegrambytes + 1, '/')).isEmpty());
    const QByteArray longest = encryptor.encrypt(QByteArray(FrameEncryptor::maxtelegrambytes, '/'));
    // The two limits are tied: head and tag add 30 bytes, and the longest frame must equal the
    // assembler's limit exactly. Changing one limit alone breaks this.
    QCOMPARE(std::size_t(longest.size()), TelegramAssembler::maxtelegrambytes);
    TelegramAssembler assembler;
    QCOMPARE(assembler.feed(longest), 1);
}

QTEST_GUILESS_MAIN(TestFrameEncryptor)
#include "test_frameencryptor.moc"
