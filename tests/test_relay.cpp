/*
 * Runs a relay and its upstream inside the test process and checks what several TCP clients
 * receive from them. A scripted bridge or a pseudo-terminal plays the meter, Upstream signals each
 * telegram it reads, and Relay::deliver hands it to the connected clients, whose bytes are then
 * cut back into telegrams and compared with the numbered ones sent. Relay, upstream and readers
 * share the test thread's event loop, so nothing moves unless a test waits through QTRY or qWait.
 * Most tests wait until the clients are counted before they start the upstream, since a client
 * counted later could miss the first telegram.
 */
#include "fakebridge.h"
#include "meterlink/telnet.h"
#include "ptypair.h"
#include "telegram/telegramassembler.h"
#include "testsupport.h"
#include "tools/p1bridge/relay.h"
#include "tools/p1bridge/upstream.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <atomic>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Telegram i of a test meter padded with lines to about extra more bytes.
QByteArray paddedtelegram(int i, int extra)
{
    // The lines go in before the first "!", so the padding lies inside the telegram and not behind
    // its end. Each line is 12 + 60 + 3 = 75 bytes, so an extra of 4000 gives 54 lines, or 4050
    // bytes: the loop stops at the first size that reaches extra.
    QByteArray telegram = numberedtelegram(i);
    QByteArray lines;
    for (int line = 0; lines.size() < extra; ++line)
        lines += "0-0:96.13.0(" + QByteArray(60, char('A' + line % 26)) + ")\r\n";
    telegram.insert(telegram.indexOf("!"), lines);
    return telegram;
}

// Telegrams first to last, each in pieces of piecesize waitms apart, pausems
// between them; the connection then stays open, silent.
BridgeScript meterscript(int first, int last, int piecesize, int waitms, int pausems, int extra = 0)
{
    BridgeScript script;
    // Both ends are included, and the script holds no close step, so a caller that wants the
    // connection closed appends one.
    for (int i = first; i <= last; ++i)
        script << inpieces(extra > 0 ? paddedtelegram(i, extra) : numberedtelegram(i), piecesize, waitms)
               << BridgeStep::wait(pausems);
    return script;
}

// A reader of the relay on the test's event loop: what it received, Telnet
// commands taken out.
class Reader {
public:
    // The lambda captures this, so a Reader must stay at its address; its QTcpSocket member
    // already rules out copying and moving. Answers to Telnet commands go back on the same socket,
    // and the remaining bytes are appended to data.
    explicit Reader(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this]() {
            QByteArray answers;
            telnetreceive(receiver, socket.readAll(), data, answers);
            socket.write(answers);
        });
    }
    // The whole telegrams received, and whether nothing but them came.
    QList<QByteArray> telegrams(bool *onlywhole = nullptr) const
    {
        // All of data is taken apart again by a fresh assembler on every call, so polling this in
        // a QTRY macro changes nothing in the Reader.
        TelegramAssembler assembler;
        assembler.feed(data);
        QList<QByteArray> list;
        QByteArray joined;
        while (assembler.waiting() > 0) {
            list.append(assembler.takeoldest());
            joined += list.back();
        }
        // Byte for byte equality also catches half a telegram at either end and stray bytes
        // between two, which the list alone would not show.
        if (onlywhole)
            *onlywhole = joined == data;
        return list;
    }
    QTcpSocket socket;
    QByteArray data;
    TelnetReceiver receiver;
};

// What a client should receive from meterscript with the same first, last and extra; a different
// extra would make every comparison fail.
QList<QByteArray> numbered(int first, int last, int extra = 0)
{
    QList<QByteArray> list;
    for (int i = first; i <= last; ++i)
        list.append(extra > 0 ? paddedtelegram(i, extra) : numberedtelegram(i));
    return list;
}

// Short limits, for tests that take seconds.
UpstreamLimits quickupstream()
{
    // The silence limit has to stay above the gaps in the scripts, which are 20 ms at most, or a
    // healthy connection would be taken for a silent one.
    UpstreamLimits limits;
    limits.silencems = 400;
    limits.firstretryms = 50;
    limits.longestretryms = 200;
    return limits;
}

UpstreamPlace bridgeplace(const FakeBridge &bridge)
{
    UpstreamPlace place;
    place.host = bridge.host();
    place.port = bridge.porttext();
    return place;
}

