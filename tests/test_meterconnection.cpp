#include "fakebridge.h"
#include "meterlink/MeterConnection.h"
#include "testsupport.h"

#include <QtTest>

#include <QTcpServer>
#include <QThread>
#include <memory>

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
    qint64 ms;
};

TimedCapture timedread(MeterConnection &connection)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray capture = connection.readcapture();
    return {capture, clock.elapsed()};
}

// A read without a ">" lasts its whole second; allow a slow machine its due.
constexpr qint64 windowlow = 950;
constexpr qint64 windowhigh = 2500;
// A read that needs no waiting returns well within this.
constexpr qint64 atonce = 500;

std::unique_ptr<MeterConnection> connectto(const FakeBridge &bridge)
{
    auto connection = std::make_unique<MeterConnection>(bridge.host(), bridge.porttext());
    return connection;
}

// A port on 127.0.0.1 on which nothing listens (it did a moment ago).
quint16 closedport()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}


} // namespace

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
    void noanswerwithin5s();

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
};

void TestMeterConnection::lookupport_data()
{
    QTest::addColumn<QString>("porttext");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QString() << 23 << QString();
    QTest::newRow("23") << QStringLiteral("23") << 23 << QString();
    QTest::newRow("leading zeros") << QStringLiteral("0023") << 23 << QString();
    QTest::newRow("highest") << QStringLiteral("65535") << 65535 << QString();
    QTest::newRow("blank and sign before") << QStringLiteral(" +8023") << 8023 << QString();
    QTest::newRow("zero") << QStringLiteral("0") << 0 << QStringLiteral("port out of range");
    QTest::newRow("just too high") << QStringLiteral("65536") << 0 << QStringLiteral("port out of range");
    QTest::newRow("wraps to 34463 in the resolver") << QStringLiteral("99999") << 0
                                                    << QStringLiteral("port out of range");
    QTest::newRow("blank before a wrapping number") << QStringLiteral(" 99999") << 0
                                                    << QStringLiteral("port out of range");
    QTest::newRow("far too long") << QStringLiteral("184467440737095516170023") << 0
                                  << QStringLiteral("port out of range");
    QTest::newRow("negative") << QStringLiteral("-1") << 0 << QStringLiteral("port out of range");
    QTest::newRow("service telnet") << QStringLiteral("telnet") << 23 << QString();
    QTest::newRow("unknown service") << QStringLiteral("nosuchservice") << 0
                                     << QStringLiteral("unknown service name");
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\xd9\xa2\xd9\xa3") << 0
                                      << QStringLiteral("unknown service name");
    QTest::newRow("NUL inside") << QString::fromLatin1("23\0x", 4) << 0
                                << QStringLiteral("unknown service name");
}

void TestMeterConnection::lookupport()
{
    QFETCH(QString, porttext);
    QFETCH(int, port);
    QFETCH(QString, reason);

    const PortLookup lookup = ::lookupport(porttext);
    if (porttext == QLatin1String("telnet") && lookup.port == 0)
        QSKIP("this system has no services database");
    QCOMPARE(int(lookup.port), port);
    QCOMPARE(lookup.reason, reason);
}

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
    FakeBridge bridge({BridgeStep::send("on port 23>")}, 23);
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
    QCOMPARE(connection.error(), QString());
    QCOMPARE(connection.readcapture(), QByteArray("by name>"));
}

void TestMeterConnection::failedopening_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    const QString refused = QString::number(closedport());
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << refused
                             << QStringLiteral("cannot connect to 127.0.0.1:%1: connection refused").arg(refused);
    QTest::newRow("unknown host") << QStringLiteral("nosuchhost.invalid") << QStringLiteral("23")
                                  << QStringLiteral("cannot connect to nosuchhost.invalid:23: host not found");
    QTest::newRow("unknown host, empty port") << QStringLiteral("nosuchhost.invalid") << QString()
                                              << QStringLiteral("cannot connect to nosuchhost.invalid:23: host not found");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1") << QStringLiteral("99999")
                                       << QStringLiteral("cannot connect to 127.0.0.1:99999: port out of range");
    QTest::newRow("port zero") << QStringLiteral("10.0.0.5") << QStringLiteral("0")
                               << QStringLiteral("cannot connect to 10.0.0.5:0: port out of range");
    QTest::newRow("unknown service") << QStringLiteral("127.0.0.1") << QStringLiteral("nosuchservice")
                                     << QStringLiteral("cannot connect to 127.0.0.1:nosuchservice: unknown service name");
    QTest::newRow("no host") << QString() << QString() << QStringLiteral("cannot connect to :23: no host given");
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
    QVERIFY(clock.elapsed() < 6000);
    // Without IPv6 on the machine the reason differs; the address shows all the same.
    if (message.endsWith(QLatin1String(": ")))
        QVERIFY2(connection.error().startsWith(message), qPrintable(connection.error()));
    else
        QCOMPARE(connection.error(), message);

    const TimedCapture capture = timedread(connection);
    QCOMPARE(capture.bytes, QByteArray());
    QVERIFY(capture.ms < atonce);
    QVERIFY(!connection.peerclosed());
}

