/*
 * Builds encrypted meter frames with a reference routine, runs them through FrameDecryptor and
 * compares outcome, telegram, system title, frame counter and authenticated flag. The samples pass
 * through referenceframe(), are damaged by withflippedbyte() where a row needs it, and reach
 * decrypt() with keys from keys(). The byte offsets rest on one layout: an 18-byte head with the
 * length at 11 and 12, the security byte at 13 and the counter at 14 to 17, then the ciphertext,
 * then a 12-byte tag. One frame is written out as fixed bytes, which holds that layout without the
 * reference routine.
 */
#include "decryption/cipheredframe.h"
#include "decryption/framedecryptor.h"
#include "referenceframe.h"
#include "testsupport.h"

#include <QtTest>

namespace {

using Outcome = DecryptedFrame::Outcome;

QByteArray smarty()
{
    return readfile(samplepath(QStringLiteral("sample_smarty.txt")));
}

QByteArray dsmr50()
{
    return readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
}

// An empty authentication key asks for decryption without a tag check: the telegram then comes out
// with authenticated false.
FrameKeys keys(const QByteArray &encryption, const QByteArray &authentication = QByteArray())
{
    return FrameKeys{encryption, authentication};
}

// The frame is taken by value, so the caller's copy stays whole and one good frame serves many
// rows. XOR with 0x01 changes the byte whatever it holds; counter byte 42, for example, becomes
// 43. The index must lie inside the frame.
QByteArray withflippedbyte(QByteArray frame, int at)
{
    frame[at] = char(frame.at(at) ^ 0x01);
    return frame;
}

}  // namespace

class TestFrameDecryptor : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before the other slots and skips them when it fails, so an empty sample is
    // reported once, here, and not as a row of puzzling decryption errors.
    void initTestCase();
    void decrypts_data();
    void decrypts();
    void failures_data();
    void failures();
    void independentVector();
    void keptresults();
    void systemtitles_data();
    void systemtitles();
};

void TestFrameDecryptor::initTestCase()
{
    QVERIFY(smarty().startsWith('/'));
    QVERIFY(dsmr50().startsWith('/'));
}

void TestFrameDecryptor::decrypts_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<char>("securitybyte");
    QTest::addColumn<bool>("withauthenticationkey");
    QTest::newRow("Smarty, authenticated") << smarty() << char(0x30) << true;
    QTest::newRow("Smarty, unchecked") << smarty() << char(0x30) << false;
    QTest::newRow("DSMR 5.0, security byte 0x20") << dsmr50() << char(0x20) << true;
    QTest::newRow("DSMR 5.0, 0x20, unchecked") << dsmr50() << char(0x20) << false;
}

void TestFrameDecryptor::decrypts()
{
    QFETCH(QByteArray, telegram);
    QFETCH(char, securitybyte);
    QFETCH(bool, withauthenticationkey);
    // The tag is made with the authentication key in every row; only the decryptor's keys differ.
    // The unchecked rows therefore show a tag being passed over, not a frame that lacks one.
    const QByteArray frame = referenceframe(telegram, testencryptionkey(), testauthenticationkey(), "SAG10010",
                                            0x01020304, securitybyte);
    FrameDecryptor decryptor(keys(testencryptionkey(), withauthenticationkey ? testauthenticationkey() : QByteArray()));
    const DecryptedFrame decrypted = decryptor.decrypt(view(frame));
    QCOMPARE(int(decrypted.outcome), int(Outcome::telegram));
    QCOMPARE(decrypted.telegram, telegram);
    QCOMPARE(decrypted.systemtitle, QByteArray("SAG10010"));
    QCOMPARE(decrypted.framecounter, quint32(0x01020304));
    QCOMPARE(decrypted.authenticated, withauthenticationkey);

    // A meter that ends the frame right after the CRC: the line end is added.
    const QByteArray bare = telegram.left(telegram.size() - 2);
    // The same decryptor goes from counter 0x01020304 down to 7 and must still decrypt: it does
    // not ask for rising counters.
    QCOMPARE(decryptor.decrypt(view(referenceframe(bare, testencryptionkey(), testauthenticationkey(), "SAG10010", 7,
                                                   securitybyte)))
                 .telegram,
             telegram);
}

