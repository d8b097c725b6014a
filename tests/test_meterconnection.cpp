/*
 * Checks how a MeterConnection resolves its port, opens, cuts the incoming Telnet stream into
 * captures and refuses the options a peer asks for. A typical test gives a FakeBridge a script of
 * sends and pauses, opens a connection to its port, reads captures and compares both their bytes
 * and the time they took. The script runs on its own clock while the test reads, so pauses and
 * capture times have to be chosen together. Tests that compare everything the bridge received
 * destroy the connection first and wait for the bridge to see the close, so that no late answer is
 * missed.
 */
#include "fakebridge.h"
#include "meterlink/MeterConnection.h"
#include "testsupport.h"

#include <QtTest>

#include <QTcpSocket>
#include <QThread>
#include <memory>
#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A capture and how long its read took.
struct TimedCapture {
    QByteArray bytes;
    // Whole milliseconds, measured around the read alone; the time spent opening the connection is
    // not in it.
    qint64 ms;
};

// Starts the clock right before the read and stops it right after. A pause of the bridge that
// began before the call therefore counts only with the part that was left of it.
TimedCapture timedread(MeterConnection &connection)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray capture = connection.readcapture();
    return {capture, clock.elapsed()};
}

// Connections with short captures, for reads that must run out their
// time: a test waits a fraction of the product's second. The bridge's
// pauses that must fall between two reads are several captures long, so
// that a busy machine does not move them into the wrong read.
constexpr int shortcapturems = 150;
// Connections whose reads end early, at a ">" or when the peer closes: a
// long capture time costs nothing there and tells an early end apart from
// a capture that ran out, however busy the machine.
constexpr int longcapturems = 5000;

// Changes the capture time alone; the other timings, such as the connection time-out, keep the
// defaults of MeterTimings.
MeterTimings capturesof(int capturems)
{
    MeterTimings timings;
    timings.capturems = capturems;
    return timings;
}

// A read that runs out its time lasts at least that long, and not much
// longer; allow a slow machine its due.
bool ranout(qint64 ms, int capturems)
{
    // A twentieth is allowed below because timers may fire slightly early. For 150 ms the integer
    // division gives 7, so 143 to 1649 ms passes; for 400 ms it is 380 to 1899 ms.
    return ms >= capturems - capturems / 20 && ms < capturems + 1500;
}
// A read that needs no waiting returns well before its capture is over.
bool early(qint64 ms, int capturems)
{
    // Half the capture time is the limit: under 2500 ms for a capture of 5000 ms, but under 500 ms
    // for one of 1000 ms. The longer the capture, the more delay a busy machine may add without
    // failing the test.
    return ms < capturems / 2;
}

// The bridge must be listening already, because the constructor makes the connection and the tests
// look at isopen() straight afterwards. A pointer is returned so that a test can close the
// connection with reset() while the bridge lives on to be asked what it received.
std::unique_ptr<MeterConnection> connectto(const FakeBridge &bridge, int capturems)
{
    return std::make_unique<MeterConnection>(bridge.host(), bridge.porttext(), capturesof(capturems));
}

// The captures read until one holds data, at most reads of them; the
// last one read.
TimedCapture firstwithdata(MeterConnection &connection, int reads = 40)
{
    // The first read is done here, so the loop counts from 1 and the total stays at reads. With
    // captures of 150 ms, the default of 40 gives up after about 6 seconds.
    TimedCapture capture = timedread(connection);
    // Also stops once the peer has closed, since the reads after that return empty at once and no
    // data can follow.
    for (int read = 1; read < reads && capture.bytes.isEmpty() && !connection.peerclosed(); ++read)
        capture = timedread(connection);
    return capture;
}

