/*
 * Runs the Telnet receiver and the client built on it through tables of byte streams, and compares
 * the data passed on and the refusals answered with what each row expects. The same golden rows
 * are fed whole, cut in two at every place and byte by byte, so a result may not depend on how the
 * stream falls into arrivals. Later tests cover appending to filled buffers, a peer known to be
 * raw, and a client that holds its refusals within a bound. Order matters throughout: the receiver
 * carries its state from one arrival to the next, and what the peer sends first decides how the
 * rest is read.
 */
#include "meterlink/telnet.h"
#include "testsupport.h"

#include <QtTest>

namespace {

// Both arrays gather over all arrivals: data is what is left for the meter reader, answers what
// would go back to the peer.
struct Received {
    QByteArray data;
    QByteArray answers;
};

// Feeds arrivals one after the other to one receiver.
Received receive(const QList<QByteArray> &arrivals)
{
    // One receiver serves all arrivals, so a sequence cut between two of them can be finished by
    // the next. A receiver for each arrival would lose that state.
    TelnetReceiver receiver;
    Received result;
    for (const QByteArray &arrival : arrivals)
        telnetreceive(receiver, arrival, result.data, result.answers);
    return result;
}

} // namespace

class TestTelnet : public QObject {
    Q_OBJECT

private slots:
    void golden_data();
    void golden();
    void splitanywhere_data();
    void splitanywhere();
    void appendstowhatisthere();
    void knownraw();
    void clientowes_data();
    void clientowes();
};