void TestFrameDecryptor::failures_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("encryptionkey");
    QTest::addColumn<QByteArray>("authenticationkey");
    QTest::addColumn<int>("outcome");

    const QByteArray good = referenceframe(smarty(), testencryptionkey(), testauthenticationkey(), "SAG10010", 42);
    const QByteArray encryption = testencryptionkey(), authentication = testauthenticationkey();
    // Offset 218 lies behind the 18-byte head and size - 3 inside the last 12 bytes, so one row
    // damages ciphertext and the other the tag.
    const int ciphertextbyte = 18 + 200, tagbyte = good.size() - 3;
    QTest::newRow("wrong key, authenticated") << good << otherkey() << authentication << int(Outcome::authenticationfailed);
    // With no tag check, a wrong key shows only in the result: the decrypted bytes are not a
    // telegram.
    QTest::newRow("wrong key, unchecked") << good << otherkey() << QByteArray() << int(Outcome::notatelegram);
    QTest::newRow("wrong authentication key") << good << encryption << otherkey() << int(Outcome::authenticationfailed);
    QTest::newRow("flipped ciphertext byte") << withflippedbyte(good, ciphertextbyte) << encryption << authentication
                                             << int(Outcome::authenticationfailed);
    QTest::newRow("flipped tag byte") << withflippedbyte(good, tagbyte) << encryption << authentication
                                      << int(Outcome::authenticationfailed);
    QTest::newRow("flipped frame counter") << withflippedbyte(good, 17) << encryption << authentication
                                           << int(Outcome::authenticationfailed);
    QTest::newRow("flipped security byte") << withflippedbyte(good, 13) << encryption << authentication
                                           << int(Outcome::authenticationfailed);
    // GCM combines plaintext and key stream bit by bit, so a bit flipped in byte 18 is flipped in
    // the first decrypted character: '/' (0x2F) becomes '.' (0x2E), and the telegram no longer
    // starts as one.
    QTest::newRow("flipped first ciphertext byte, unchecked") << withflippedbyte(good, 18) << encryption << QByteArray()
                                                               << int(Outcome::notatelegram);
    QTest::newRow("truncated") << good.left(good.size() - 1) << encryption << authentication << int(Outcome::notaframe);
    QByteArray absurd = good;
    // This is the high byte of the length, so the head now announces at least 0xFF00, or 65280,
    // bytes.
    absurd[11] = '\xFF';
    QTest::newRow("absurd length") << absurd << encryption << authentication << int(Outcome::notaframe);
    // Head and tag alone take 18 + 12 = 30 bytes, so 29 is one byte short of the smallest frame.
    QTest::newRow("too short") << good.left(29) << encryption << authentication << int(Outcome::notaframe);
    QTest::newRow("a telegram") << smarty() << encryption << authentication << int(Outcome::notaframe);
    QTest::newRow("nothing") << QByteArray() << encryption << QByteArray() << int(Outcome::notaframe);
}

void TestFrameDecryptor::failures()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, encryptionkey);
    QFETCH(QByteArray, authenticationkey);
    QFETCH(int, outcome);
    FrameDecryptor decryptor(keys(encryptionkey, authenticationkey));
    const DecryptedFrame decrypted = decryptor.decrypt(view(frame));
    QCOMPARE(int(decrypted.outcome), outcome);
    QVERIFY(decrypted.telegram.isEmpty());
    QVERIFY(!decrypted.authenticated);
    // Title and counter are reported as the head has them even when the tag fails, so a warning
    // can name the meter. The row with the flipped counter byte therefore expects 43, not 42.
    if (outcome == int(Outcome::authenticationfailed)) {
        QCOMPARE(decrypted.systemtitle, QByteArray("SAG10010"));
        QCOMPARE(decrypted.framecounter, frame.at(17) == 42 ? quint32(42) : quint32(43));
    }
}

