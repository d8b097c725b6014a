// The bridge's side of Telnet: what p1bridge --telnet makes of a client's
// bytes, and how it escapes its own.

#include "tools/p1bridge/bridgetelnet.h"

#include <QtTest>

namespace {

QStringList heardtexts(const QVector<TelnetHeard> &heard)
{
    QStringList texts;
    for (const TelnetHeard &item : heard)
        texts.append(telnetheardtext(item));
    return texts;
}

}

class TestBridgeTelnet : public QObject {
    Q_OBJECT

private slots:
    void telnetListen_data();
    void telnetListen();
    void telnetEscape();
    void longSubnegotiation_data();
    void longSubnegotiation();
};

void TestBridgeTelnet::telnetListen_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("refusals") << QList<QByteArray>{QByteArray::fromHex("fffe01fffc18")}
                              << QStringList{"DONT ECHO", "WONT TERMINAL-TYPE"};
    QTest::newRow("split after IAC") << QList<QByteArray>{QByteArray::fromHex("ff"), QByteArray::fromHex("fe2c")}
                                     << QStringList{"DONT COM-PORT-OPTION"};
    QTest::newRow("split before option") << QList<QByteArray>{QByteArray::fromHex("fffd"), QByteArray::fromHex("1f")}
                                         << QStringList{"DO NAWS"};
    QTest::newRow("doubled 255 is data") << QList<QByteArray>{QByteArray::fromHex("41ffff42")}
                                         << QStringList{"3 data bytes: 41 FF 42"};
    QTest::newRow("subnegotiation") << QList<QByteArray>{QByteArray::fromHex("fffa18007874"), QByteArray::fromHex("fff0")}
                                    << QStringList{"SB TERMINAL-TYPE 00 78 74"};
    QTest::newRow("other commands") << QList<QByteArray>{QByteArray::fromHex("fff1fff6ff07")}
                                    << QStringList{"NOP", "AYT", "command 7"};
    QTest::newRow("unknown option") << QList<QByteArray>{QByteArray::fromHex("fffb99")}
                                    << QStringList{"WILL 153"};
}

void TestBridgeTelnet::telnetListen()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QStringList, expected);
    TelnetListener listener;
    QStringList heard;
    for (const QByteArray &arrival : arrivals)
        heard += heardtexts(telnetlisten(listener, arrival));
    QCOMPARE(heard, expected);
}

void TestBridgeTelnet::telnetEscape()
{
    QCOMPARE(telnetescape(QByteArray::fromHex("41ff42ffff")), QByteArray::fromHex("41ffff42ffffffff"));
    QCOMPARE(telnetescape("/ABC\r\n!1234\r\n"), QByteArray("/ABC\r\n!1234\r\n"));
}

void TestBridgeTelnet::longSubnegotiation_data()
{
    QTest::addColumn<QByteArray>("piece");       // sent over and over after IAC SB TERMINAL-TYPE
    QTest::addColumn<QByteArray>("parameters");  // the parameter bytes one piece stands for
    QTest::addColumn<int>("pieces");
    QTest::newRow("50 MiB of x") << QByteArray(64 * 1024, 'x') << QByteArray(64 * 1024, 'x') << 800;
    // IAC IAC is one byte 255; IAC and a byte other than SE keep that byte.
    QTest::newRow("doubled 255s and stray IACs") << QByteArray::fromHex("41ffff42ff43").repeated(10000)
                                                 << QByteArray::fromHex("41ff4243").repeated(10000) << 100;
}

// A client that opens a subnegotiation and sends 50 MiB without IAC SE:
// only the first bytes are kept, memory stays flat, and the IAC SE that
// comes at last still ends it, data following.
void TestBridgeTelnet::longSubnegotiation()
{
    QFETCH(QByteArray, piece);
    QFETCH(QByteArray, parameters);
    QFETCH(int, pieces);
    TelnetListener listener;
    QVERIFY(telnetlisten(listener, QByteArray::fromHex("fffa18")).isEmpty());
    for (int i = 0; i < pieces; ++i) {
        QVERIFY(telnetlisten(listener, piece).isEmpty());
        QVERIFY(listener.parameters.capacity() <= 2 * largestsubnegotiation);
    }
    const QVector<TelnetHeard> heard = telnetlisten(listener, QByteArray::fromHex("fff0414243"));
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard[0].kind, TelnetHeard::Kind::subnegotiation);
    QCOMPARE(heard[0].option, quint8(24));
    QCOMPARE(heard[0].bytes, parameters.repeated(2).left(largestsubnegotiation - 1));
    QCOMPARE(heard[0].discarded, qint64(pieces) * parameters.size() + 1 - largestsubnegotiation);
    QVERIFY2(telnetheardtext(heard[0]).endsWith(QStringLiteral(" ... (%1 bytes discarded)").arg(heard[0].discarded)),
             qPrintable(telnetheardtext(heard[0])));
    QCOMPARE(heard[1].kind, TelnetHeard::Kind::data);
    QCOMPARE(heard[1].bytes, QByteArray("ABC"));
    QVERIFY(listener.parameters.isEmpty() && listener.discarded == 0);
}

QTEST_GUILESS_MAIN(TestBridgeTelnet)
#include "test_bridgetelnet.moc"