void TestTelnet::golden_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("answers");

    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("plain text") << QByteArray("/ISK5\\2M550T\r\n1-0:1.8.1(1.0*kWh)\r\n!AB12\r\n>")
                                << QByteArray("/ISK5\\2M550T\r\n1-0:1.8.1(1.0*kWh)\r\n!AB12\r\n>")
                                << QByteArray();
    // These hold values of 128 and above but no 255, so no byte can start a command and all come
    // out unchanged.
    QTest::newRow("all bytes but IAC") << bytes({0, 1, 13, 10, 127, 128, 240, 250, 254})
                                       << bytes({0, 1, 13, 10, 127, 128, 240, 250, 254})
                                       << QByteArray();
    // Every option is refused: DO and DONT are answered with WONT, WILL and WONT with DONT, each
    // with the same option byte. The data around the command closes up to "ab".
    QTest::newRow("DO") << bytes({'a', IAC, DO, 1, 'b'}) << QByteArray("ab") << bytes({IAC, WONT, 1});
    QTest::newRow("DONT") << bytes({IAC, DONT, 1}) << QByteArray() << bytes({IAC, WONT, 1});
    QTest::newRow("WILL") << bytes({IAC, WILL, 3}) << QByteArray() << bytes({IAC, DONT, 3});
    QTest::newRow("WONT") << bytes({IAC, WONT, 3}) << QByteArray() << bytes({IAC, DONT, 3});
    // No refusal is remembered, so a repeated request costs another three bytes of answer.
    QTest::newRow("the same request twice, answered twice")
        << bytes({IAC, DO, 1, 'x', IAC, DO, 1}) << QByteArray("x")
        << bytes({IAC, WONT, 1, IAC, WONT, 1});
    QTest::newRow("a refused option asked again after its refusal")
        << bytes({IAC, WILL, 1, IAC, WONT, 1, IAC, WILL, 1}) << QByteArray()
        << bytes({IAC, DONT, 1, IAC, DONT, 1, IAC, DONT, 1});
    // The byte after DO is taken as the option whatever its value. Were it read as a new IAC, the
    // 'a' would be swallowed as its command. The option is not doubled in the answer either.
    QTest::newRow("option byte 255 is an option, not IAC")
        << bytes({IAC, DO, IAC, 'a'}) << QByteArray("a") << bytes({IAC, WONT, IAC});
    QTest::newRow("option byte 0") << bytes({IAC, WILL, 0}) << QByteArray() << bytes({IAC, DONT, 0});
    // Six requests give six refusals in the order of the requests, 18 bytes in all, and the banner
    // behind them comes through untouched.
    QTest::newRow("serial server in Telnet mode")
        << bytes({IAC, WILL, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44})
               + "Welcome\r\n"
        << QByteArray("Welcome\r\n")
        << bytes({IAC, DONT, 3, IAC, DONT, 1, IAC, WONT, 1, IAC, WONT, 0, IAC, DONT, 0, IAC, WONT, 44});
    // A Telnet server negotiates before anything else; what follows its
    // first negotiation is read as Telnet.
    const QByteArray opening = bytes({IAC, WILL, 3});
    // The answer to opening. Rows that start with opening expect it in front of any other answer.
    const QByteArray refused = bytes({IAC, DONT, 3});
    QTest::newRow("IAC IAC") << opening + bytes({'a', IAC, IAC, 'b'}) << bytes({'a', 255, 'b'}) << refused;
    QTest::newRow("IAC IAC twice") << opening + bytes({IAC, IAC, IAC, IAC}) << bytes({255, 255}) << refused;
    // Of three IACs in a row the first two make one data byte 255, and the third begins DO 5.
    QTest::newRow("IAC IAC before a command")
        << opening + bytes({IAC, IAC, IAC, DO, 5}) << bytes({255}) << refused + bytes({IAC, WONT, 5});
    // Pairs are matched from the left: the four IACs give two bytes of 255, and the pair before
    // WILL gives one, so WILL and 0x80 are data and are not answered.
    QTest::newRow("binary data doubled by a Telnet server")
        << opening + bytes({0xDB, 0x08, IAC, IAC, IAC, IAC, 0x30, IAC, IAC, WILL, 0x80})
        << bytes({0xDB, 0x08, 255, 255, 0x30, 255, WILL, 0x80}) << refused;
    // Everything from IAC SB to IAC SE is dropped without an answer. No opening is needed here, as
    // a subnegotiation itself counts as Telnet.
    QTest::newRow("subnegotiation") << bytes({'a', IAC, SB, 24, 1, IAC, SE, 'b'}) << QByteArray("ab")
                                    << QByteArray();
    // The doubled IAC belongs to the content, so the SE after it does not close anything. Pairing
    // the second IAC with that SE would let the 1 out as data.
    QTest::newRow("subnegotiation holding IAC IAC")
        << bytes({IAC, SB, 24, IAC, IAC, SE, 1, IAC, SE, 'b'}) << QByteArray("b") << QByteArray();
    // Inside a subnegotiation a DO is not answered and a second SB does not nest: the first IAC SE
    // ends it all, and 'y' is data.
    QTest::newRow("subnegotiation holding IAC and a command")
        << bytes({IAC, SB, 44, IAC, DO, 1, 'x', IAC, SB, IAC, SE, 'y'}) << QByteArray("y") << QByteArray();
    QTest::newRow("subnegotiation holding SE without IAC")
        << bytes({IAC, SB, 44, SE, '>', IAC, SE, 'z'}) << QByteArray("z") << QByteArray();
    QTest::newRow("compression subnegotiation, plain data after it")
        << bytes({IAC, SB, 86, IAC, SE}) + "1-0:1.7.0(00.193*kW)\r\n"
        << QByteArray("1-0:1.7.0(00.193*kW)\r\n") << QByteArray();
    // Without IAC SE the rest of the stream is swallowed, the '>' and the later DO included.
    QTest::newRow("subnegotiation never closed") << bytes({'a', IAC, SB, 1, 'b', '>', IAC, DO, 1})
                                                 << QByteArray("a") << QByteArray();
    QTest::newRow("SE outside a subnegotiation") << opening + bytes({'a', IAC, SE, 'b'}) << QByteArray("ab")
                                                 << refused;
    // These commands take no option byte: each is dropped with its IAC alone, so the 'a' after 241
    // stays data.
    QTest::newRow("other commands") << opening + bytes({IAC, 241, 'a', IAC, 242, IAC, 243, IAC, 244, IAC, 245,
                                                        IAC, 246, IAC, 247, IAC, 248, IAC, 249, 'b'})
                                    << QByteArray("ab") << refused;
    // Bytes below 0x80 leave open what the peer speaks, so a banner may come before the first
    // negotiation.
    QTest::newRow("banner, then negotiation") << QByteArray("ser2net port\r\n") + opening + bytes({IAC, IAC})
                                              << QByteArray("ser2net port\r\n\xff") << refused;

    // A raw gateway passes the meter's bytes on as they are: its first byte
    // of 0x80 or above is data or a 0xFF that starts no negotiation, and all
    // it sends is data from then on.
    QTest::newRow("raw: frame before anything like a negotiation")
        << bytes({'x', 0xDB, 0x08, IAC, WILL, 3, IAC, IAC, IAC, SB, 1})
        << bytes({'x', 0xDB, 0x08, IAC, WILL, 3, IAC, IAC, IAC, SB, 1}) << QByteArray();
    // Before any negotiation a doubled IAC marks the peer as raw. Both bytes are kept, and the
    // later DO is data without an answer.
    QTest::newRow("raw: IAC IAC first") << bytes({'a', IAC, IAC, 'b', IAC, DO, 1})
                                        << bytes({'a', IAC, IAC, 'b', IAC, DO, 1}) << QByteArray();
    QTest::newRow("raw: IAC and a command byte that negotiates nothing first")
        << bytes({IAC, 241, IAC, WILL, 1}) << bytes({IAC, 241, IAC, WILL, 1}) << QByteArray();
    QTest::newRow("raw: IAC before a byte that is no command")
        << bytes({IAC, 'x', 'y', IAC, DO, 1}) << bytes({IAC, 'x', 'y', IAC, DO, 1}) << QByteArray();
    // The first three bytes are lost to the mistaken negotiation and answered. IAC before 0x41,
    // which is no command, then shows a raw peer: that pair, the DO and even the doubled IAC come
    // out as they are.
    QTest::newRow("raw, its first 0xFF looking like a negotiation")
        << bytes({IAC, WILL, 3, 'a', IAC, 0x41, IAC, DO, 1, IAC, IAC})
        << bytes({'a', IAC, 0x41, IAC, DO, 1, IAC, IAC}) << refused;
    // IAC before 'x' breaks the subnegotiation off. What was read up to and including 'x' is gone,
    // and data starts again at 'y'.
    QTest::newRow("raw, its first 0xFF looking like a subnegotiation")
        << bytes({IAC, SB, 24, 'q', IAC, IAC, 'r', IAC, 'x', 'y', IAC, 'z'})
        << bytes({'y', IAC, 'z'}) << QByteArray();
    // A lone IAC is held back, since the next arrival may complete it. It is neither data nor
    // answered yet.
    QTest::newRow("IAC at the end") << bytes({'a', 'b', IAC}) << QByteArray("ab") << QByteArray();
    QTest::newRow("option command at the end") << bytes({'a', IAC, WILL}) << QByteArray("a")
                                               << QByteArray();
}