void TestFrameDecryptor::independentVector()
{
    // A frame made apart from OpenSSL (Python's cryptography package), to
    // hold the layout to: IV, AAD, counter 2 of the unchecked decryption.
    const QByteArray frame = QByteArray::fromHex(
        "db0853414731303031308200223000001267"
        "6f21a2538983f7340e319e249595b30331647f9ec137b4a175ef979f04");
    // The length 0x0022 is 34: 5 bytes of security byte and counter, 17 of ciphertext and 12 of
    // tag. The 17 decrypted bytes end after "!ABCD", so the last CR LF of the 19 expected is the
    // one the decryptor adds.
    for (const QByteArray &authentication : {testauthenticationkey(), QByteArray()}) {
        FrameDecryptor decryptor(keys(testencryptionkey(), authentication));
        const DecryptedFrame decrypted = decryptor.decrypt(view(frame));
        QCOMPARE(int(decrypted.outcome), int(Outcome::telegram));
        QCOMPARE(decrypted.telegram, QByteArray("/TST5\\2X\r\n\r\n!ABCD\r\n"));
        QCOMPARE(decrypted.framecounter, quint32(4711));
    }
}

// One decryptor reuses its buffers from frame to frame: results kept stay
// as they were, whichever frames follow (a longer, a shorter, a failing one,
// another meter's).
void TestFrameDecryptor::keptresults()
{
    FrameDecryptor decryptor(keys(testencryptionkey(), testauthenticationkey()));
    const auto frameof = [](const QByteArray &telegram, const QByteArray &title, quint32 counter) {
        return referenceframe(telegram, testencryptionkey(), testauthenticationkey(), title, counter);
    };
    // The frame is a temporary that is gone after this statement, so the kept result must not
    // point into it.
    const DecryptedFrame first = decryptor.decrypt(view(frameof(smarty(), "SAG10010", 1)));
    const DecryptedFrame second = decryptor.decrypt(view(frameof(dsmr50(), "SAG10010", 2)));
    // Byte 40 is ciphertext, so the tag fails after a frame of the same size has already been
    // decrypted.
    const DecryptedFrame failed = decryptor.decrypt(view(withflippedbyte(frameof(dsmr50(), "SAG10010", 3), 40)));
    const DecryptedFrame third = decryptor.decrypt(view(frameof("/X\r\n!\r\n", "LGZ12345", 4)));
    QCOMPARE(first.telegram, smarty());
    QCOMPARE(second.telegram, dsmr50());
    QCOMPARE(int(failed.outcome), int(Outcome::authenticationfailed));
    QCOMPARE(third.telegram, QByteArray("/X\r\n!\r\n"));
    QCOMPARE(first.systemtitle, QByteArray("SAG10010"));
    QCOMPARE(third.systemtitle, QByteArray("LGZ12345"));
    QCOMPARE(decryptor.decrypt(view(frameof(smarty(), "SAG10010", 5))).telegram, smarty());
    QCOMPARE(first.telegram, smarty());
}

void TestFrameDecryptor::systemtitles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("printable") << "SAG10010" << QByteArray("SAG10010") << "SAG10010";
    // The fourth byte, 0x03, is not printable, so the title is shown as hexadecimal, in capitals
    // whatever the input used.
    QTest::newRow("hexadecimal") << "5341471003a1b2c3" << QByteArray::fromHex("5341471003a1b2c3") << "5341471003A1B2C3";
    // An empty title marks text that parsesystemtitle() must refuse.
    QTest::newRow("too short") << "SAG1001" << QByteArray() << QString();
    QTest::newRow("not hexadecimal") << "5341471003a1b2cX" << QByteArray() << QString();
    // Eight characters, as a title needs, but the last is outside ASCII: the right length alone is
    // not enough.
    QTest::newRow("not ASCII") << QString::fromUtf8("SAG1001\u00e9") << QByteArray() << QString();
}

void TestFrameDecryptor::systemtitles()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, title);
    QFETCH(QString, shown);
    const std::optional<QByteArray> parsed = parsesystemtitle(text);
    QCOMPARE(parsed.has_value(), !title.isEmpty());
    if (parsed) {
        QCOMPARE(*parsed, title);
        QCOMPARE(systemtitletext(view(title)), shown);
    }
}

QTEST_GUILESS_MAIN(TestFrameDecryptor)
#include "test_framedecryptor.moc"