void TestMeterConnection::noanswerwithin5s()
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
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const QString port = QString::number(ntohs(address.sin_port));

    // Fill the queue: the first connection request left unanswered shows it full.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        if (!fillers.back()->waitForConnected(300))
            break;
    }

    QElapsedTimer clock;
    clock.start();
    MeterConnection connection(QStringLiteral("127.0.0.1"), port);
    const qint64 ms = clock.elapsed();
    ::close(listener);
    if (connection.isopen())
        QSKIP("this system answers connection requests beyond a full accept queue");
    QCOMPARE(connection.error(), QStringLiteral("cannot connect to 127.0.0.1:%1: no answer within 5 s").arg(port));
    QVERIFY2(ms >= 4900 && ms < 8000, qPrintable(QString::number(ms)));
#else
    QSKIP("provoking a connection time-out needs Linux's accept queue");
#endif
}

void TestMeterConnection::silentpeer()
{
    FakeBridge bridge;
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));
    for (int read = 0; read < 2; ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, QByteArray());
        QVERIFY2(capture.ms >= windowlow && capture.ms < windowhigh, qPrintable(QString::number(capture.ms)));
        QVERIFY(!connection->peerclosed());
    }
}

void TestMeterConnection::textwithoutdelimiter()
{
    FakeBridge bridge({BridgeStep::send("abc"), BridgeStep::wait(300), BridgeStep::send("def"),
                       BridgeStep::wait(1500), BridgeStep::send("ghi")});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("abcdef"));
    QVERIFY2(first.ms >= windowlow && first.ms < windowhigh, qPrintable(QString::number(first.ms)));
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("ghi"));
    QVERIFY2(second.ms >= windowlow && second.ms < windowhigh, qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::delimiterreturnsatonce()
{
    FakeBridge bridge({BridgeStep::send("abc"), BridgeStep::wait(400), BridgeStep::send("d>e")});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("abcd>"));
    QVERIFY2(first.ms >= 300 && first.ms < 900, qPrintable(QString::number(first.ms)));
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("e"));
    QVERIFY2(second.ms >= windowlow, qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::delimiterinthemiddle()
{
    FakeBridge bridge({BridgeStep::send("ab>cd>ef"), BridgeStep::wait(200), BridgeStep::send("gh")});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const TimedCapture first = timedread(*connection);
    QCOMPARE(first.bytes, QByteArray("ab>"));
    QVERIFY2(first.ms < atonce, qPrintable(QString::number(first.ms)));
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("cd>"));
    QVERIFY2(second.ms < atonce, qPrintable(QString::number(second.ms)));
    const TimedCapture third = timedread(*connection);
    QCOMPARE(third.bytes, QByteArray("efgh"));
    QVERIFY2(third.ms >= windowlow, qPrintable(QString::number(third.ms)));
}

void TestMeterConnection::optionsrefusedeverytime_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("refusal");

    QTest::newRow("DO ECHO") << bytes({IAC, DO, 1}) << bytes({IAC, WONT, 1});
    QTest::newRow("DONT ECHO") << bytes({IAC, DONT, 1}) << bytes({IAC, WONT, 1});
    QTest::newRow("WILL SGA") << bytes({IAC, WILL, 3}) << bytes({IAC, DONT, 3});
    QTest::newRow("WONT SGA") << bytes({IAC, WONT, 3}) << bytes({IAC, DONT, 3});
    QTest::newRow("DO COM-PORT-OPTION") << bytes({IAC, DO, 44}) << bytes({IAC, WONT, 44});
    QTest::newRow("WILL 255") << bytes({IAC, WILL, 255}) << bytes({IAC, DONT, 255});
}

