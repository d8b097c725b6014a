/*
 * Runs a telegram reader against a fake bridge that plays a script of sends, waits and a close
 * over a real connection. The script sets how the bytes are cut and timed, and the tests check
 * which telegrams come out, when a read ends and how a wait ends. The bridge is made first, the
 * connection uses its host and port, and the reader uses the connection, so they are destroyed in
 * the reverse order. Capture times are chosen per test, since one read lasts at most about one
 * capture.
 */
#include "fakebridge.h"
#include "referenceframe.h"
#include "meterlink/telegramreader.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

namespace {

// Telegrams first to last, each sent in pieces of piecesize with waitms
// after each piece, and pausems between telegrams; then the bridge closes.
BridgeScript telegramsinpieces(int first, int last, int piecesize, int waitms, int pausems)
{
    BridgeScript script;
    for (int i = first; i <= last; ++i)
        script << inpieces(numberedtelegram(i), piecesize, waitms) << BridgeStep::wait(pausems);
    // The closing step is what lets a loop on ended() finish: without it the connection would stay
    // open after the last telegram.
    return script << BridgeStep::close();
}

// A connection whose captures last capturems: short where reads must run
// out their time, long where they end early and a long time tells an early
// end apart however busy the machine.
MeterTimings capturesof(int capturems)
{
    // Only the capture time is changed; the other timings keep their defaults.
    MeterTimings timings;
    timings.capturems = capturems;
    return timings;
}
constexpr int shortcapturems = 100;
constexpr int longcapturems = 5000;

}  // namespace

class TestTelegramReader : public QObject {
    Q_OBJECT

private slots:
    void everyTelegramOnceInOrder_data();
    void everyTelegramOnceInOrder();
    void captureEndsWhenTelegramCompletes();
    void skipToNewest();
    void waitOutcomes();
    void countsFramesThatGiveNoTelegram();
};

void TestTelegramReader::everyTelegramOnceInOrder_data()
{
    QTest::addColumn<BridgeScript>("script");
    QTest::addColumn<int>("count");  // telegrams 1 to count must come
    QTest::newRow("whole telegrams") << telegramsinpieces(1, 6, 4096, 0, 150) << 6;
    QTest::newRow("pieces of 1") << telegramsinpieces(1, 3, 1, 1, 50) << 3;
    QTest::newRow("pieces of 16") << telegramsinpieces(1, 6, 16, 5, 50) << 6;
    QTest::newRow("pieces of 64, back to back") << telegramsinpieces(1, 8, 64, 2, 0) << 8;
    // Pieces of 19 bytes come 2 * 100 / 5 = 40 ms apart, so a capture of 100 ms sees only a few of
    // them. A telegram is spread over several captures, and the reader must keep the part it has
    // from one read to the next.
    QTest::newRow("slow line, cut by captures") << telegramsinpieces(1, 3, 19, 2 * shortcapturems / 5, 0) << 3;
    // The end of telegram 0, without its first 70 bytes, must be dropped silently: the expected
    // list begins with telegram 1.
    BridgeScript midtelegram{BridgeStep::send(numberedtelegram(0).mid(70)), BridgeStep::wait(100)};
    // The brackets are needed: without them the row would be given two scripts, one after the
    // other, and not one joined script.
    QTest::newRow("connected mid-telegram") << (midtelegram << telegramsinpieces(1, 4, 64, 5, 50)) << 4;
}

void TestTelegramReader::everyTelegramOnceInOrder()
{
    QFETCH(BridgeScript, script);
    QFETCH(int, count);
    FakeBridge bridge(script);
    MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(shortcapturems));
    QVERIFY(connection.isopen());
    TelegramReader reader(connection, connection.timings());
    QList<QByteArray> telegrams;
    QElapsedTimer clock;
    clock.start();
    // An empty result means only that this read completed no telegram, so the loop goes on until
    // the reader has ended. The limit of 30 seconds keeps a reader that never ends from hanging
    // the test.
    while (!reader.ended() && clock.elapsed() < 30000) {
        const QByteArray telegram = reader.readtelegram();
        if (!telegram.isEmpty())
            telegrams << telegram;
    }
    // Tells a proper end from a loop that ran into its time limit.
    QVERIFY(reader.ended());
    QList<QByteArray> expected;
    for (int i = 1; i <= count; ++i)
        expected << numberedtelegram(i);
    // Comparing whole lists catches a telegram that is missing, doubled, damaged or out of order.
    QCOMPARE(telegrams, expected);
}

void TestTelegramReader::captureEndsWhenTelegramCompletes()
{
    // No ">" ever comes: the read ends with the telegram, not when its
    // time is over.
    FakeBridge bridge({BridgeStep::wait(100), BridgeStep::send(numberedtelegram(1))});
    MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(longcapturems));
    TelegramReader reader(connection, connection.timings());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(reader.readtelegram(), numberedtelegram(1));
    // The telegram is sent after 100 ms, and the limit is 5000 / 2 = 2500 ms. A read that waited
    // for its full capture would take about 5000 ms, so even a slow machine leaves a clear gap.
    QVERIFY2(clock.elapsed() < longcapturems / 2, qPrintable(QString::number(clock.elapsed())));
}