// A relay on a free port of 127.0.0.1, fed by upstream.
struct RelayRig {
    // The comma expression makes the server listen before the relay is built on it. Port 0 lets
    // the system choose a free port, which tests read back through serverPort(). The upstream
    // stays idle until a test calls start().
    RelayRig(const UpstreamPlace &place, const UpstreamLimits &upstreamlimits, const RelayLimits &limits, bool telnet = false)
        : relay((server.listen(QHostAddress::LocalHost, 0), server), telnet, limits), upstream(place, upstreamlimits)
    {
        QObject::connect(&upstream, &Upstream::telegram, &relay, &Relay::deliver);
    }
    // Members are built in this order and destroyed in reverse: the upstream goes before the relay
    // it feeds, and the relay before the server it uses.
    QTcpServer server;
    Relay relay;
    Upstream upstream;
};

} // namespace

// Qt Test calls the private slots one after the other; a slot ending in _data supplies the rows
// for the slot of the same name.
class TestRelay : public QObject {
    Q_OBJECT

private slots:
    void upstreamText_data();
    void upstreamText();
    void everyClientEveryTelegramWhole_data();
    void everyClientEveryTelegramWhole();
    void stalledClientNeverSlowsOthers();
    void upstreamLostAndBack();
    void silentUpstreamIsOpenedAgain();
    void clientJoiningMidTelegram();
    void clientsPastTheMostRefused();
    void serialUpstream();
    void negotiationFloodIsBounded();
};

void TestRelay::upstreamText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");  // empty: refused
    QTest::newRow("host and port") << "dongle:8088" << "dongle:8088";
    // Without a port the Telnet port 23 is filled in, and the text form shows it.
    QTest::newRow("host alone") << "dongle" << "dongle:23";
    QTest::newRow("IPv6") << "[::1]:23" << "[::1]:23";
    QTest::newRow("no host") << ":23" << "";
    QTest::newRow("bad port") << "dongle:99999" << "";
}

void TestRelay::upstreamText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    UpstreamPlace place;
    QString error;
    // Parsing must succeed exactly for the rows with a text to show. For the others the error has
    // to quote the refused text.
    QCOMPARE(parseupstreambridge(text, place, error), !shown.isEmpty());
    if (!shown.isEmpty())
        QCOMPARE(upstreamtext(place), shown);
    else
        QVERIFY(error.contains(text));
}

void TestRelay::everyClientEveryTelegramWhole_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("raw TCP") << false;
    QTest::newRow("Telnet mode") << true;
}

void TestRelay::everyClientEveryTelegramWhole()
{
    QFETCH(bool, telnet);
    FakeBridge bridge(meterscript(1, 12, 37, 2, 20));
    RelayRig rig(bridgeplace(bridge), quickupstream(), RelayLimits(), telnet);
    // Held by pointer because a Reader cannot be moved when the vector grows.
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<Reader>(rig.server.serverPort()));
    QTRY_COMPARE(rig.relay.clients(), 3);
    rig.upstream.start();
    const QList<QByteArray> sent = numbered(1, 12);
    for (const auto &reader : readers) {
        QTRY_COMPARE_WITH_TIMEOUT(reader->telegrams().size(), 12, 10000);
        bool onlywhole = false;
        QCOMPARE(reader->telegrams(&onlywhole), sent);
        QVERIFY(onlywhole);
    }
    // One connection carried all twelve telegrams: pauses of 20 ms never reach the 400 ms silence
    // limit.
    QCOMPARE(bridge.opened(), 1);
}