void TestMeterConnection::optionsrefusedeverytime()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, refusal);

    FakeBridge bridge({BridgeStep::send("a" + request + "b"), BridgeStep::wait(200),
                       BridgeStep::send(request + "c>"), BridgeStep::wait(1500), BridgeStep::send(request)});
    auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("abc>"));
    QVERIFY(bridge.waitforreceived(2 * refusal.size(), 3000));
    QCOMPARE(bridge.received(), refusal + refusal);
    QCOMPARE(connection->readcapture(), QByteArray());
    QCOMPARE(connection->readcapture(), QByteArray());

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    QCOMPARE(bridge.received(), refusal + refusal + refusal);
}

void TestMeterConnection::negotiatingbridge()
{
    const QByteArray block = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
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
    auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    const QByteArray expected = "ser2net port 2001\r\n" + bytes({'x', 255, 'y', '\r', '\n'}) + block;
    QByteArray data;
    for (int read = 0; read < 5 && data.size() < expected.size(); ++read)
        data += connection->readcapture();
    QCOMPARE(data, expected);

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    QCOMPARE(bridge.received(),
             bytes({IAC, DONT, 3, IAC, DONT, 1, IAC, WONT, 1, IAC, WONT, 0, IAC, DONT, 0, IAC, WONT, 44}));
}

void TestMeterConnection::splitsequences_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("pausems");
    QTest::addColumn<QByteArray>("firstcapture");
    QTest::addColumn<QByteArray>("secondcapture");
    QTest::addColumn<QByteArray>("answers");

    struct Split {
        const char *name;
        QByteArray before;
        QByteArray after;
        QByteArray data;
        QByteArray answers;
    };
    const Split splits[] = {
        {"after IAC", bytes({'a', 'b', IAC}), bytes({DO, 5, 'c', 'd', '>'}), "cd>", bytes({IAC, WONT, 5})},
        {"before the option", bytes({'a', 'b', IAC, WILL}), bytes({1, 'c', 'd', '>'}), "cd>", bytes({IAC, DONT, 1})},
        {"inside IAC IAC", bytes({'a', 'b', IAC}), bytes({IAC, 'c', 'd', '>'}), bytes({255, 'c', 'd', '>'}),
         QByteArray()},
        {"inside a subnegotiation", bytes({'a', 'b', IAC, SB, 24, 1}), bytes({'x', '>', IAC, SE, 'c', 'd', '>'}),
         "cd>", QByteArray()},
        {"inside the closing IAC SE", bytes({'a', 'b', IAC, SB, 24, IAC}), bytes({SE, 'c', 'd', '>'}), "cd>",
         QByteArray()},
    };
    for (const Split &split : splits) {
        QTest::addRow("%s, between arrivals", split.name)
            << split.before << split.after << 200 << QByteArray("ab") + split.data << QByteArray() << split.answers;
        QTest::addRow("%s, between reads", split.name)
            << split.before << split.after << 1500 << QByteArray("ab") << split.data << split.answers;
    }
}

void TestMeterConnection::splitsequences()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, pausems);
    QFETCH(QByteArray, firstcapture);
    QFETCH(QByteArray, secondcapture);
    QFETCH(QByteArray, answers);

    FakeBridge bridge({BridgeStep::send(before), BridgeStep::wait(pausems), BridgeStep::send(after)});
    auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), firstcapture);
    if (!secondcapture.isEmpty())
        QCOMPARE(connection->readcapture(), secondcapture);

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    QCOMPARE(bridge.received(), answers);
}

void TestMeterConnection::databetweenreadscomesfirst()
{
    FakeBridge bridge({BridgeStep::send("ab>cd"), BridgeStep::wait(300), BridgeStep::send(bytes({'e', IAC})),
                       BridgeStep::wait(1000), BridgeStep::send(bytes({IAC, 'f', '>'}))});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("ab>"));
    QThread::msleep(800);
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, bytes({'c', 'd', 'e', 255, 'f', '>'}));
    QVERIFY2(second.ms >= 200, qPrintable(QString::number(second.ms)));
}