#ifdef Q_OS_LINUX
// A peer on 127.0.0.1 that, once a client connects, sends bytes as fast as
// the client takes them and never reads a byte of what it gets back (its
// receive buffer made small), until it is destroyed.
struct FloodingPeer {
    // On failure this returns early with port still 0 and no thread started; the test checks the
    // port before it connects.
    explicit FloodingPeer(const QByteArray &bytes) : flood(bytes)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int smallbuffer = 4096;  // the accepted socket inherits it
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &smallbuffer, sizeof smallbuffer);
        // Zeroing leaves the port at 0, which asks the system for a free one. getsockname then
        // overwrites the address with the port really bound.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        // Started last, when the listener and the port are in place. A client may connect before
        // the thread reaches accept, as the listening socket queues it.
        sender = std::thread([this] { send(); });
    }
    ~FloodingPeer()
    {
        // Ends a blocked accept or send.
        ::shutdown(listener, SHUT_RDWR);
        if (client >= 0)
            ::shutdown(client, SHUT_RDWR);
        // Both descriptors are closed only after the thread has ended. Closing them sooner would
        // let it call accept or send on a number the system may already have given to another
        // socket.
        if (sender.joinable())
            sender.join();
        if (client >= 0)
            ::close(client);
        ::close(listener);
    }
    // The thread holds a pointer to this object and the destructor closes the descriptors, so
    // there must be neither a second owner nor a move to another address.
    FloodingPeer(const FloodingPeer &) = delete;
    FloodingPeer &operator=(const FloodingPeer &) = delete;

    // Runs in the sender thread and serves a single client. After the last byte it returns without
    // closing, so the client sees an open, quiet connection until the destructor runs.
    void send()
    {
        client = ::accept(listener, nullptr, nullptr);
        for (int at = 0; client >= 0 && at < flood.size();) {
            // MSG_NOSIGNAL turns sending to a closed connection into an error return. Without it,
            // SIGPIPE would end the whole test program.
            const ssize_t sent = ::send(client, flood.constData() + at, std::size_t(flood.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            // send may take only part of what it is offered, so the next call goes on from the
            // first byte not yet taken.
            at += int(sent);
        }
    }

    const QByteArray flood;
    int listener = -1;
    // Written by the sender thread and read by the destructor in the test's thread, hence atomic.
    // It is -1 until a client has been accepted.
    std::atomic<int> client{-1};
    // In host byte order; 0 means that the listener could not be set up.
    quint16 port = 0;
    std::thread sender;
};
#endif

} // namespace

// Qt Test runs the private slots as tests, in the order declared here. A slot whose name ends in
// _data is no test of its own: it fills the table for the slot named before the suffix, which then
// runs once for each row.
class TestMeterConnection : public QObject {
    Q_OBJECT

private slots:
    void lookupport_data();
    void lookupport();
    void standardport_data();
    void standardport();
    void hostname();
    void failedopening_data();
    void failedopening();
    void noanswerintime();

    void silentpeer();
    void textwithoutdelimiter();
    void delimiterreturnsatonce();
    void delimiterinthemiddle();
    void optionsrefusedeverytime_data();
    void optionsrefusedeverytime();
    void negotiatingbridge();
    void splitsequences_data();
    void splitsequences();
    void databetweenreadscomesfirst();
    void answersonlywhilereading();
    void eventsprocessedbetweenreads();
    void peerwithoutcommandsreceivesnothing();
    void peercloses_data();
    void peercloses();
    void floodedcaptureisbounded();
    void negotiationfloodisbounded();
};

void TestMeterConnection::lookupport_data()
{
    QTest::addColumn<QString>("porttext");
    QTest::addColumn<int>("port");
    // Empty when the text gives a usable port; otherwise the port is 0 and this says why.
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QString() << 23 << QString();
    QTest::newRow("23") << QStringLiteral("23") << 23 << QString();
    QTest::newRow("leading zeros") << QStringLiteral("0023") << 23 << QString();
    QTest::newRow("highest") << QStringLiteral("65535") << 65535 << QString();
    QTest::newRow("blank and sign before") << QStringLiteral(" +8023") << 8023 << QString();
    QTest::newRow("zero") << QStringLiteral("0") << 0 << QStringLiteral("port out of range");
    QTest::newRow("just too high") << QStringLiteral("65536") << 0 << QStringLiteral("port out of range");
    // Cut to 16 bits, 99999 would become 99999 - 65536 = 34463, a valid port that nobody asked
    // for. The range has to be checked on the full number.
    QTest::newRow("wraps to 34463 in the resolver") << QStringLiteral("99999") << 0
                                                    << QStringLiteral("port out of range");
    // A leading blank must not carry the number past the range check and on to the resolver.
    QTest::newRow("blank before a wrapping number") << QStringLiteral(" 99999") << 0
                                                    << QStringLiteral("port out of range");
    // With 24 digits this does not fit into 64 bits either, so an overflow while converting must
    // also end as out of range and not as an unknown service.
    QTest::newRow("far too long") << QStringLiteral("184467440737095516170023") << 0
                                  << QStringLiteral("port out of range");
    // A sign followed by digits counts as a number, so the reason is the range and not the service
    // name.
    QTest::newRow("negative") << QStringLiteral("-1") << 0 << QStringLiteral("port out of range");
    QTest::newRow("service telnet") << QStringLiteral("telnet") << 23 << QString();
    QTest::newRow("unknown service") << QStringLiteral("nosuchservice") << 0
                                     << QStringLiteral("unknown service name");
    // Digits outside ASCII do not make a number here: the text is treated as a service name, and
    // the expected reason says so.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\xd9\xa2\xd9\xa3") << 0
                                      << QStringLiteral("unknown service name");
    // The explicit length of 4 keeps the NUL and the x behind it. Without it the string would end
    // at the NUL and be plain "23", a valid port.
    QTest::newRow("NUL inside") << QString::fromLatin1("23\0x", 4) << 0
                                << QStringLiteral("unknown service name");
}

