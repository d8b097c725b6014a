/*
 * Feeds scripted steps to a MeterStream and compares the events it gives with an expected list.
 * events_data() holds the rows, events() builds a fresh stream from a row's settings, and run()
 * carries out the steps and turns the events into text through eventtext(). No clock is read and
 * no socket opened: time is whatever number a step passes in, so limits are tested to the
 * millisecond. oldestWaitingMakeRoom() works without the table and fills the queue of a stream by
 * hand.
 */
#include "meterlink/meterstream.h"

#include <QtTest>

// The reader of a meter's stream as a table: steps of bytes and clock
// readings go in, and the events that come out of each step, in order, are
// compared with what is expected.
//
// A step is one line: "begin MS", "take MS BYTES", "tick MS", "end", "cut",
// "keepnewest", "dropall", or "refusals UNSENT" (the refusals handed out
// then show as "refusals HEX"). Events show as "telegram BYTES", "frame
// HEX", "dropped N", "silent MS" and "retry MS".

namespace {

// One sample has four characters after its "!" and the other none, so both endings are covered.
// Rows cut the first sample by position: its first 20 bytes end inside the blank line, between CR
// and LF, and the rest holds no "/" that could start a telegram.
const QByteArray telegram = "/ISK5\\2M550T-1012\r\n\r\n1-0:1.8.1(001581.123*kWh)\r\n!ABCD\r\n";
const QByteArray othertelegram = "/XMX5LGBBFFB231237740\r\n\r\n0-0:96.1.1(4B384547303034303436333935353037)\r\n!\r\n";

// An encrypted frame as the assembler sees it: its header and 17 bytes.
QByteArray frame()
{
    // The lengths in the header must fit what follows: 08 counts the eight bytes from K to 05, and
    // after 82, which announces two length bytes, 0011 is 17, the number of x bytes added below.
    QByteArray bytes = QByteArray::fromHex("DB08") + QByteArray("KFM\x01\x02\x03\x04\x05", 8) + QByteArray::fromHex("820011");
    bytes += QByteArray(17, 'x');
    return bytes;
}

QByteArray eventtext(const MeterStream::Event &event)
{
    switch (event.kind) {
    case MeterStream::EventKind::telegram:
        return "telegram " + event.bytes;
    case MeterStream::EventKind::frame:
        return "frame " + event.bytes.toHex();
    case MeterStream::EventKind::dropped:
        return "dropped " + QByteArray::number(qint64(event.count));
    case MeterStream::EventKind::silent:
        return "silent " + QByteArray::number(qint64(event.count));
    case MeterStream::EventKind::retry:
        return "retry " + QByteArray::number(qint64(event.count));
    }
    // Reached only by a kind outside the cases above; the text equals no expected event, so the
    // row fails.
    return "?";
}

// Runs steps on stream and gives every event in order.
QByteArrayList run(MeterStream &stream, const QByteArrayList &steps)
{
    QByteArrayList out;
    for (int at = 0; at < steps.size(); ++at) {
        const QByteArray &step = steps.at(at);
        const QList<QByteArray> words = step.split(' ');
        const QByteArray verb = words.value(0);
        // A missing word reads as 0, which suits steps without a number. For "refusals" the number
        // is the count of unsent bytes, not a time.
        const qint64 ms = words.value(1).toLongLong();
        if (verb == "begin") {
            stream.begin(ms);
        } else if (verb == "take") {
            // The bytes are cut from the step itself, not from words, because they may contain
            // spaces. For "take 10 /X" the start is 4 + 2 + 2 = 8, the two words and the two
            // blanks after them.
            stream.take(step.mid(words.at(0).size() + words.at(1).size() + 2), ms);
        } else if (verb == "tick") {
            stream.tick(ms);
        } else if (verb == "end") {
            stream.end();
        } else if (verb == "cut") {
            stream.cut();
        } else if (verb == "keepnewest") {
            stream.dropwaiting(false);
        } else if (verb == "dropall") {
            stream.dropwaiting(true);
        } else if (verb == "refusals") {
            // Refusals are no events, so they are written straight to out, and the continue leaves
            // waiting events for a later step.
            out << "refusals " + stream.takerefusals(ms).toHex();
            continue;
        } else {
            // A misspelt step ends the whole test program, so that it cannot pass as a step
            // without events.
            qFatal("unknown step %s", step.constData());
        }
        // "keepnewest" and "dropall" act on what waits: the events are taken
        // only at a step that is followed by neither.
        MeterStream::Event event;
        // After the last step this is empty, so events still waiting at the end are taken.
        const QByteArray following = at + 1 < steps.size() ? steps.at(at + 1) : QByteArray();
        if (following == "keepnewest" || following == "dropall")
            continue;
        while (stream.next(event))
            out << eventtext(event);
    }
    return out;
}

QByteArray take(qint64 ms, const QByteArray &bytes)
{
    return "take " + QByteArray::number(ms) + ' ' + bytes;
}

} // namespace

