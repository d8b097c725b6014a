#include "telegram/telegramassembler.h"
#include "testsupport.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Feeds stream to a fresh assembler in pieces of the given sizes (the
// last size repeats) and takes out every telegram as soon as it completes.
QList<QByteArray> assembled(const QByteArray &stream, const QList<int> &piecesizes)
{
    TelegramAssembler assembler;
    QList<QByteArray> telegrams;
    int at = 0;
    for (int k = 0; at < stream.size(); ++k) {
        const int size = piecesizes.at(std::min<int>(k, piecesizes.size() - 1));
        const int completed = assembler.feed(stream.mid(at, size));
        at += size;
        if (completed != int(assembler.waiting()))
            return {"completion count and waiting telegrams differ"};
        while (assembler.waiting() > 0)
            telegrams << assembler.takeoldest();
    }
    return telegrams;
}

QByteArray dsmr50()
{
    return readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
}

QByteArray dsmr22()
{
    return readfile(samplepath(QStringLiteral("telegram_dsmr22.txt")));
}

}  // namespace

class TestTelegramAssembler : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void deliveries_data();
    void deliveries();
    void splitAtEveryByte_data();
    void splitAtEveryByte();
    void connectingAtEveryPhase_data();
    void connectingAtEveryPhase();
    void pacedCaptures_data();
    void pacedCaptures();
    void boundedMemory_data();
    void boundedMemory();
    void waitingTelegrams();
};

void TestTelegramAssembler::initTestCase()
{
    QVERIFY(!dsmr50().isEmpty());
    QVERIFY(!dsmr22().isEmpty());
}

void TestTelegramAssembler::deliveries_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QByteArray one = numberedtelegram(1), two = numberedtelegram(2), three = numberedtelegram(3);
    const QByteArray both = one + two;
    QTest::newRow("one whole") << one << QList<int>{one.size()} << QList<QByteArray>{one};
    QTest::newRow("two in one piece") << both << QList<int>{both.size()} << QList<QByteArray>{one, two};
    QTest::newRow("pieces of 1") << both << QList<int>{1} << QList<QByteArray>{one, two};
    QTest::newRow("pieces of 16") << both << QList<int>{16} << QList<QByteArray>{one, two};
    QTest::newRow("pieces of 64") << both << QList<int>{64} << QList<QByteArray>{one, two};
    QTest::newRow("junk first") << "garbage\r\n!\r\n)(*\r\n" + one << QList<int>{5} << QList<QByteArray>{one};
    QTest::newRow("half a telegram first") << one.mid(one.size() / 2) + two << QList<int>{64} << QList<QByteArray>{two};
    QTest::newRow("stream starts at a line start") << one.mid(one.indexOf("1-0:1.8.1")) + two << QList<int>{7}
                                                   << QList<QByteArray>{two};
    QTest::newRow("a / that never completes") << one.left(60) + two + three << QList<int>{64}
                                             << QList<QByteArray>{two, three};
    QTest::newRow("a banner's / is no start") << "ser2net port 2000 device /dev/pts/3\r\n" + one.mid(70) + two << QList<int>{3}
                                                   << QList<QByteArray>{two};
    QTest::newRow("no checksum") << numberedtelegram(4, false) << QList<int>{16} << QList<QByteArray>{numberedtelegram(4, false)};
    QTest::newRow("LF line ends") << QByteArray(one).replace("\r\n", "\n") << QList<int>{9}
                                  << QList<QByteArray>{QByteArray(one).replace("\r\n", "\n")};
    QTest::newRow("> after each telegram") << one + ">" + two + ">" << QList<int>{64} << QList<QByteArray>{one, two};
    QTest::newRow("> cuts a telegram short") << one.left(80) + ">" + two << QList<int>{64} << QList<QByteArray>{two};
    QTest::newRow("! line not yet ended") << one.left(one.size() - 1) << QList<int>{64} << QList<QByteArray>{};
    QTest::newRow("! inside a line ends nothing") << one.left(40) + "(x!y)\r\n" + one.mid(40) << QList<int>{10}
                                                  << QList<QByteArray>{one.left(40) + "(x!y)\r\n" + one.mid(40)};
}

void TestTelegramAssembler::deliveries()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<QByteArray>, expected);
    QCOMPARE(assembled(stream, pieces), expected);
}

void TestTelegramAssembler::splitAtEveryByte_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::newRow("DSMR 5.0") << dsmr50();
    QTest::newRow("DSMR 2.2") << dsmr22();
}

void TestTelegramAssembler::splitAtEveryByte()
{
    // A telegram cut by the end of a capture is completed from the next one.
    QFETCH(QByteArray, telegram);
    for (int cut = 1; cut < telegram.size(); ++cut) {
        const QList<QByteArray> telegrams = assembled(telegram + telegram, {cut, telegram.size()});
        QVERIFY2(telegrams == (QList<QByteArray>{telegram, telegram}), qPrintable(QString::number(cut)));
    }
}

void TestTelegramAssembler::connectingAtEveryPhase_data()
{
    splitAtEveryByte_data();
}

