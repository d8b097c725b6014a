/*
 * Runs byte streams and single items through FrameOpener, which passes plain telegrams on and
 * decrypts frames. For streams, openstream() cuts the bytes into pieces, lets a TelegramAssembler
 * find the items and hands each to the opener, gathering telegrams, counters and warnings in
 * order. The warning test drives the opener with a clock of its own, so two and a half minutes of
 * frames take no waiting.
 */
#include "decryption/frameopener.h"
#include "referenceframe.h"
#include "telegram/telegramassembler.h"
#include "testsupport.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

QByteArray smarty()
{
    return readfile(samplepath(QStringLiteral("sample_smarty.txt")));
}

QByteArray meterframe(const QByteArray &telegram, quint32 counter, const QByteArray &title = "SAG10010")
{
    return referenceframe(telegram, testencryptionkey(), testauthenticationkey(), title, counter);
}

// The three lists are filled independently: a plain telegram adds no counter, and an item can add
// a warning without a telegram.
struct Opened {
    QList<QByteArray> telegrams;
    QList<quint32> counters;  // of the decrypted ones
    QStringList warnings;
};

// Feeds stream to an assembler in pieces of piecesize and opens every item.
Opened openstream(FrameOpener &opener, const QByteArray &stream, int piecesize)
{
    TelegramAssembler assembler;
    Opened opened;
    for (int at = 0; at < stream.size(); at += piecesize) {
        assembler.feed(stream.mid(at, piecesize));
        // One piece can complete several items, so the assembler is emptied before the next piece
        // goes in. Taking the oldest first keeps the order of the stream.
        while (assembler.waiting() > 0) {
            const OpenedItem item = opener.open(assembler.takeoldest());
            if (!item.telegram.isEmpty())
                opened.telegrams << item.telegram;
            if (item.encryption)
                opened.counters << item.encryption->framecounter;
            if (!item.warning.isEmpty())
                opened.warnings << item.warning;
        }
    }
    return opened;
}

}  // namespace

class TestFrameOpener : public QObject {
    Q_OBJECT

private slots:
    void mixedStream_data();
    void mixedStream();
    void encryptionOfATelegram();
    void warningsOncePerMinute_data();
    void warningsOncePerMinute();
};

void TestFrameOpener::mixedStream_data()
{
    QTest::addColumn<int>("piecesize");
    QTest::addColumn<bool>("withauthenticationkey");
    // Pieces of one byte split every head, tag and line end; the larger sizes put the cuts
    // elsewhere and let several items arrive together.
    for (const int size : {1, 7, 64, 100000}) {
        QTest::addRow("pieces of %d, authenticated", size) << size << true;
        QTest::addRow("pieces of %d, unchecked", size) << size << false;
    }
}

void TestFrameOpener::mixedStream()
{
    // Frames and plain telegrams in one stream, a truncated frame and junk
    // among them: every telegram comes, in order, the truncated frame none.
    QFETCH(int, piecesize);
    QFETCH(bool, withauthenticationkey);
    const QByteArray plain = numberedtelegram(5);
    // The head of frame 2 still announces its full length though only 300 bytes follow. The
    // assembler must not fill it up with the bytes of frame 3, which is why the counters expected
    // are 1, 3 and 4.
    const QByteArray stream = meterframe(smarty(), 1) + "\r\n" + plain + meterframe(smarty(), 2).left(300) + "junk"
        + meterframe(smarty(), 3) + meterframe(numberedtelegram(4), 4) + ">" + plain;
    FrameOpener opener(FrameKeys{testencryptionkey(), withauthenticationkey ? testauthenticationkey() : QByteArray()});
    const Opened opened = openstream(opener, stream, piecesize);
    QCOMPARE(opened.telegrams, (QList<QByteArray>{smarty(), plain, smarty(), numberedtelegram(4), plain}));
    QCOMPARE(opened.counters, (QList<quint32>{1, 3, 4}));
    QCOMPARE(opened.warnings, QStringList());
}

void TestFrameOpener::encryptionOfATelegram()
{
    FrameOpener opener(FrameKeys{testencryptionkey(), testauthenticationkey()});
    // The title holds the unprintable byte 0x03, so it is reported as hexadecimal text.
    const OpenedItem decrypted = opener.open(meterframe(smarty(), 77, QByteArray::fromHex("5341471003A1B2C3")));
    QVERIFY(decrypted.encryption);
    QCOMPARE(decrypted.encryption->systemtitle, QString("5341471003A1B2C3"));
    QCOMPARE(decrypted.encryption->framecounter, quint32(77));
    QVERIFY(decrypted.encryption->authenticated);
    const OpenedItem plain = opener.open(smarty());
    QCOMPARE(plain.telegram, smarty());
    QVERIFY(!plain.encryption);
    QVERIFY(plain.warning.isEmpty());
}

void TestFrameOpener::warningsOncePerMinute_data()
{
    QTest::addColumn<QByteArray>("encryptionkey");  // empty: no keys
    QTest::addColumn<QByteArray>("authenticationkey");
    QTest::addColumn<QString>("warning");
    QTest::newRow("wrong key") << otherkey() << QByteArray()
                               << "frame from SAG10010 does not decrypt to a telegram: wrong key?";
    // The "1" in this text is the frame counter, which the loop below starts at 1.
    QTest::newRow("wrong authentication key")
        << testencryptionkey() << otherkey()
        << "frame 1 from SAG10010: authentication failed: wrong authentication key or corrupted frame";
    QTest::newRow("no key") << QByteArray() << QByteArray() << "encrypted frame from SAG10010: no key file to decrypt it";
}

void TestFrameOpener::warningsOncePerMinute()
{
    // Frames every second from two meters: a warning about each meter at
    // most once a minute, and no telegram.
    QFETCH(QByteArray, encryptionkey);
    QFETCH(QByteArray, authenticationkey);
    QFETCH(QString, warning);
    // The opener's clock reads this variable by reference, so adding a second to it moves the
    // opener's time. It is declared before the opener and so outlives it.
    std::chrono::steady_clock::time_point now{};
    const std::optional<FrameKeys> keys = encryptionkey.isEmpty()
        ? std::nullopt : std::optional<FrameKeys>(FrameKeys{encryptionkey, authenticationkey});
    FrameOpener opener(keys, [&] { return now; });
    QStringList warnings;
    for (quint32 second = 1; second <= 150; ++second, now += 1s) {
        // Both meters send in the same second. A limit shared between them would let through only
        // the first one's warning, 3 in all instead of 6.
        for (const QByteArray title : {"SAG10010", "LGZ20020"}) {
            const OpenedItem opened = opener.open(meterframe(smarty(), second, title));
            QVERIFY(opened.telegram.isEmpty());
            if (!opened.warning.isEmpty())
                warnings << QString::number(second) + " " + opened.warning;
        }
    }
    // A warning at second 1 allows the next at 61, exactly 60 seconds later, then at 121; the one
    // after would be due at 181, past the 150 seconds run here. Indexes 0 and 1 belong to second
    // 1, 2 and 3 to 61, 4 and 5 to 121.
    QCOMPARE(warnings.size(), 6);  // at 1, 61 and 121 s, for each meter
    QCOMPARE(warnings.first(), "1 " + warning);
    QVERIFY(warnings.at(1).startsWith("1 ") && warnings.at(1).contains("LGZ20020"));
    QVERIFY(warnings.at(2).startsWith("61 "));
    QVERIFY(warnings.at(5).startsWith("121 "));
}

QTEST_GUILESS_MAIN(TestFrameOpener)
#include "test_frameopener.moc"