void TestMeterConnection::lookupport()
{
    QFETCH(QString, porttext);
    QFETCH(int, port);
    QFETCH(QString, reason);

    // The leading :: selects the free function; inside this class the bare name would mean the
    // test slot.
    const PortLookup lookup = ::lookupport(porttext);
    // Only the telnet row needs the system's services database, so only that row may be skipped; a
    // 0 for another text still fails below.
    if (porttext == QLatin1String("telnet") && lookup.port == 0)
        QSKIP("this system has no services database");
    QCOMPARE(int(lookup.port), port);
    QCOMPARE(lookup.reason, reason);
}

// Three ways to write the same port: left empty, as a number and as a service name.
void TestMeterConnection::standardport_data()
{
    QTest::addColumn<QString>("porttext");
    QTest::newRow("empty") << QString();
    QTest::newRow("23") << QStringLiteral("23");
    QTest::newRow("service name") << QStringLiteral("telnet");
}

void TestMeterConnection::standardport()
{
    QFETCH(QString, porttext);
    // The second argument asks for port 23 itself, since an empty port text can only be tested
    // against a peer on the standard port.
    FakeBridge bridge({BridgeStep::send("on port 23>")}, 23);
    // Ports below 1024 are often reserved for privileged users, and another server may hold this
    // one, so failing to bind says nothing about the connection.
    if (!bridge.islistening())
        QSKIP("port 23 of 127.0.0.1 cannot be bound here");
    if (::lookupport(porttext).port != 23)
        QSKIP("this system has no services database");

    MeterConnection connection(QStringLiteral("127.0.0.1"), porttext);
    QVERIFY2(connection.isopen(), qPrintable(connection.error()));
    QCOMPARE(connection.readcapture(), QByteArray("on port 23>"));
}

void TestMeterConnection::hostname()
{
    FakeBridge bridge({BridgeStep::send("by name>")});
    QVERIFY(bridge.islistening());
    MeterConnection connection(QStringLiteral("localhost"), bridge.porttext());
    QVERIFY2(connection.isopen(), qPrintable(connection.error()));
    // Opening by name must leave no error text behind, for instance from an address that was tried
    // in vain before another one answered.
    QCOMPARE(connection.error(), QString());
    QCOMPARE(connection.readcapture(), QByteArray("by name>"));
}

void TestMeterConnection::failedopening_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    static const RefusingPort refusing;  // lives through every row
    const QString refused = refusing.text();
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << refused
                             << QStringLiteral("cannot connect to 127.0.0.1:%1: connection refused").arg(refused);
    // The top-level domain invalid is reserved and never resolves, so this row does not depend on
    // what names exist.
    QTest::newRow("unknown host") << QStringLiteral("nosuchhost.invalid") << QStringLiteral("23")
                                  << QStringLiteral("cannot connect to nosuchhost.invalid:23: host not found");
    // The message shows the port that was meant, 23, rather than the empty text that was given.
    QTest::newRow("unknown host, empty port") << QStringLiteral("nosuchhost.invalid") << QString()
                                              << QStringLiteral("cannot connect to nosuchhost.invalid:23: host not found");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1") << QStringLiteral("99999")
                                       << QStringLiteral("cannot connect to 127.0.0.1:99999: port out of range");
    // The host here is not the local machine, yet the message must name the port as the reason.
    QTest::newRow("port zero") << QStringLiteral("10.0.0.5") << QStringLiteral("0")
                               << QStringLiteral("cannot connect to 10.0.0.5:0: port out of range");
    QTest::newRow("unknown service") << QStringLiteral("127.0.0.1") << QStringLiteral("nosuchservice")
                                     << QStringLiteral("cannot connect to 127.0.0.1:nosuchservice: unknown service name");
    QTest::newRow("no host") << QString() << QString() << QStringLiteral("cannot connect to :23: no host given");
    // This message ends in ": " because the reason is left open; failedopening() takes that ending
    // as the sign to compare only the beginning. The brackets keep the colons of the address apart
    // from the one before the port.
    QTest::newRow("IPv6 address refused") << QStringLiteral("::1") << refused
                                          << QStringLiteral("cannot connect to [::1]:%1: ").arg(refused);
}