class TestMeterStream : public QObject {
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void oldestWaitingMakeRoom();
};

void TestMeterStream::events_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("silencems");
    QTest::addColumn<int>("longestretryms");
    QTest::addColumn<int>("maxowedrefusals");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArrayList>("expected");

    // The lengths are given because these are raw bytes, not text.
    const QByteArray iac("\xff", 1);
    const QByteArray refusedo = QByteArray("\xff\xfd\x01", 3);    // IAC DO ECHO
    const QByteArray refusewill = QByteArray("\xff\xfb\x03", 3);  // IAC WILL SUPPRESS-GO-AHEAD

    QTest::newRow("telegram in one piece") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram)} << QByteArrayList{"telegram " + telegram};
    QTest::newRow("telegram in pieces, two in one") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram.left(7)), take(20, telegram.mid(7) + othertelegram.left(30)),
                          take(30, othertelegram.mid(30) + telegram)}
        << QByteArrayList{"telegram " + telegram, "telegram " + othertelegram, "telegram " + telegram};
    QTest::newRow("frame") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, frame())} << QByteArrayList{"frame " + frame().toHex()};
    // Neither take falls between a begin and an end, so the one event is the wait that "end" asks
    // for.
    QTest::newRow("bytes outside a connection are ignored") << true << 1000 << 60000 << 4096
        << QByteArrayList{take(0, telegram), "begin 5", "end", take(10, telegram)} << QByteArrayList{"retry 1000"};
    // The 20 bytes held at "end" count as one dropped telegram, told before the retry. The rest
    // arrives on the next connection without its start and gives nothing, not even a second drop.
    QTest::newRow("telegram cut by the end of its connection") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram.left(20)), "end", "begin 1000", take(1010, telegram.mid(20)),
                          take(1020, telegram)}
        << QByteArrayList{"dropped 1", "retry 1000", "telegram " + telegram};
    QTest::newRow("telegram cut by a newer one") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram.left(20) + othertelegram)}
        << QByteArrayList{"dropped 1", "telegram " + othertelegram};
    // A begin without an end before it also drops the partial telegram, but asks for no retry.
    QTest::newRow("telegram cut by a new connection") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram.left(20)), "begin 20", take(30, telegram)}
        << QByteArrayList{"dropped 1", "telegram " + telegram};
    // The silence still counts from the begin at 0: neither "cut" nor the headless rest taken at
    // 500 moves it, so tick 999 gives nothing and tick 1000 reaches the limit.
    QTest::newRow("format switch drops the telegram under way, not the silence") << false << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(10, telegram.left(20)), "cut", take(500, telegram.mid(20)), "tick 999",
                          "tick 1000"}
        << QByteArrayList{"dropped 1", "silent 1000", "retry 1000"};
    // The limit is reached at exactly 100 + 1000 = 1100. That ends the connection, so the tick at
    // 5000 reports nothing more.
    QTest::newRow("silence from the begin") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 100", "tick 1099", "tick 1100", "tick 5000"}
        << QByteArrayList{"silent 1000", "retry 1000"};
    QTest::newRow("a telegram moves the silence") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(900, telegram), "tick 1000", "tick 1899", "tick 1900"}
        << QByteArrayList{"telegram " + telegram, "silent 1000", "retry 1000"};
    // The 30 bytes at 900 complete no telegram, so the limit stays at 1000. The silence is told
    // first, then the partial telegram it drops, then the retry.
    QTest::newRow("bytes without a telegram do not") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(900, telegram.left(30)), "tick 1000"}
        << QByteArrayList{"silent 1000", "dropped 1", "retry 1000"};
    QTest::newRow("no silence limit") << true << -1 << 60000 << 4096
        << QByteArrayList{"begin 0", "tick 100000000"} << QByteArrayList{};
    // The waits run 1000, 2000, 4000 and then 5000, as 8000 is over the longest. The second "end"
    // in a row gives no event and does not double the wait; a connection lost through silence does
    // double it.
    QTest::newRow("back-off doubles up to its longest") << true << 1000 << 5000 << 4096
        << QByteArrayList{"begin 0", "end", "end", "begin 1", "end", "begin 2", "tick 1002", "begin 3", "end",
                          "begin 4", "end"}
        << QByteArrayList{"retry 1000", "retry 2000", "silent 1000", "retry 4000", "retry 5000", "retry 5000"};
    // Without the telegram at 3 the third wait would be 4000; with it the waits begin again at
    // 1000.
    QTest::newRow("a telegram starts the back-off again") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", "end", "begin 1", "end", "begin 2", take(3, telegram), "end", "begin 4", "end"}
        << QByteArrayList{"retry 1000", "retry 2000", "telegram " + telegram, "retry 1000", "retry 2000"};
    QTest::newRow("so does a frame") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", "end", "begin 1", take(3, frame()), "end"}
        << QByteArrayList{"retry 1000", "frame " + frame().toHex(), "retry 1000"};
    // DO 01 is answered with WONT 01 (fffc01) and WILL 03 with DONT 03 (fffe03). The second
    // "refusals 0" comes out empty because the first handed them over.
    QTest::newRow("telnet options refused, data kept") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(1, refusedo + telegram.left(10)), take(2, refusewill + telegram.mid(10)),
                          "refusals 0", "refusals 0"}
        << QByteArrayList{"telegram " + telegram, "refusals fffc01fffe03", "refusals "};
    // The bound of 7 covers the unsent bytes too. Three refusals make 9 bytes, so two (6) are
    // kept; with 4 unsent one more fits (7); with 5 unsent none does (8).
    QTest::newRow("refusals owed beyond the bound are dropped") << true << 1000 << 60000 << 7
        << QByteArrayList{"begin 0", take(1, refusedo + refusedo + refusedo), "refusals 0", take(2, refusedo + refusedo),
                          "refusals 4", take(3, refusedo), "refusals 5"}
        << QByteArrayList{"refusals fffc01fffc01", "refusals fffc01", "refusals "};
    QTest::newRow("refusals of a lost connection are not sent") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(1, refusedo), "end", "refusals 0"}
        << QByteArrayList{"retry 1000", "refusals "};
    // With telnet off, IAC bytes are data: they stay in the telegram and no refusal is owed.
    QTest::newRow("a raw stream keeps every byte") << false << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(1, "/X" + refusedo + iac + "\r\n!\r\n"), "refusals 0"}
        << QByteArrayList{"telegram /X" + refusedo + iac + "\r\n!\r\n", "refusals "};
    // Two telegrams wait and ten bytes of a third are under way. The older one is dropped and
    // counted behind the one kept, and the third is completed by the next take.
    QTest::newRow("keep the newest waiting") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(1, telegram + othertelegram + telegram.left(10)), "keepnewest",
                          take(2, telegram.mid(10))}
        << QByteArrayList{"telegram " + othertelegram, "dropped 1", "telegram " + telegram};
    QTest::newRow("drop all waiting, not the one under way") << true << 1000 << 60000 << 4096
        << QByteArrayList{"begin 0", take(1, telegram + othertelegram + telegram.left(10)), "dropall",
                          take(2, telegram.mid(10))}
        << QByteArrayList{"dropped 2", "telegram " + telegram};
}

