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

QTEST_GUILESS_MAIN(TestBridgeTelnet)
#include "test_bridgetelnet.moc"
