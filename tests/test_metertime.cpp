#include "telegram/metertime.h"

#include <QtTest>

class TestMeterTime : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void datetime();
};

void TestMeterTime::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("iso");  // null: not valid
    QTest::addColumn<QString>("raw");

    auto row = [](const char *name, const QByteArray &text, const QString &iso) {
        QTest::newRow(name) << text << iso << QString::fromUtf8(text);
    };
    // Valid: the letter gives the offset.
    row("winter", "240315143012W", "2024-03-15T14:30:12+01:00");
    row("summer", "230612081522S", "2023-06-12T08:15:22+02:00");
    row("letters in small case", "230612081522s", "2023-06-12T08:15:22+02:00");
    row("leap day", "240229000000W", "2024-02-29T00:00:00+01:00");
    row("last moment of the century", "991231235959W", "2099-12-31T23:59:59+01:00");
    row("first day of 2001", "010101000000W", "2001-01-01T00:00:00+01:00");
    // The October hour that comes twice: the letter tells which.
    row("repeated hour, first", "231029023000S", "2023-10-29T02:30:00+02:00");
    row("repeated hour, second", "231029023000W", "2023-10-29T02:30:00+01:00");
    // No letter (DSMR 2.2/3.0): the time of the calendar.
    row("no letter in winter", "090212160000", "2009-02-12T16:00:00+01:00");
    row("no letter in summer", "130727150000", "2013-07-27T15:00:00+02:00");
    row("no letter, repeated hour: the first", "241027023000", "2024-10-27T02:30:00+02:00");
    // A letter that the calendar contradicts: the calendar wins.
    row("winter date marked S (Belgian month start)", "200301000000S", "2020-03-01T00:00:00+01:00");
    row("summer date marked W", "230612081522W", "2023-06-12T08:15:22+02:00");
    // Spring: 02:00 on the last Sunday of March becomes 03:00.
    row("the day before the spring change", "240330120000S", "2024-03-30T12:00:00+01:00");
    row("last second of winter time", "240331015959W", "2024-03-31T01:59:59+01:00");
    row("last second of winter time, marked S", "240331015959S", "2024-03-31T01:59:59+01:00");
    row("skipped hour: winter time", "240331023000S", "2024-03-31T02:30:00+01:00");
    row("skipped hour without letter", "240331023000", "2024-03-31T02:30:00+01:00");
    row("first moment of summer time", "240331030000S", "2024-03-31T03:00:00+02:00");
    row("first moment of summer time, marked W", "240331030000W", "2024-03-31T03:00:00+02:00");
    row("spring change on the 25th", "290325030000S", "2029-03-25T03:00:00+02:00");
    // Autumn: 03:00 on the last Sunday of October becomes 02:00 again.
    row("summer time before the repeated hour, marked W", "241027015959W", "2024-10-27T01:59:59+02:00");
    row("repeated hour begins, summer", "241027020000S", "2024-10-27T02:00:00+02:00");
    row("repeated hour begins, winter", "241027020000W", "2024-10-27T02:00:00+01:00");
    row("repeated hour ends, winter", "241027025959W", "2024-10-27T02:59:59+01:00");
    row("after the repeated hour, marked S", "241027030000S", "2024-10-27T03:00:00+01:00");
    row("the day after the autumn change, marked S", "241028120000S", "2024-10-28T12:00:00+01:00");

    // Not valid: null, the text kept.
    row("all zeros", "000000000000W", QString());
    row("all zeros, summer", "000000000000S", QString());
    row("meter's zero in 2000", "000101000000W", QString());
    row("a second into 2000", "000101000001W", QString());
    row("other day of 2000", "000104180320W", QString());
    row("1 January 1970", "700101010000W", QString());
    row("placeholder", "632525252525S", QString());
    row("month 13", "231301120000W", QString());
    row("no leap day", "230229120000W", QString());
    row("hour 24", "230615240000S", QString());
    row("second 60", "230615235960S", QString());
    row("other letter", "230615120000X", QString());
    row("letter among the digits", "23O615120000S", QString());
    row("sign among the digits", "+23615120000S", QString());
    row("eleven characters", "23061512000", QString());
    row("fourteen characters", "230615120000SS", QString());
    row("empty", "", QString());
    row("blank before", " 230615120000S", QString());
    QTest::newRow("invalid UTF-8 kept replaced") << QByteArray("2306\xFF") << QString() << QStringLiteral("2306\ufffd");
}

void TestMeterTime::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, iso);
    QFETCH(QString, raw);
    const MeterTime time = readmetertime(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    QCOMPARE(time.valid, !iso.isNull());
    QCOMPARE(isotext(time), iso);
    QCOMPARE(isotext(time).isNull(), iso.isNull());
    QCOMPARE(time.raw, raw);
}

void TestMeterTime::datetime()
{
    const MeterTime summer = readmetertime("230612081522S");
    const QDateTime moment = todatetime(summer);
    QVERIFY(moment.isValid());
    QCOMPARE(moment.offsetFromUtc(), 7200);
    QCOMPARE(moment.toUTC(), QDateTime(QDate(2023, 6, 12), QTime(6, 15, 22), Qt::UTC));
    QCOMPARE(summer.date, QDate(2023, 6, 12));
    QCOMPARE(summer.time, QTime(8, 15, 22));
    QVERIFY(todatetime(readmetertime("000000000000W")).isNull());
    QVERIFY(todatetime(MeterTime()).isNull());
}

QTEST_GUILESS_MAIN(TestMeterTime)
#include "test_metertime.moc"