void TestTelegramReader::skipToNewest()
{
    QByteArray five;
    for (int i = 1; i <= 5; ++i)
        five += numberedtelegram(i);
    // Telegram 0 is sent apart, so the first read has something to return before the backlog
    // comes. The 40 bytes of telegram 6 leave an incomplete one at the end.
    FakeBridge bridge({BridgeStep::send(numberedtelegram(0)), BridgeStep::wait(50), BridgeStep::send(five),
                       BridgeStep::send(numberedtelegram(6).left(40))});
    MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(longcapturems));
    TelegramReader reader(connection, connection.timings());
    QCOMPARE(reader.readtelegram(), numberedtelegram(0));
    QThread::msleep(400);  // a pause, while five telegrams and part of one come
    // Telegrams 1 to 4 are passed over. The newest complete one is 5, and the start of 6 must not
    // be mistaken for it.
    reader.skiptonewest();
    QCOMPARE(reader.readtelegram(), numberedtelegram(5));
}

void TestTelegramReader::waitOutcomes()
{
    QByteArray block;
    {
        // The braces end the life of bridge, connection and reader before the next case sets up
        // its own; only block is shared.
        FakeBridge bridge({BridgeStep::send(numberedtelegram(1).left(100)), BridgeStep::close()});
        MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(shortcapturems));
        TelegramReader reader(connection, connection.timings());
        // The close must end the wait at once with its own outcome, long before the 10000 ms are
        // over.
        QCOMPARE(waitfortelegram(reader, 10000, block), TelegramWait::peerclosed);
        QVERIFY(block.isEmpty());  // a telegram cut short is never given
    }
    {
        // Lines keep coming but never form a telegram, so arriving data alone must not count as
        // success or prolong the wait for ever.
        FakeBridge bridge({BridgeStep::repeat("0-0:96.13.0()\r\n", 20)});
        MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(shortcapturems));
        TelegramReader reader(connection, connection.timings());
        QCOMPARE(waitfortelegram(reader, 3 * shortcapturems, block), TelegramWait::timedout);
        int checks = 0;
        // With -1 the wait must not time out, so only the callback can end it: it returns true at
        // the first check (1 < 2) and false at the second (2 < 2), which cancels.
        QCOMPARE(waitfortelegram(reader, -1, block, [&checks] { return ++checks < 2; }), TelegramWait::cancelled);
    }
    {
        // The gap of 3 * 100 = 300 ms is longer than one capture, so the wait has to go on over
        // reads that give nothing. The junk before it must not become part of the block.
        FakeBridge bridge({BridgeStep::send("junk\r\n"), BridgeStep::wait(3 * shortcapturems),
                           BridgeStep::send(numberedtelegram(2))});
        MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(shortcapturems));
        TelegramReader reader(connection, connection.timings());
        QCOMPARE(waitfortelegram(reader, 10000, block), TelegramWait::telegram);
        QCOMPARE(block, numberedtelegram(2));
    }
}

QTEST_GUILESS_MAIN(TestTelegramReader)
// Frames the reader cannot open (no keys, a wrong key) are counted for the
// link's diagnostics; frames it opens and plain telegrams are not.
void TestTelegramReader::countsFramesThatGiveNoTelegram()
{
    const QByteArray title("SAG10010");
    QByteArray frames;
    // Frames 1 to 3 hold the telegrams of the same numbers, each with its own counter value, as is
    // needed when one key and title serve several frames.
    for (quint32 counter = 1; counter <= 3; ++counter)
        frames += referenceframe(numberedtelegram(int(counter)), testencryptionkey(), testauthenticationkey(), title, counter);
    // A Telnet-mode bridge negotiates first and doubles 0xFF.
    frames = bytes({IAC, WILL, 3}) + frames.replace("\xFF", "\xFF\xFF");
    struct Case {
        std::optional<FrameKeys> keys;
        int shown;
        qint64 failed;
    };
    // The input is three frames and one plain telegram. Without keys or with a wrong one, only the
    // plain telegram is shown and 3 frames count as failed; with the right keys 3 + 1 = 4 are
    // shown and none fails.
    const Case cases[] = {
        {std::nullopt, 1, 3},
        {FrameKeys{otherkey(), QByteArray()}, 1, 3},
        {FrameKeys{testencryptionkey(), testauthenticationkey()}, 4, 0},
    };
    for (const Case &test : cases) {
        // The plain telegram comes last, so it also shows that frames which cannot be opened do
        // not stop what follows them. A new bridge and reader for each case let the failure count
        // start afresh.
        FakeBridge bridge({BridgeStep::send(frames + numberedtelegram(4)), BridgeStep::close()});
        MeterConnection connection(bridge.host(), bridge.porttext(), capturesof(shortcapturems));
        QVERIFY(connection.isopen());
        TelegramReader reader(connection, connection.timings());
        // Keys are set before the first read because the frames are the first thing sent. The
        // callback drops the text it is given, as the test looks only at the counts.
        reader.usekeys(test.keys, [](const QString &) {});
        int shown = 0;
        QElapsedTimer clock;
        clock.start();
        while (!reader.ended() && clock.elapsed() < 30000)
            shown += reader.readtelegram().isEmpty() ? 0 : 1;
        QCOMPARE(shown, test.shown);
        QCOMPARE(reader.framesfailed(), test.failed);
    }
}

#include "test_telegramreader.moc"