void TestTelnet::golden()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, answers);

    const Received whole = receive({input});
    QCOMPARE(whole.data, data);
    QCOMPARE(whole.answers, answers);
}

void TestTelnet::splitanywhere_data()
{
    golden_data();
}

void TestTelnet::splitanywhere()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, answers);

    // The cut runs from 0 to the size inclusive, so an empty arrival before and after the stream
    // is tried too. The five bytes of row "DO" give six splits.
    for (int at = 0; at <= input.size(); ++at) {
        const Received split = receive({input.left(at), input.mid(at)});
        QVERIFY2(split.data == data && split.answers == answers,
                 qPrintable(QStringLiteral("split after byte %1").arg(at)));
    }
    // Single bytes put a break inside every sequence at every place at once. An empty input gives
    // an empty list, and then the receiver is not called at all.
    QList<QByteArray> onebyone;
    for (const char byte : input)
        onebyone.append(QByteArray(1, byte));
    const Received single = receive(onebyone);
    QCOMPARE(single.data, data);
    QCOMPARE(single.answers, answers);
}

void TestTelnet::appendstowhatisthere()
{
    // Both outputs are filled beforehand: the receiver must append to them, neither clearing nor
    // overwriting what the caller has not yet used.
    TelnetReceiver receiver;
    QByteArray data("kept");
    QByteArray answers = bytes({IAC, WONT, 1});
    telnetreceive(receiver, bytes({'x', IAC, WILL, 3}), data, answers);
    QCOMPARE(data, QByteArray("keptx"));
    QCOMPARE(answers, bytes({IAC, WONT, 1, IAC, DONT, 3}));
}