void TestMeterConnection::answersonlywhilereading()
{
    FakeBridge bridge({BridgeStep::send(bytes({IAC, DO, 1, 'a', '>'}))});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QVERIFY(!bridge.waitforreceived(1, 500));
    QCOMPARE(connection->readcapture(), QByteArray("a>"));
    QVERIFY(bridge.waitforreceived(3, 3000));
    QCOMPARE(bridge.received(), bytes({IAC, WONT, 1}));
}

void TestMeterConnection::eventsprocessedbetweenreads()
{
    // The window processes events between reads; the socket may take bytes
    // in then, and a ">" among them must still end the next read at once.
    FakeBridge bridge({BridgeStep::send("a>"), BridgeStep::wait(200), BridgeStep::send(bytes({'x', IAC, DO, 1, '>'}))});
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QCOMPARE(connection->readcapture(), QByteArray("a>"));
    QThread::msleep(600);
    QCoreApplication::processEvents();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    const TimedCapture second = timedread(*connection);
    QCOMPARE(second.bytes, QByteArray("x>"));
    QVERIFY2(second.ms < atonce, qPrintable(QString::number(second.ms)));
    QVERIFY(bridge.waitforreceived(3, 3000));
    QCOMPARE(bridge.received(), bytes({IAC, WONT, 1}));
}

void TestMeterConnection::peerwithoutcommandsreceivesnothing()
{
    QByteArray everybytebutiac;
    for (int value = 0; value < 255; ++value)
        everybytebutiac.append(char(value));
    FakeBridge bridge({BridgeStep::send(everybytebutiac), BridgeStep::wait(200), BridgeStep::send("/ISK5 no end"),
                       BridgeStep::wait(1200), BridgeStep::send("!1234\r\n")});
    auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    QByteArray data;
    for (int read = 0; read < 4; ++read)
        data += connection->readcapture();
    QCOMPARE(data, everybytebutiac + "/ISK5 no end!1234\r\n");

    connection.reset();
    QVERIFY(bridge.waitforclosed(1, 3000));
    QCOMPARE(bridge.received(), QByteArray());
}

void TestMeterConnection::peercloses_data()
{
    QTest::addColumn<BridgeScript>("script");
    QTest::addColumn<QList<QByteArray>>("captures");

    QTest::newRow("at once") << BridgeScript{BridgeStep::close()} << QList<QByteArray>{QByteArray()};
    QTest::newRow("after text") << BridgeScript{BridgeStep::send("abc"), BridgeStep::close()}
                                << QList<QByteArray>{"abc"};
    QTest::newRow("a while after text")
        << BridgeScript{BridgeStep::send("abc"), BridgeStep::wait(300), BridgeStep::send("def"), BridgeStep::close()}
        << QList<QByteArray>{"abcdef"};
    QTest::newRow("after delimiters")
        << BridgeScript{BridgeStep::send("a>b>c"), BridgeStep::close()} << QList<QByteArray>{"a>", "b>", "c"};
    QTest::newRow("right after a delimiter")
        << BridgeScript{BridgeStep::send("a>"), BridgeStep::close()} << QList<QByteArray>{"a>", QByteArray()};
    QTest::newRow("inside a command")
        << BridgeScript{BridgeStep::send(bytes({'a', 'b', IAC, DO, 1, 'c', IAC, DO})), BridgeStep::close()}
        << QList<QByteArray>{"abc"};
}

void TestMeterConnection::peercloses()
{
    QFETCH(BridgeScript, script);
    QFETCH(QList<QByteArray>, captures);

    FakeBridge bridge(script);
    const auto connection = connectto(bridge);
    QVERIFY2(connection->isopen(), qPrintable(connection->error()));

    // A read that meets the end returns at once, well before its second is over.
    for (int read = 0; read < captures.size(); ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, captures.at(read));
        QVERIFY2(capture.ms < 900, qPrintable(QString::number(capture.ms)));
        QCOMPARE(connection->peerclosed(), read == captures.size() - 1);
    }
    for (int read = 0; read < 2; ++read) {
        const TimedCapture capture = timedread(*connection);
        QCOMPARE(capture.bytes, QByteArray());
        QVERIFY(capture.ms < atonce);
        QVERIFY(connection->peerclosed());
        QVERIFY(connection->isopen());
    }
}

QTEST_GUILESS_MAIN(TestMeterConnection)
#include "test_meterconnection.moc"
