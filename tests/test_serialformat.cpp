/*
 * Checks the text names of the serial formats, the search for the format a meter speaks, and the
 * stripping of parity bits. The search runs on moments given by hand: search_data() lists steps of
 * bytes, time and expected result, and search() feeds a row's steps to one FormatSearch, so each
 * step depends on those before it.
 */
#include "meterlink/serialformat.h"
#include "testsupport.h"

#include <QtTest>

Q_DECLARE_METATYPE(SerialFormat)
Q_DECLARE_METATYPE(FormatSearch::Outcome)

class TestSerialFormat : public QObject {
    Q_OBJECT

private slots:
    void names();
    void search_data();
    void search();
    void parityStripped();
};

void TestSerialFormat::names()
{
    for (const SerialFormat format : {SerialFormat::fast, SerialFormat::slow, SerialFormat::automatic})
        QCOMPARE(serialformatnamed(serialformattext(format)), std::optional<SerialFormat>(format));
    // Lower case is accepted, but a pairing that is no known format, or a null string, gives an
    // empty optional.
    QCOMPARE(serialformatnamed(QStringLiteral("9600-7e1")), std::optional<SerialFormat>(SerialFormat::slow));
    QVERIFY(!serialformatnamed(QStringLiteral("9600-8N1")));
    QVERIFY(!serialformatnamed(QString()));
}

namespace {

// One step of a search: bytes read at a time, and what must follow.
struct SearchStep {
    QByteArray bytes;
    qint64 atms;
    FormatSearch::Outcome outcome;
    SerialFormat format;
};

} // namespace

// Qt Test carries column values through QMetaType. The macro specialises a Qt template, so it
// stands outside the unnamed namespace and after SearchStep is complete.
Q_DECLARE_METATYPE(QVector<SearchStep>)

void TestSerialFormat::search_data()
{
    using O = FormatSearch::Outcome;
    const SerialFormat fast = SerialFormat::fast, slow = SerialFormat::slow;
    const QByteArray telegram = numberedtelegram(1);
    const QByteArray garbled = "\xaf\x54\x8d\n";
    QTest::addColumn<SerialFormat>("asked");
    QTest::addColumn<QVector<SearchStep>>("steps");
    QTest::newRow("auto: a telegram at once")
        << SerialFormat::automatic << QVector<SearchStep>{{telegram, 0, O::found, fast}, {telegram, 5000, O::none, fast}};
    QTest::newRow("auto: silence never switches")
        << SerialFormat::automatic << QVector<SearchStep>{{{}, 0, O::none, fast}, {{}, 90000, O::none, fast}};
    // The window of 20000 ms runs from the first bytes at 1000: 20999 is 1 ms short, and 21000
    // switches even on an empty read.
    QTest::newRow("auto: bytes without a telegram switch, and back")
        << SerialFormat::automatic
        << QVector<SearchStep>{{garbled, 1000, O::none, fast},  {garbled, 20999, O::none, fast},
                               {{}, 21000, O::switched, slow},  {garbled, 22000, O::none, slow},
                               {garbled, 42000, O::switched, fast}, {telegram, 43000, O::found, fast}};
    // The first bytes after the telegram open a new window: 30000 + 20000 = 50000, not 15000 +
    // 20000.
    QTest::newRow("auto: a telegram restarts the window")
        << SerialFormat::automatic
        << QVector<SearchStep>{{garbled, 0, O::none, fast}, {telegram, 15000, O::found, fast},
                               {garbled, 30000, O::none, fast}, {{}, 49999, O::none, fast}, {{}, 50000, O::switched, slow}};
    // Bytes held before the switch must be dropped, or the two halves would join into a whole
    // telegram at 20001.
    QTest::newRow("auto: a telegram cut by the switch does not count")
        << SerialFormat::automatic
        << QVector<SearchStep>{{telegram.left(100), 0, O::none, fast}, {{}, 20000, O::switched, slow},
                               {telegram.mid(100), 20001, O::none, slow}};
    QTest::newRow("fixed: never switches")
        << SerialFormat::slow << QVector<SearchStep>{{garbled, 0, O::none, slow}, {garbled, 100000, O::none, slow}};
}

void TestSerialFormat::search()
{
    QFETCH(SerialFormat, asked);
    QFETCH(QVector<SearchStep>, steps);
    FormatSearch search(asked);
    for (const SearchStep &step : steps) {
        QCOMPARE(search.take(step.bytes, step.atms), step.outcome);
        QCOMPARE(search.current(), step.format);
    }
}

void TestSerialFormat::parityStripped()
{
    // 0xaf and 0x2f both become 0x2f: the top bit is cleared in place, whatever it was.
    QByteArray line = "\xaf\x2f\xff";
    stripparity(line);
    QCOMPARE(line, QByteArray("\x2f\x2f\x7f"));
}

QTEST_GUILESS_MAIN(TestSerialFormat)
#include "test_serialformat.moc"
