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

// A frame of the given system title around body (what follows the length
// field: security byte, frame counter, ciphertext, tag); its length field
// says length, or the size of body.
QByteArray frame(const QByteArray &title, const QByteArray &body, int length = -1)
{
    if (length < 0)
        length = body.size();
    return QByteArray("\xDB\x08") + title + '\x82' + char(length >> 8) + char(length & 0xFF) + body;
}

// A frame of meter SAG00001 whose body holds every byte that means something
// to telegrams ("/", "!", line feeds, ">", 0xDB), and number.
QByteArray binaryframe(int number)
{
    QByteArray body = "\x30" + bytes({0, 0, 0, number & 0xFF});
    body += "/KFM5\r\n!\r\n>\xDB\x08\n/";
    body += QByteArray(40, char(number)) + QByteArray(12, '\xAA');
    return frame("SAG00001", body);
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
    void frames_data();
    void frames();
    void mixedStreamCutAtEveryByte();
    void frameMemoryBounded();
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

void TestTelegramAssembler::frames_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<int>("dropped");

    const QByteArray one = binaryframe(1), two = binaryframe(2), three = binaryframe(3);
    const QByteArray telegram = numberedtelegram(1);
    QTest::newRow("one frame") << one << QList<int>{one.size()} << QList<QByteArray>{one} << 0;
    QTest::newRow("frames in 1-byte pieces") << one + two << QList<int>{1} << QList<QByteArray>{one, two} << 0;
    QTest::newRow("junk between frames") << "xx\r\n" + one + "\x08\x82junk\r\n>" + two << QList<int>{7}
                                         << QList<QByteArray>{one, two} << 0;
    QTest::newRow("frames and telegrams") << one + telegram + two + "\r\n" + telegram << QList<int>{5}
                                          << QList<QByteArray>{one, telegram, two, telegram} << 0;
    QTest::newRow("a frame cuts a telegram short") << telegram.left(70) + one + telegram << QList<int>{64}
                                                   << QList<QByteArray>{one, telegram} << 1;
    QTest::newRow("0xDB alone is junk") << "\xDB\r\n" + telegram + "\xDB\x08SAG\r\n" + telegram << QList<int>{3}
                                        << QList<QByteArray>{telegram, telegram} << 0;
    QTest::newRow("a broken header hides no frame") << one.left(6) + two << QList<int>{1} << QList<QByteArray>{two} << 0;
    QTest::newRow("truncated frame") << one.left(40) + two + three << QList<int>{16}
                                     << QList<QByteArray>{two, three} << 1;
    QTest::newRow("cut in its length field") << one.left(12) + two << QList<int>{1} << QList<QByteArray>{two} << 1;
    QTest::newRow("length too long to keep") << frame("SAG00001", QByteArray(100, 'x'), 0xFFFF) + "\r\n" + telegram + one
                                             << QList<int>{9} << QList<QByteArray>{telegram, one} << 1;
    QTest::newRow("length too short") << frame("SAG00001", QByteArray(16, 'x')) + one << QList<int>{9}
                                      << QList<QByteArray>{one} << 1;
    QTest::newRow("wrong length, resynchronised") << frame("SAG00001", one.mid(13), 3000) + two + three
                                                  << QList<int>{64} << QList<QByteArray>{two, three} << 1;
    QTest::newRow("another meter's frame inside") << frame("SAG00001", "\x30" + frame("LGZ00002", QByteArray(30, '!')))
                                                  << QList<int>{1}
                                                  << QList<QByteArray>{frame("SAG00001", "\x30" + frame("LGZ00002", QByteArray(30, '!')))}
                                                  << 0;
    QTest::newRow("frame not yet ended") << one.left(one.size() - 1) << QList<int>{8} << QList<QByteArray>{} << 0;
}

void TestTelegramAssembler::frames()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(int, dropped);
    QCOMPARE(assembled(stream, pieces), expected);
    TelegramAssembler assembler;
    assembler.feed(stream);
    QCOMPARE(int(assembler.dropped()), dropped);
    while (assembler.waiting() > 0) {
        const QByteArray item = assembler.takeoldest();
        QCOMPARE(TelegramAssembler::isframe(item), item.startsWith('\xDB'));
    }
}

void TestTelegramAssembler::mixedStreamCutAtEveryByte()
{
    // Frames and telegrams in one stream, cut once at every byte, and read
    // in pieces of every size up to 40: the same items, whole, in order.
    const QByteArray telegram = dsmr50();
    const QList<QByteArray> items{binaryframe(1), telegram, binaryframe(2), binaryframe(3), telegram, binaryframe(4)};
    QByteArray stream;
    for (const QByteArray &item : items)
        stream += (item == telegram ? "\r\n" : "junk>") + item;
    for (int cut = 1; cut < stream.size(); ++cut)
        QVERIFY2(assembled(stream, {cut, stream.size()}) == items, qPrintable(QString::number(cut)));
    for (int size = 1; size <= 40; ++size)
        QVERIFY2(assembled(stream, {size}) == items, qPrintable(QString::number(size)));
    QVERIFY(!TelegramAssembler::isframe(telegram));
    QVERIFY(TelegramAssembler::isframe(binaryframe(1)));
}

void TestTelegramAssembler::frameMemoryBounded()
{
    // A frame header whose length field says the most a frame may hold,
    // then no end: the frame is kept no longer than the bound. Headers of
    // absurd length again and again keep nothing. A frame after either comes.
    const std::size_t longest = TelegramAssembler::maxtelegrambytes - TelegramAssembler::frameheaderbytes;
    TelegramAssembler assembler;
    assembler.feed(frame("SAG00001", QByteArray(), int(longest)));
    const QByteArray filler(4096, '/');
    for (std::size_t fed = 0; fed + std::size_t(filler.size()) < longest; fed += std::size_t(filler.size()))
        QCOMPARE(assembler.feed(filler), 0);
    QVERIFY(assembler.assembling());
    QCOMPARE(assembler.feed(binaryframe(5)), 1);  // the last bytes of the long frame, then this one's mark
    QCOMPARE(assembler.dropped(), std::size_t(1));
    QCOMPARE(assembler.takeoldest(), binaryframe(5));

    const QByteArray absurd = frame("SAG00001", QByteArray(), 0xFFFF);
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(assembler.feed(absurd), 0);
    QVERIFY(!assembler.assembling());
    QCOMPARE(assembler.feed(binaryframe(6)), 1);
    QCOMPARE(assembler.takeoldest(), binaryframe(6));
}

QTEST_GUILESS_MAIN(TestTelegramAssembler)
#include "test_telegramassembler.moc"