// A receiver told beforehand that the peer speaks raw TCP takes every byte
// as data, a negotiation at the start included.
void TestTelnet::knownraw()
{
    TelnetReceiver receiver;
    receiver.peer = TelnetPeer::Raw;
    QByteArray data;
    QByteArray answers;
    const QByteArray stream = bytes({IAC, WILL, 3, IAC, IAC, 'a', IAC, SB, 1, IAC, SE});
    // The cut falls between WILL and its option, so a raw peer must not hold bytes back at the end
    // of an arrival either.
    telnetreceive(receiver, stream.left(2), data, answers);
    telnetreceive(receiver, stream.mid(2), data, answers);
    QCOMPARE(data, stream);
    QCOMPARE(answers, QByteArray());
}

// What a client owes, over arrivals and takes: the refusals owed and those
// the transport holds unsent stay within the bound together, whole ones
// only, in order of arrival, and a refusal that found no room never comes.
// Each step is "in HEX" (an arrival), "take UNSENT" (the refusals to send
// while UNSENT bytes wait in the transport) or "restart" (a new connection).
void TestTelnet::clientowes_data()
{
    QTest::addColumn<bool>("raw");
    // The bound is in bytes and a refusal takes three, so 7 has room for two and 9 for three.
    QTest::addColumn<int>("bound");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArrayList>("taken");

    // Steps and results are written in hex, so that pieces can be joined into one arrival with +.
    const QByteArray do1 = bytes({IAC, DO, 1}).toHex();
    const QByteArray do2 = bytes({IAC, DO, 2}).toHex();
    const QByteArray do3 = bytes({IAC, DO, 3}).toHex();
    const QByteArray will3 = bytes({IAC, WILL, 3}).toHex();
    const QByteArray wont1 = bytes({IAC, WONT, 1}).toHex();
    const QByteArray wont2 = bytes({IAC, WONT, 2}).toHex();
    const QByteArray dont3 = bytes({IAC, DONT, 3}).toHex();

    QTest::newRow("every refusal taken while there is room")
        << false << 4096 << QByteArrayList{"in " + do1 + "61" + will3, "take 0", "in " + do2, "take 100"}
        << QByteArray("a") << QByteArrayList{wont1 + dont3, wont2};
    // Two refusals take 6 of the 7 bytes and a third would make 9, so it is dropped. The second
    // take is empty: it was not merely put off.
    QTest::newRow("refusals owed over arrivals, taken in order within the bound")
        << false << 7 << QByteArrayList{"in " + do1, "in " + do2, "in " + do3, "take 0", "take 0"}
        << QByteArray() << QByteArrayList{wont1 + wont2, ""};
    // With 4 bytes unsent one refusal makes 7, within 9, while two would make 10. The two left
    // over are not kept for the next take.
    QTest::newRow("unsent bytes leave room for fewer, the rest dropped")
        << false << 9 << QByteArrayList{"in " + do1 + do2 + do3, "take 4", "take 0"}
        << QByteArray() << QByteArrayList{wont1, ""};
    // 9 + 3 and 7 + 3 pass the bound of 9, so both takes give nothing. 6 + 3 fills it exactly and
    // is allowed.
    QTest::newRow("unsent bytes filling the bound leave none")
        << false << 9 << QByteArrayList{"in " + do1, "take 9", "in " + do2, "take 7", "in " + do3, "take 6"}
        << QByteArray() << QByteArrayList{"", "", bytes({IAC, WONT, 3}).toHex()};
    QTest::newRow("unsent bytes below none count as none")
        << false << 6 << QByteArrayList{"in " + do1 + do2, "take -5"} << QByteArray()
        << QByteArrayList{wont1 + wont2};
    QTest::newRow("a bound below one refusal owes none")
        << false << 2 << QByteArrayList{"in " + do1, "take 0"} << QByteArray() << QByteArrayList{""};
    QTest::newRow("a bound of no refusals owes none") << false << 0 << QByteArrayList{"in " + do1, "take 0"}
                                                      << QByteArray() << QByteArrayList{""};
    QTest::newRow("a raw source owes nothing, its 0xFF bytes data")
        << true << 4096 << QByteArrayList{"in " + do1, "take 0"} << bytes({IAC, DO, 1}) << QByteArrayList{""};
    QTest::newRow("restart forgets what is owed")
        << false << 4096 << QByteArrayList{"in " + do1, "restart", "take 0"} << QByteArray()
        << QByteArrayList{""};
    // After a restart the peer has shown nothing yet: a binary byte first
    // marks it raw, though it spoke Telnet before.
    QTest::newRow("restart forgets what the peer speaks")
        << false << 4096 << QByteArrayList{"in " + will3, "restart", "in db" + do1, "take 0"}
        << bytes({0xDB, IAC, DO, 1}) << QByteArrayList{""};
    // The trailing ff leaves an IAC waiting for its command. Were it kept over the restart, it
    // would join with the 'a' of the new connection.
    QTest::newRow("restart ends a sequence left open")
        << false << 4096 << QByteArrayList{"in " + will3 + "ff", "restart", "in 6162", "take 0"}
        << QByteArray("ab") << QByteArrayList{""};
    // Raw given to the constructor is the caller's knowledge, not something learned from the
    // stream, so it outlives a restart.
    QTest::newRow("restart keeps a raw source raw")
        << true << 4096 << QByteArrayList{"restart", "in " + do1, "take 0"} << bytes({IAC, DO, 1})
        << QByteArrayList{""};
}