void TestMeterStream::events()
{
    QFETCH(bool, telnet);
    QFETCH(int, silencems);
    QFETCH(int, longestretryms);
    QFETCH(int, maxowedrefusals);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArrayList, expected);
    MeterStreamSettings settings;
    settings.telnet = telnet;
    settings.silencems = silencems;
    // Fixed for all rows, which is why their first retry reads 1000.
    settings.firstretryms = 1000;
    settings.longestretryms = longestretryms;
    settings.maxowedrefusals = maxowedrefusals;
    MeterStream stream(settings);
    QCOMPARE(run(stream, steps), expected);
}

// Telegrams the caller does not take wait up to a bound; beyond it the
// oldest are dropped and counted, whatever the pieces.
void TestMeterStream::oldestWaitingMakeRoom()
{
    MeterStream stream;
    stream.begin(0);
    QByteArray many;
    for (int at = 0; at < 100; ++at)
        many += telegram;
    // Three takes of 100 telegrams make 300, with the piece number serving as the time. Nothing is
    // taken out in between, so the bound must hold within one take and across several.
    for (int piece = 0; piece < 3; ++piece)
        stream.take(many, piece);
    // The notice of the drops is not counted among the waiting items.
    QCOMPARE(stream.itemswaiting(), MeterStream::maxwaiting);
    QCOMPARE(stream.dropped(), quint64(300 - MeterStream::maxwaiting));
    MeterStream::Event event;
    std::int64_t dropped = 0;
    int telegrams = 0;
    while (stream.next(event)) {
        // The counts are summed, so the check holds whether the drops are told in one event or in
        // several.
        if (event.kind == MeterStream::EventKind::dropped)
            dropped += event.count;
        if (event.kind == MeterStream::EventKind::telegram)
            ++telegrams;
    }
    QCOMPARE(telegrams, int(MeterStream::maxwaiting));
    QCOMPARE(dropped, std::int64_t(300 - MeterStream::maxwaiting));
}

// The test needs no display: this main makes a QCoreApplication. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestMeterStream)
#include "test_meterstream.moc"