void TestMeterConnection::failedopening()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);

    QElapsedTimer clock;
    clock.start();
    MeterConnection connection(host, port);
    QVERIFY(!connection.isopen());
    QVERIFY(clock.elapsed() < 6000);  // within the product's time-out
    // Without IPv6 on the machine the reason differs; the address shows all the same.
    if (message.endsWith(QLatin1String(": ")))
        QVERIFY2(connection.error().startsWith(message), qPrintable(connection.error()));
    else
        QCOMPARE(connection.error(), message);

    // Reading from a connection that never opened must return empty without waiting out the
    // capture time, so a caller that reads regardless is not held up.
    const TimedCapture capture = timedread(connection);
    QCOMPARE(capture.bytes, QByteArray());
    QVERIFY(early(capture.ms, connection.timings().capturems));
    // A failed opening is not a peer that closed; the two states stay distinct.
    QVERIFY(!connection.peerclosed());
}

void TestMeterConnection::noanswerintime()
{
#ifdef Q_OS_LINUX
    // A listener whose accept queue is full drops further connection
    // requests unanswered, as a host that is away would.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    // Linux lets one connection more than the backlog into the queue, so a backlog of 0 still
    // admits one. Nothing here calls accept, so the queue stays full once filled.
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const QString port = QString::number(ntohs(address.sin_port));

    // Fill the queue: the first connection request left unanswered shows it full.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Usually the first filler connects and the second waits out its 300 ms, which ends the loop.
    // The fillers stay in the vector, and so stay connected, until the test is over.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        if (!fillers.back()->waitForConnected(300))
            break;
    }

    MeterTimings timings;
    // The message gives this time in seconds, so 300 ms must appear there as 0.3 s.
    timings.connectms = 300;
    QElapsedTimer clock;
    clock.start();
    MeterConnection connection(QStringLiteral("127.0.0.1"), port, timings);
    const qint64 ms = clock.elapsed();
    ::close(listener);
    // An open connection means the full queue did not hold the request back, so there is no
    // time-out to check on this system.
    if (connection.isopen())
        QSKIP("this system answers connection requests beyond a full accept queue");
    QCOMPARE(connection.error(), QStringLiteral("cannot connect to 127.0.0.1:%1: no answer within 0.3 s").arg(port));
    // The lower bound leaves 10 ms for timer rounding; the upper one shows that the 300 ms given
    // were used, with room for a slow machine.
    QVERIFY2(ms >= 290 && ms < 3000, qPrintable(QString::number(ms)));
#else
    QSKIP("provoking a connection time-out needs Linux's accept queue");
#endif
}

void TestMeterConnection::silentpeer()
{
    // A bridge without a script accepts the connection, sends nothing and stays connected.
    FakeBridge bridge;
    const auto connection = connectto(bridge, shortcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));
    // The second round shows that a capture that ran out empty leaves the connection usable and
    // does not pass for a close.
    for (int read = 0; read < 2; ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, QByteArray());
        QVERIFY2(ranout(capture.ms, shortcapturems), qPrintable(QString::number(capture.ms)));
        QVERIFY(!connection->peerclosed());
    }
}