// Plays the steps of a row on one client. Data gathers over the whole row, restarts included, and
// each take adds one entry to refusals, an empty one too, so entries pair up with the row's takes.
void TestTelnet::clientowes()
{
    QFETCH(bool, raw);
    QFETCH(int, bound);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, data);
    QFETCH(QByteArrayList, taken);

    TelnetClient client(raw ? TelnetPeer::Raw : TelnetPeer::Undecided, bound);
    QByteArray received;
    QByteArrayList refusals;
    for (const QByteArray &step : steps) {
        if (step.startsWith("in ")) {
            client.receive(QByteArray::fromHex(step.mid(3)), received);
        } else if (step.startsWith("take ")) {
            refusals << client.takerefusals(step.mid(5).toLongLong()).toHex();
            // A take settles the debt whole: refusals that found no room are forgotten, so nothing
            // may be owed afterwards.
            QVERIFY(!client.owesrefusals());
        } else if (step == "restart") {
            client.restart();
            QVERIFY(!client.owesrefusals());
        } else {
            // A misspelt step fails the row; skipping it would let the row pass without testing
            // what it says.
            QFAIL(step.constData());
        }
    }
    QCOMPARE(received, data);
    QCOMPARE(refusals, taken);
}

QTEST_APPLESS_MAIN(TestTelnet)
#include "test_telnet.moc"