void TestRelay::stalledClientNeverSlowsOthers()
{
    const int count = 60, extra = 4000;
    FakeBridge bridge(meterscript(1, count, 8192, 0, 10, extra));
    RelayLimits limits;
    limits.stallms = 500;
    // A small send buffer, like the small receive window below, leaves little room in the kernel,
    // so the unread telegrams soon have to wait in the relay itself.
    limits.sendbufferbytes = 4096;
    RelayRig rig(bridgeplace(bridge), quickupstream(), limits);

    // A client that never reads, with a small receive window.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(stalled >= 0);
    const int window = 2048;
    // Set before connect, because the window offered to the peer is settled when the connection is
    // made.
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking connect returns although the event loop is not running: the kernel completes
    // the handshake for a listening socket, and the relay accepts the client later, during the
    // QTRY below.
    QCOMPARE(::connect(stalled, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Reader first(rig.server.serverPort()), second(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 3);
    rig.upstream.start();

    // What is held for the clients never exceeds a queue and one telegram
    // in the socket for each.
    const qint64 bound = 3 * (16 + 1) * paddedtelegram(count, extra).size();
    qint64 mostheld = 0;
    QElapsedTimer clock;
    clock.start();
    // The held bytes are sampled about every 5 ms while qWait runs the relay. The 20 s cap lets a
    // lost telegram fail in the comparison below instead of looping for ever.
    while ((first.telegrams().size() < count || second.telegrams().size() < count) && clock.elapsed() < 20000) {
        QTest::qWait(5);
        mostheld = std::max(mostheld, rig.relay.heldbytes());
    }
    QCOMPARE(first.telegrams(), numbered(1, count, extra));
    QCOMPARE(second.telegrams(), numbered(1, count, extra));
    QVERIFY2(mostheld <= bound, qPrintable(QStringLiteral("%1 bytes held").arg(mostheld)));
    // Both readers got all 60 telegrams, so the dropped ones were meant for the stalled client.
    QVERIFY(rig.relay.droppedtelegrams() > 0);
    // After 500 ms without progress the relay lets go of the stalled client, which leaves the two
    // readers.
    QTRY_COMPARE_WITH_TIMEOUT(rig.relay.clients(), 2, 5000);
    ::close(stalled);
}

void TestRelay::upstreamLostAndBack()
{
    auto bridge = std::make_unique<FakeBridge>(meterscript(1, 3, 64, 1, 20) << BridgeStep::close());
    // Read while the first bridge exists, as the second one has to listen on the same port for the
    // upstream to find it.
    const quint16 port = bridge->port();
    RelayRig rig(bridgeplace(*bridge), quickupstream(), RelayLimits());
    Reader reader(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 1);
    rig.upstream.start();
    QTRY_COMPARE_WITH_TIMEOUT(reader.telegrams().size(), 3, 5000);

    // The bridge goes away: the client stays, the upstream is tried again.
    bridge.reset();
    // Longer than the longest retry delay of 200 ms, so the client is checked while attempts are
    // failing.
    QTest::qWait(300);
    QCOMPARE(rig.relay.clients(), 1);
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    bridge = std::make_unique<FakeBridge>(meterscript(4, 6, 64, 1, 20), port);
    QVERIFY(bridge->islistening());
    QTRY_COMPARE_WITH_TIMEOUT(reader.telegrams().size(), 6, 5000);
    bool onlywhole = false;
    // The second bridge sends 4 to 6, so 1 to 6 in order shows one client connection spanning two
    // upstream connections, with nothing lost or repeated between them.
    QCOMPARE(reader.telegrams(&onlywhole), numbered(1, 6));
    QVERIFY(onlywhole);
}

void TestRelay::silentUpstreamIsOpenedAgain()
{
    // Each connection sends two telegrams, then stays open and silent.
    FakeBridge bridge(meterscript(1, 2, 4096, 0, 20));
    RelayRig rig(bridgeplace(bridge), quickupstream(), RelayLimits());
    Reader reader(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 1);
    rig.upstream.start();
    // A third opening means that two connections were given up after 400 ms of silence. Three
    // connections with two telegrams each make the six awaited below; more may come, as the cycle
    // goes on.
    QVERIFY(bridge.waitforopened(3, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(reader.telegrams().size() >= 6, 5000);
    QCOMPARE(rig.relay.clients(), 1);
}

void TestRelay::clientJoiningMidTelegram()
{
    // Each telegram takes about 190 ms on the line.
    FakeBridge bridge(meterscript(1, 6, 10, 10, 0));
    RelayRig rig(bridgeplace(bridge), quickupstream(), RelayLimits());
    Reader early(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 1);
    rig.upstream.start();
    QTRY_COMPARE_WITH_TIMEOUT(early.telegrams().size(), 1, 5000);
    // With about 190 ms for a telegram, 80 ms after the first one the second is still on the line.
    QTest::qWait(80);
    Reader late(rig.server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(early.telegrams().size(), 6, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(late.telegrams().size() >= 4, 5000);
    bool onlywhole = false;
    const QList<QByteArray> got = late.telegrams(&onlywhole);
    QVERIFY(onlywhole);
    // The late client starts at whichever whole telegram was delivered next and must then miss
    // none up to 6. Four received telegrams have to be 3 to 6, five have to be 2 to 6.
    QCOMPARE(got, numbered(7 - got.size(), 6));
}

void TestRelay::clientsPastTheMostRefused()
{
    FakeBridge bridge(meterscript(1, 1, 4096, 0, 0));
    RelayLimits limits;
    limits.maxclients = 2;
    RelayRig rig(bridgeplace(bridge), quickupstream(), limits);
    Reader first(rig.server.serverPort()), second(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 2);
    Reader third(rig.server.serverPort());
    // connectToHost has already left the unconnected state, so coming back to it means the relay
    // closed this connection.
    QTRY_COMPARE_WITH_TIMEOUT(third.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(rig.relay.clients(), 2);
    QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
}

void TestRelay::serialUpstream()
{
    PtyPair cable;
    QVERIFY(cable.isready());
    UpstreamPlace place;
    place.device = cable.cableend();
    // A pseudo-terminal carries no parity of its own, so the test puts the parity bits into the
    // bytes. The clients must still receive the plain telegrams, which needs the right format to
    // be found.
    place.format = SerialFormat::automatic;
    UpstreamLimits upstreamlimits = quickupstream();
    // The silence limit is raised well above the 300 ms for a format switch, so that the search
    // for the format is not cut short by a reopening.
    upstreamlimits.silencems = 5000;
    upstreamlimits.formatswitchms = 300;
    RelayRig rig(place, upstreamlimits, RelayLimits());
    Reader first(rig.server.serverPort()), second(rig.server.serverPort());
    QTRY_COMPARE(rig.relay.clients(), 2);
    rig.upstream.start();
    QTest::qWait(100);  // the device opened before the meter sends
    const QList<QByteArray> sent = numbered(1, 60);
    QList<QByteArray> line;
    for (const QByteArray &telegram : sent)
        line.append(withevenparity(telegram));
    PacedWriter writer(cable.meterend(), cutinto(line, 50), 10);
    // Five are enough, since telegrams sent before the format is found may be lost.
    QTRY_VERIFY_WITH_TIMEOUT(first.telegrams().size() >= 5 && second.telegrams().size() >= 5, 10000);
    for (const Reader *reader : {&first, &second}) {
        bool onlywhole = false;
        const QList<QByteArray> got = reader->telegrams(&onlywhole);
        QVERIFY(onlywhole);
        // The first received telegram fixes the place in sent, and the rest must follow without a
        // gap: if it is telegram 9 and five arrived, they have to be 9 to 13.
        QVERIFY(sent.mid(sent.indexOf(got.front()), got.size()) == got);
    }

    // Unplugged: the clients stay.
    writer.stop();
    cable.unplug();
    QTest::qWait(300);
    QCOMPARE(rig.relay.clients(), 2);
    QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
}

void TestRelay::negotiationFloodIsBounded()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Built without a RelayRig: in Telnet mode a client alone can make the relay write, so no
    // upstream is needed.
    Relay relay(server, true, RelayLimits{});

    // A client that sends 16 MiB of option requests and never reads, with a
    // small receive window: without a bound the refusals would pile up.
    const int flooder = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(flooder >= 0);
    const int window = 2048;
    setsockopt(flooder, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(flooder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QTRY_COMPARE(relay.clients(), 1);

    QByteArray flood;
    // Each request is three bytes, and the refusal IAC WONT with the option is as long, so
    // unbounded answers could grow to about as much as the flood. The option number runs through 0
    // to 255 again and again.
    for (int request = 0; request < 16 * 1024 * 1024 / 3; ++request)
        flood += bytes({IAC, DO, request % 256});
    std::atomic<bool> sent{false};
    // The sends block, and the relay reads on this thread's event loop, so sending from here could
    // wait for ever. MSG_NOSIGNAL turns a connection closed by the relay into an error result
    // instead of a signal that ends the process.
    std::thread sender([&] {
        for (int at = 0; at < flood.size();) {
            const ssize_t count = ::send(flooder, flood.constData() + at, std::size_t(flood.size() - at), MSG_NOSIGNAL);
            if (count <= 0)
                return;
            at += int(count);
        }
        // Set only once the kernel has taken the whole flood; a failed send returns before this
        // and leaves it false. It is atomic because the loop below reads it from the other thread.
        sent = true;
    });
    qint64 mostheld = 0;
    QElapsedTimer clock;
    clock.start();
    while (!sent && clock.elapsed() < 30000) {
        QTest::qWait(5);
        mostheld = std::max(mostheld, relay.heldbytes());
    }
    QTest::qWait(50);  // the last requests taken in
    mostheld = std::max(mostheld, relay.heldbytes());
    ::shutdown(flooder, SHUT_RDWR);  // ends a send still blocked
    // Joined before the descriptor is closed, so the thread never uses a closed one, and before
    // the checks below, since a failing check returns and destroying a thread that was not joined
    // ends the program.
    sender.join();
    ::close(flooder);
    QVERIFY(sent);
    QVERIFY2(mostheld <= Relay::maxunsentrefusals, qPrintable(QStringLiteral("%1 bytes held").arg(mostheld)));
}

QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