void TestTelegramAssembler::connectingAtEveryPhase()
{
    // Connecting while a telegram is under way: that one is skipped, every
    // later one comes whole, once.
    QFETCH(QByteArray, telegram);
    for (int phase = 1; phase < telegram.size(); ++phase) {
        const QList<QByteArray> telegrams = assembled(telegram.mid(phase) + telegram + telegram, {64});
        QVERIFY2(telegrams == (QList<QByteArray>{telegram, telegram}), qPrintable(QString::number(phase)));
    }
}

void TestTelegramAssembler::pacedCaptures_data()
{
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<double>("bytespersecond");
    QTest::addColumn<double>("period");
    QTest::newRow("DSMR 5, 115200 baud, every second") << dsmr50() << 11520.0 << 1.0;
    QTest::newRow("DSMR 2.2, 9600 baud, every 10 s") << dsmr22() << 960.0 << 10.0;
    QTest::newRow("DSMR 2.2, 9600 baud, every second") << dsmr22() << 960.0 << 1.0;
}

void TestTelegramAssembler::pacedCaptures()
{
    // A meter sends a telegram at the start of every period, at the line's
    // byte rate. A reader connects at some moment and takes captures: each
    // ends when a telegram has completed, or after 1 second. For connecting
    // moments spread over a whole period, every telegram that starts after
    // connecting comes whole and once, and the first within a period plus
    // its transfer time.
    QFETCH(QByteArray, telegram);
    QFETCH(double, bytespersecond);
    QFETCH(double, period);
    const int count = 4;
    const double transfer = telegram.size() / bytespersecond;
    auto arrival = [&](int index) {  // when byte index of the stream arrives
        return (index / telegram.size()) * period + (index % telegram.size() + 1) / bytespersecond;
    };
    const QByteArray stream = telegram.repeated(count);
    for (int step = 0; step < 40; ++step) {
        const double connected = period * step / 40.0;
        int at = 0;
        while (at < stream.size() && arrival(at) < connected)
            ++at;
        const int firstwhole = (at + telegram.size() - 1) / telegram.size();  // a telegram begun before is lost
        TelegramAssembler assembler;
        QList<double> shownat;
        double capturestart = connected;
        while (at < stream.size()) {
            const double captureend = capturestart + 1.0;
            int completed = 0;
            while (at < stream.size() && arrival(at) < captureend && completed == 0)
                completed = assembler.feed(stream.mid(at++, 1));
            while (assembler.waiting() > 0) {
                QCOMPARE(assembler.takeoldest(), telegram);
                shownat << arrival(at - 1);
            }
            capturestart = completed ? arrival(at - 1) : captureend;
        }
        QCOMPARE(shownat.size(), count - firstwhole);
        if (!shownat.isEmpty())
            QVERIFY2(shownat.first() - connected <= period + transfer + 1e-9, qPrintable(QString::number(connected)));
    }
}

void TestTelegramAssembler::boundedMemory_data()
{
    QTest::addColumn<QByteArray>("piece");
    QTest::newRow("no line feed ever") << QByteArray(4096, 'x');
    QTest::newRow("a telegram without !") << QByteArray("/TST5\\2ENDLESS\r\n") + QByteArray("1-0:1.8.1(000001.000*kWh)\r\n").repeated(150);
    QTest::newRow("only / lines") << QByteArray("/TST5\\2ONLYSTARTS\r\n").repeated(200);
}

void TestTelegramAssembler::boundedMemory()
{
    // An endless stream that never closes a telegram keeps no more than the
    // bound, and a whole telegram after it still comes through.
    QFETCH(QByteArray, piece);
    TelegramAssembler assembler;
    assembler.feed(QByteArray("/TST5\\2START\r\n"));
    for (std::size_t fed = 0; fed < 4 * TelegramAssembler::maxtelegrambytes; fed += std::size_t(piece.size()))
        QCOMPARE(assembler.feed(piece), 0);
    QCOMPARE(assembler.waiting(), std::size_t(0));
    QVERIFY(assembler.dropped() >= 1);
    assembler.feed(QByteArray("\r\n") + numberedtelegram(7));
    QCOMPARE(assembler.waiting(), std::size_t(1));
    QCOMPARE(assembler.takeoldest(), numberedtelegram(7));
}

void TestTelegramAssembler::waitingTelegrams()
{
    TelegramAssembler assembler;
    QByteArray stream;
    for (int i = 1; i <= 5; ++i)
        stream += numberedtelegram(i);
    QCOMPARE(assembler.feed(stream + numberedtelegram(6).left(50)), 5);
    QVERIFY(assembler.assembling());
    QCOMPARE(assembler.takeoldest(), numberedtelegram(1));
    assembler.keepnewest();
    QCOMPARE(assembler.waiting(), std::size_t(1));
    QCOMPARE(assembler.takeoldest(), numberedtelegram(5));
    assembler.feed(numberedtelegram(6).mid(50));
    assembler.dropwaiting();
    QCOMPARE(assembler.waiting(), std::size_t(0));
    QCOMPARE(assembler.takeoldest(), QByteArray());

    // Unread telegrams beyond the bound push the oldest out.
    for (std::size_t i = 0; i < TelegramAssembler::maxwaiting + 3; ++i)
        assembler.feed(numberedtelegram(int(i)));
    QCOMPARE(assembler.waiting(), TelegramAssembler::maxwaiting);
    QCOMPARE(assembler.takeoldest(), numberedtelegram(3));
}

QTEST_GUILESS_MAIN(TestTelegramAssembler)
#include "test_telegramassembler.moc"