void TestMeterConnection::textwithoutdelimiter()
{
    const int capturems = 400;
    // "def" comes about 50 ms after "abc" and falls into the first capture of 400 ms. "ghi" comes
    // at about 950 ms, long after that capture has ended.
    FakeBridge bridge({BridgeStep::send("abc"), BridgeStep::wait(50), BridgeStep::send("def"),
                       BridgeStep::wait(900), BridgeStep::send("ghi")});
    const auto connection = connectto(bridge, capturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("abcdef"));
    QVERIFY2(ranout(first.ms, capturems), qPrintable(QString::number(first.ms)));
    // The read from about 400 to 800 ms finds nothing and is passed over; the next one picks up
    // "ghi". Text without ">" does not end a read, so that one lasts its full time too.
    const TimedCapture second = firstwithdata(*connection);
    QCOMPARE(second.bytes, QByteArray("ghi"));
    QVERIFY2(ranout(second.ms, capturems), qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::delimiterreturnsatonce()
{
    const int capturems = 1000;
    FakeBridge bridge({BridgeStep::send("abc"), BridgeStep::wait(200), BridgeStep::send("d>e")});
    const auto connection = connectto(bridge, capturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("abcd>"));
    // The ">" arrives about 200 ms after "abc". At least 150 ms shows that the read waited for it,
    // and less than 900 ms that it did not run on to the end of the capture.
    QVERIFY2(first.ms >= 150 && first.ms < capturems - 100, qPrintable(QString::number(first.ms)));
    // The "e" that arrived together with the ">" was kept for this read, which then waits its full
    // time because no further ">" follows.
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("e"));
    QVERIFY2(ranout(second.ms, capturems), qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::delimiterinthemiddle()
{
    const int capturems = 1000;
    FakeBridge bridge({BridgeStep::send("ab>cd>ef"), BridgeStep::wait(100), BridgeStep::send("gh")});
    const auto connection = connectto(bridge, capturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("ab>"));
    QVERIFY2(early(first.ms, capturems), qPrintable(QString::number(first.ms)));
    // "cd>" was already received along with "ab>", so this read must find the delimiter in the
    // kept bytes without waiting for an arrival.
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("cd>"));
    QVERIFY2(early(second.ms, capturems), qPrintable(QString::number(second.ms)));
    // Starts with the kept "ef" and, having no delimiter, goes on waiting; "gh", sent 100 ms after
    // the first text, joins the same capture.
    const TimedCapture third = timedread(*connection);
    QCOMPARE(third.bytes, QByteArray("efgh"));
    QVERIFY2(ranout(third.ms, capturems), qPrintable(QString::number(third.ms)));
}

void TestMeterConnection::optionsrefusedeverytime_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("refusal");

    // DO and DONT are both answered with WONT, WILL and WONT both with DONT, always for the same
    // option.
    QTest::newRow("DO ECHO") << bytes({IAC, DO, 1}) << bytes({IAC, WONT, 1});
    QTest::newRow("DONT ECHO") << bytes({IAC, DONT, 1}) << bytes({IAC, WONT, 1});
    QTest::newRow("WILL SGA") << bytes({IAC, WILL, 3}) << bytes({IAC, DONT, 3});
    QTest::newRow("WONT SGA") << bytes({IAC, WONT, 3}) << bytes({IAC, DONT, 3});
    QTest::newRow("DO COM-PORT-OPTION") << bytes({IAC, DO, 44}) << bytes({IAC, WONT, 44});
    // Option 255 has the same value as IAC. After WILL it must be taken as the option number, not
    // as the start of another command.
    QTest::newRow("WILL 255") << bytes({IAC, WILL, 255}) << bytes({IAC, DONT, 255});
}

void TestMeterConnection::optionsrefusedeverytime()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, refusal);

    // The request comes once between "a" and "b" and again before "c>", so the capture "abc>"
    // shows that both were taken out of the data.
    FakeBridge bridge({BridgeStep::send("a" + request + "b"), BridgeStep::wait(50),
                       BridgeStep::send(request + "c>"), BridgeStep::wait(100), BridgeStep::send(request)});
    auto connection = connectto(bridge, 300);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("abc>"));
    QVERIFY(bridge.waitforreceived(2 * refusal.size(), 3000));
    // Two equal requests bring two equal refusals, 6 bytes in all; the second is not dropped as
    // already answered.
    QCOMPARE(bridge.received(), refusal + refusal);
    // The third request, an arrival of its own, is refused again.
    for (int read = 0; read < 40 && !bridge.waitforreceived(3 * refusal.size(), 50); ++read)
        QCOMPARE(connection->readcapture(), QByteArray());

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    // Compared again after the close, so that a refusal too many would show as well.
    QCOMPARE(bridge.received(), refusal + refusal + refusal);
}

void TestMeterConnection::negotiatingbridge()
{
    const QByteArray block = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    // The block is sent in two parts cut at byte 500, so it must be longer than that for the
    // second part to hold anything.
    QVERIFY(block.size() > 500);

    // Negotiation split across packets at awkward places, a banner, and a
    // data byte 255 doubled as Telnet wants it.
    FakeBridge bridge({BridgeStep::send(bytes({IAC, WILL, 3, IAC})), BridgeStep::wait(50),
                       BridgeStep::send(bytes({WILL, 1, IAC, DONT})), BridgeStep::wait(50),
                       BridgeStep::send(bytes({1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44, IAC, SB, 44})),
                       BridgeStep::wait(50),
                       BridgeStep::send(bytes({1, 0, 0, 37, 128, IAC, SE}) + "ser2net port 2001\r\n"),
                       BridgeStep::send(bytes({'x', IAC, IAC, 'y', '\r', '\n'})), BridgeStep::wait(50),
                       BridgeStep::send(block.left(500)), BridgeStep::wait(50), BridgeStep::send(block.mid(500))});
    auto connection = connectto(bridge, shortcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    // The negotiation and the whole subnegotiation vanish from the data, and the doubled 255 comes
    // out as a single one.
    const QByteArray expected = "ser2net port 2001\r\n" + bytes({'x', 255, 'y', '\r', '\n'}) + block;
    // Where the captures are cut depends on timing and on each ">", so only their sum is compared.
    QByteArray data;
    for (int read = 0; read < 40 && data.size() < expected.size(); ++read)
        data += connection->readcapture();
    QCOMPARE(data, expected);

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    // One refusal for each request, in the order received: WILL 3, WILL 1, DONT 1, DO 0, WILL 0,
    // DO 44. The subnegotiation for option 44 gets no answer.
    QCOMPARE(bridge.received(),
             bytes({IAC, DONT, 3, IAC, DONT, 1, IAC, WONT, 1, IAC, WONT, 0, IAC, DONT, 0, IAC, WONT, 44}));
}

void TestMeterConnection::splitsequences_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The pause between the two parts, set against capturems, decides whether the cut falls within
    // one read or between two.
    QTest::addColumn<int>("pausems");
    QTest::addColumn<int>("capturems");
    QTest::addColumn<QByteArray>("firstcapture");
    // Empty when the row expects everything in the first capture; splitsequences() then makes no
    // second read.
    QTest::addColumn<QByteArray>("secondcapture");
    QTest::addColumn<QByteArray>("answers");

    struct Split {
        const char *name;
        QByteArray before;
        QByteArray after;
        // What the second part adds to the data once its commands are removed. In the row with the
        // subnegotiation, the "x>" still belongs to it, so that ">" must not end the capture.
        QByteArray data;
        QByteArray answers;
    };
    const Split splits[] = {
        {"after IAC", bytes({'a', 'b', IAC}), bytes({DO, 5, 'c', 'd', '>'}), "cd>", bytes({IAC, WONT, 5})},
        {"before the option", bytes({'a', 'b', IAC, WILL}), bytes({1, 'c', 'd', '>'}), "cd>", bytes({IAC, DONT, 1})},
        {"inside IAC IAC", bytes({IAC, WILL, 1, 'a', 'b', IAC}), bytes({IAC, 'c', 'd', '>'}),
         bytes({255, 'c', 'd', '>'}), bytes({IAC, DONT, 1})},
        {"inside a subnegotiation", bytes({'a', 'b', IAC, SB, 24, 1}), bytes({'x', '>', IAC, SE, 'c', 'd', '>'}),
         "cd>", QByteArray()},
        {"inside the closing IAC SE", bytes({'a', 'b', IAC, SB, 24, IAC}), bytes({SE, 'c', 'd', '>'}), "cd>",
         QByteArray()},
    };
    // Each split gives two rows. With a pause of 50 ms and a long capture, both parts meet in one
    // read. With a pause of 450 ms and captures of 150 ms, the first read ends after "ab", and the
    // half-read command has to survive until a later read.
    for (const Split &split : splits) {
        // The first read ends at the ">" after the pause; the second
        // pause outlasts the first read by far.
        QTest::addRow("%s, between arrivals", split.name) << split.before << split.after << 50 << longcapturems
                                                          << QByteArray("ab") + split.data << QByteArray()
                                                          << split.answers;
        QTest::addRow("%s, between reads", split.name) << split.before << split.after << 3 * shortcapturems
                                                       << shortcapturems << QByteArray("ab") << split.data
                                                       << split.answers;
    }
}

void TestMeterConnection::splitsequences()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, pausems);
    QFETCH(int, capturems);
    QFETCH(QByteArray, firstcapture);
    QFETCH(QByteArray, secondcapture);
    QFETCH(QByteArray, answers);

    FakeBridge bridge({BridgeStep::send(before), BridgeStep::wait(pausems), BridgeStep::send(after)});
    auto connection = connectto(bridge, capturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), firstcapture);
    // With a pause three captures long, some reads in between find nothing and have to be passed
    // over.
    if (!secondcapture.isEmpty())
        QCOMPARE(firstwithdata(*connection).bytes, secondcapture);

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    QCOMPARE(bridge.received(), answers);
}

void TestMeterConnection::databetweenreadscomesfirst()
{
    // By the bridge's clock "cd" comes at 0 ms, "e" and the first half of a doubled 255 at 100 ms,
    // and the second half with "f>" at 800 ms.
    FakeBridge bridge({BridgeStep::send(bytes({IAC, WILL, 1}) + "ab>cd"), BridgeStep::wait(100),
                       BridgeStep::send(bytes({'e', IAC})),
                       BridgeStep::wait(700), BridgeStep::send(bytes({IAC, 'f', '>'}))});
    const auto connection = connectto(bridge, longcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("ab>"));
    // Lets the second part arrive while nobody reads. The next read must then put "cd", kept from
    // the first read, before the "e" waiting in the socket.
    QThread::msleep(300);
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, bytes({'c', 'd', 'e', 255, 'f', '>'}));
    // The read begins about 300 ms in and has to wait for the last part at 800 ms, so a much
    // shorter time would mean that it did not wait.
    QVERIFY2(second.ms >= 100, qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::answersonlywhilereading()
{
    FakeBridge bridge({BridgeStep::send(bytes({IAC, DO, 1, 'a', '>'}))});
    const auto connection = connectto(bridge, longcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    // For half a second nothing is read, and the request must stay unanswered although it arrived
    // long ago; the refusal goes out with the read below.
    QVERIFY(!bridge.waitforreceived(1, 500));
    QCOMPARE(connection->readcapture(), QByteArray("a>"));
    QVERIFY(bridge.waitforreceived(3, 3000));
    QCOMPARE(bridge.received(), bytes({IAC, WONT, 1}));
}

void TestMeterConnection::eventsprocessedbetweenreads()
{
    // The window processes events between reads; the socket may take bytes
    // in then, and a ">" among them must still end the next read at once.
    FakeBridge bridge({BridgeStep::send("a>"), BridgeStep::wait(50), BridgeStep::send(bytes({'x', IAC, DO, 1, '>'}))});
    const auto connection = connectto(bridge, longcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("a>"));
    // The second text leaves the bridge after 50 ms, so it has arrived when the events are
    // processed and the socket can take it in outside a read. A read that only waited for new
    // arrivals would then sit out its 5 seconds.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("x>"));
    QVERIFY2(early(second.ms, longcapturems), qPrintable(QString::number(second.ms)));
    QVERIFY(bridge.waitforreceived(3, 3000));
    QCOMPARE(bridge.received(), bytes({IAC, WONT, 1}));
}

void TestMeterConnection::peerwithoutcommandsreceivesnothing()
{
    // The values 0 to 254, thus every byte except IAC. They include ">", which splits the
    // captures, so the test adds them up before comparing.
    QByteArray everybytebutiac;
    for (int value = 0; value < 255; ++value)
        everybytebutiac.append(char(value));
    FakeBridge bridge({BridgeStep::send(everybytebutiac), BridgeStep::wait(50), BridgeStep::send("/ISK5 no end"),
                       BridgeStep::wait(3 * shortcapturems), BridgeStep::send("!1234\r\n")});
    auto connection = connectto(bridge, shortcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const QByteArray expected = everybytebutiac + "/ISK5 no end!1234\r\n";
    QByteArray data;
    for (int read = 0; read < 40 && data.size() < expected.size(); ++read)
        data += connection->readcapture();
    QCOMPARE(data, expected);

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    // A peer that sends no commands must get no byte at all: no negotiation begun by the
    // connection and no sign of life during the silence.
    QCOMPARE(bridge.received(), QByteArray());
}

void TestMeterConnection::peercloses_data()
{
    QTest::addColumn<BridgeScript>("script");
    // The expected captures in order; the last one is the read that meets the end of the
    // connection.
    QTest::addColumn<QList<QByteArray>>("captures");

    QTest::newRow("at once") << BridgeScript{BridgeStep::close()} << QList<QByteArray>{QByteArray()};
    QTest::newRow("after text") << BridgeScript{BridgeStep::send("abc"), BridgeStep::close()}
                                << QList<QByteArray>{"abc"};
    QTest::newRow("a while after text")
        << BridgeScript{BridgeStep::send("abc"), BridgeStep::wait(100), BridgeStep::send("def"), BridgeStep::close()}
        << QList<QByteArray>{"abcdef"};
    QTest::newRow("after delimiters")
        << BridgeScript{BridgeStep::send("a>b>c"), BridgeStep::close()} << QList<QByteArray>{"a>", "b>", "c"};
    // The read that returns "a>" stops at the delimiter and does not see the close, so the end
    // shows only in one more, empty capture.
    QTest::newRow("right after a delimiter")
        << BridgeScript{BridgeStep::send("a>"), BridgeStep::close()} << QList<QByteArray>{"a>", QByteArray()};
    // The complete request is removed from the text, and the IAC DO cut off by the close is
    // dropped without leaving a byte in the capture.
    QTest::newRow("inside a command")
        << BridgeScript{BridgeStep::send(bytes({'a', 'b', IAC, DO, 1, 'c', IAC, DO})), BridgeStep::close()}
        << QList<QByteArray>{"abc"};
}

void TestMeterConnection::peercloses()
{
    QFETCH(BridgeScript, script);
    QFETCH(QList<QByteArray>, captures);

    FakeBridge bridge(script);
    const auto connection = connectto(bridge, longcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    // A read that meets the end returns at once, well before its time is over.
    for (int read = 0; read < captures.size(); ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, captures.at(read));
        QVERIFY2(early(capture.ms, longcapturems), qPrintable(QString::number(capture.ms)));
        // The close may have arrived long before, but it must not be reported while text is left
        // to read. For "a>b>c", peerclosed() is false after "a>" and "b>" and turns true with "c".
        QCOMPARE(connection->peerclosed(), read == captures.size() - 1);
    }
    for (int read = 0; read < 2; ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, QByteArray());
        QVERIFY(early(capture.ms, longcapturems));
        QVERIFY(connection->peerclosed());
        // isopen() tells that the opening succeeded and stays true after the peer has gone;
        // peerclosed() is what tells the end.
        QVERIFY(connection->isopen());
    }
}

// Builds a main without a GUI application, so the tests run without a display. It needs only the
// class declaration, so slots may be defined further down; the moc file is included because the
// class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMeterConnection)
#include "test_meterconnection.moc"

void TestMeterConnection::floodedcaptureisbounded()
{
    // A megabyte without ">": the capture keeps its bound, drops the rest
    // up to the ">", and the next capture is whole.
    const QByteArray flood(1024 * 1024, 'x');
    FakeBridge bridge({BridgeStep::send(flood + ">"), BridgeStep::wait(50), BridgeStep::send("next>")});
    const auto connection = connectto(bridge, longcapturems);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    // The capture is cut at maxcapturebytes and holds only "x"; the ">" that ends the flood is not
    // appended to it.
    QCOMPARE(first.bytes, flood.left(MeterConnection::maxcapturebytes));
    QVERIFY2(early(first.ms, longcapturems), qPrintable(QString::number(first.ms)));
    QCOMPARE(connection->readcapture(), QByteArray("next>"));
}

void TestMeterConnection::negotiationfloodisbounded()
{
#ifdef Q_OS_LINUX
    // A peer that sends 16 MiB of option requests and never reads the
    // refusals: four times what the system's buffers hold on both sides, so
    // without a bound the rest of the refusals would pile up in the
    // connection.
    QByteArray flood;
    // 16777216 / 3 gives 5592405 requests of 3 bytes. The options run through 0 to 255 again and
    // again; among them is the code of ">", which must not end a capture there.
    for (int request = 0; request < 16 * 1024 * 1024 / 3; ++request)
        flood += bytes({IAC, DO, request % 256});
    // The only data in the stream, so receiving it proves that all the requests before it were
    // read.
    flood += "end>";
    FloodingPeer peer(flood);
    QVERIFY(peer.port != 0);

    // The highest backlog seen after a read. One look at the end could miss a peak that has since
    // drained.
    qint64 mostunsent = 0;
    QByteArray last;
    // Declared after the peer and therefore destroyed before it, so the connection is gone when
    // the peer shuts its sockets down.
    MeterConnection connection(QStringLiteral("127.0.0.1"), QString::number(peer.port), capturesof(longcapturems));
    QVERIFY2(connection.isopen(), qPrintable(connection.error()));
    // Captures may come back empty while the requests are worked through, so the loop goes on
    // until the final text, a close or 4000 reads.
    for (int read = 0; read < 4000 && last != "end>" && !connection.peerclosed(); ++read) {
        last = connection.readcapture();
        mostunsent = std::max(mostunsent, connection.unsentrefusals());
    }
    // The refusals would add up to as many bytes as the requests, and the peer takes none of them.
    // Reaching the end shows that the connection goes on reading even when it cannot send.
    QCOMPARE(last, QByteArray("end>"));
    QVERIFY2(mostunsent <= MeterConnection::maxunsentrefusals, qPrintable(QString::number(mostunsent)));
#else
    QSKIP("a peer that never reads needs Linux's socket buffers");
#endif
}
