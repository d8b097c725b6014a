/*
 * Checks how a meter's time text, twelve digits with or without a letter S or W, becomes a moment
 * with an offset from UTC. Tables of texts go through readmetertime() and through a
 * MeterTimeReader, which must agree, and the result is compared as ISO text. Further tests check
 * which zones follow the EU rule and how zones are found by name. everychange() goes the other way
 * round: it writes texts from known moments with metertext() and expects to read the same moments
 * back.
 */
#include "telegram/metertime.h"
#include "telegram/meterzone.h"

#include <QtTest>

namespace {

// The view does not own its characters, so text must outlive its use.
std::string_view view(const QByteArray &text)
{
    return std::string_view(text.constData(), static_cast<std::size_t>(text.size()));
}

// Ends the program when the zone database lacks the name, since the rows that need the zone could
// not mean anything then.
MeterZone zonenamed(const QString &name)
{
    const std::optional<MeterZone> zone = MeterZone::named(name);
    if (!zone)
        qFatal("the time zone %s is not known here (tzdata)", qPrintable(name));
    return *zone;
}

// The meter's digits and letter for the moment utc in zone, as a meter
// there writes them. (Made from the zone's offset: Qt 5's QDateTime in a
// zone gets some times after 2038 an hour wrong.)
QByteArray metertext(const QTimeZone &zone, qint64 utc)
{
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC);
    // The offset is added to a UTC moment, so its digits show local time while Qt still takes it
    // for UTC and applies no zone rules of its own. For Vilnius in summer 07:20:30 becomes
    // 10:20:30.
    const QDateTime local = moment.addSecs(zone.offsetFromUtc(moment));
    // The letter comes from the moment, not from the digits, so the two passes through a repeated
    // hour get different letters.
    return metertimetext(local, false) + (zone.isDaylightTime(moment) ? 'S' : 'W');
}

}  // namespace

// Qt Test runs the slots, and each one with a partner named _data once per row of that table.
class TestMeterTime : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void datetime();
    void zones_data();
    void zones();
    void eurule_data();
    void eurule();
    void everychange_data();
    void everychange();
    void unknownzone();

private:
    // One reader for every row of read(), as a decoder reads a meter's
    // times one after another.
    MeterTimeReader reader;
};

void TestMeterTime::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("iso");  // null: not valid
    QTest::addColumn<QString>("raw");

    // The expected raw text is the input itself, for valid and invalid rows alike. A null iso,
    // written QString(), marks the text as not valid.
    auto row = [](const char *name, const QByteArray &text, const QString &iso) {
        QTest::newRow(name) << text << iso << QString::fromUtf8(text);
    };
    // Valid: the letter gives the offset.
    row("winter", "240315143012W", "2024-03-15T14:30:12+01:00");
    row("summer", "230612081522S", "2023-06-12T08:15:22+02:00");
    row("letters in small case", "230612081522s", "2023-06-12T08:15:22+02:00");
    row("leap day", "240229000000W", "2024-02-29T00:00:00+01:00");
    // Two digits of the year mean 20xx: 99 is 2099.
    row("last moment of the century", "991231235959W", "2099-12-31T23:59:59+01:00");
    row("first day of 2001", "010101000000W", "2001-01-01T00:00:00+01:00");
    // The October hour that comes twice: the letter tells which.
    row("repeated hour, first", "231029023000S", "2023-10-29T02:30:00+02:00");
    // The same digits as the row above but an hour later: 00:30 UTC with S, 01:30 UTC with W.
    row("repeated hour, second", "231029023000W", "2023-10-29T02:30:00+01:00");
    // No letter (DSMR 2.2/3.0): the time of the calendar.
    row("no letter in winter", "090212160000", "2009-02-12T16:00:00+01:00");
    row("no letter in summer", "130727150000", "2013-07-27T15:00:00+02:00");
    // Without a letter nothing tells the two passes apart; the reader settles on the earlier one,
    // still in summer time.
    row("no letter, repeated hour: the first", "241027023000", "2024-10-27T02:30:00+02:00");
    // A letter that the calendar contradicts: the calendar wins.
    row("winter date marked S (Belgian month start)", "200301000000S", "2020-03-01T00:00:00+01:00");
    row("summer date marked W", "230612081522W", "2023-06-12T08:15:22+02:00");
    // Spring: 02:00 on the last Sunday of March becomes 03:00.
    row("the day before the spring change", "240330120000S", "2024-03-30T12:00:00+01:00");
    row("last second of winter time", "240331015959W", "2024-03-31T01:59:59+01:00");
    row("last second of winter time, marked S", "240331015959S", "2024-03-31T01:59:59+01:00");
    // 02:30 does not exist on this day. It is read with the offset from before the change, +01:00,
    // which is the same moment as 03:30 in summer time. The letter S makes no difference, nor does
    // a missing one in the next row.
    row("skipped hour: winter time", "240331023000S", "2024-03-31T02:30:00+01:00");
    row("skipped hour without letter", "240331023000", "2024-03-31T02:30:00+01:00");
    row("first moment of summer time", "240331030000S", "2024-03-31T03:00:00+02:00");
    row("first moment of summer time, marked W", "240331030000W", "2024-03-31T03:00:00+02:00");
    // The 25th is the earliest date a last Sunday of March can have, as the month has 31 days.
    row("spring change on the 25th", "290325030000S", "2029-03-25T03:00:00+02:00");
    // Autumn: 03:00 on the last Sunday of October becomes 02:00 again.
    row("summer time before the repeated hour, marked W", "241027015959W", "2024-10-27T01:59:59+02:00");
    // The letter decides only from 02:00:00 to 02:59:59. One second earlier, and from 03:00:00 on,
    // the calendar overrules it, as the rows around these show.
    row("repeated hour begins, summer", "241027020000S", "2024-10-27T02:00:00+02:00");
    row("repeated hour begins, winter", "241027020000W", "2024-10-27T02:00:00+01:00");
    row("repeated hour ends, winter", "241027025959W", "2024-10-27T02:59:59+01:00");
    row("after the repeated hour, marked S", "241027030000S", "2024-10-27T03:00:00+01:00");
    row("the day after the autumn change, marked S", "241028120000S", "2024-10-28T12:00:00+01:00");

    // Not valid: null, the text kept.
    row("all zeros", "000000000000W", QString());
    row("all zeros, summer", "000000000000S", QString());
    // A real date, yet not valid: this row and the next two refuse moments in 2000, while the
    // first day of 2001 is accepted above.
    row("meter's zero in 2000", "000101000000W", QString());
    row("a second into 2000", "000101000001W", QString());
    row("other day of 2000", "000104180320W", QString());
    // Read as 20xx this would be 1 January 2070, but it is refused as well.
    row("1 January 1970", "700101010000W", QString());
    row("placeholder", "632525252525S", QString());
    row("month 13", "231301120000W", QString());
    // 2023 is no leap year, so the day is checked against its own month and year.
    row("no leap day", "230229120000W", QString());
    row("hour 24", "230615240000S", QString());
    row("second 60", "230615235960S", QString());
    row("other letter", "230615120000X", QString());
    // The third character is the letter O in place of a zero.
    row("letter among the digits", "23O615120000S", QString());
    // Number parsers often accept a sign; here each of the twelve places must hold a digit.
    row("sign among the digits", "+23615120000S", QString());
    row("eleven characters", "23061512000", QString());
    row("fourteen characters", "230615120000SS", QString());
    row("empty", "", QString());
    row("blank before", " 230615120000S", QString());
    // The byte FF is never valid in UTF-8 and shows as the replacement character. The expected
    // text is spelt out here, not derived from the input as in row().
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
    // QCOMPARE takes a null and an empty QString as equal, so the null of an invalid time needs
    // its own check.
    QCOMPARE(isotext(time).isNull(), iso.isNull());
    QCOMPARE(time.raw, raw);
    // A reader that keeps its texts and days from time to time reads the same.
    const MeterTime kept = reader.read(view(text));
    QCOMPARE(kept.valid, time.valid);
    QCOMPARE(isotext(kept), iso);
    QCOMPARE(kept.raw, raw);
}

void TestMeterTime::datetime()
{
    const MeterTime summer = readmetertime("230612081522S");
    const QDateTime moment = todatetime(summer);
    QVERIFY(moment.isValid());
    // 08:15:22 at two hours, 7200 seconds, ahead of UTC is 06:15:22 UTC. The date and time members
    // keep the meter's local digits.
    QCOMPARE(moment.offsetFromUtc(), 7200);
    QCOMPARE(moment.toUTC(), QDateTime(QDate(2023, 6, 12), QTime(6, 15, 22), Qt::UTC));
    QCOMPARE(summer.date, QDate(2023, 6, 12));
    QCOMPARE(summer.time, QTime(8, 15, 22));
    QVERIFY(todatetime(readmetertime("000000000000W")).isNull());
    // A time that was never read gives a null QDateTime too, as an invalid one does.
    QVERIFY(todatetime(MeterTime()).isNull());
}

void TestMeterTime::zones_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("iso");

    // Lithuania: Eastern European time by the EU rules, changing at 03:00
    // and 04:00 local time.
    QTest::newRow("Vilnius, winter") << "Europe/Vilnius" << QByteArray("240315102030W") << "2024-03-15T10:20:30+02:00";
    QTest::newRow("Vilnius, summer") << "Europe/Vilnius" << QByteArray("240712102030S") << "2024-07-12T10:20:30+03:00";
    QTest::newRow("Vilnius, no letter") << "Europe/Vilnius" << QByteArray("240712102030") << "2024-07-12T10:20:30+03:00";
    // This time exists in Vilnius though it is skipped in Amsterdam: the change comes at 01:00 UTC
    // everywhere under the EU rule, which is 03:00 local time here.
    QTest::newRow("Vilnius, 02:30 on the spring Sunday") << "Europe/Vilnius" << QByteArray("240331023000W") << "2024-03-31T02:30:00+02:00";
    QTest::newRow("Vilnius, skipped hour") << "Europe/Vilnius" << QByteArray("240331033000S") << "2024-03-31T03:30:00+02:00";
    QTest::newRow("Vilnius, after the jump") << "Europe/Vilnius" << QByteArray("240331040000S") << "2024-03-31T04:00:00+03:00";
    // In Vilnius 02:30 comes once on this day, before the change, so summer time holds against the
    // letter W. The hour that repeats is the one from 03:00.
    QTest::newRow("Vilnius, 02:30 on the autumn Sunday") << "Europe/Vilnius" << QByteArray("241027023000W") << "2024-10-27T02:30:00+03:00";
    QTest::newRow("Vilnius, repeated hour, first") << "Europe/Vilnius" << QByteArray("241027033000S") << "2024-10-27T03:30:00+03:00";
    QTest::newRow("Vilnius, repeated hour, second") << "Europe/Vilnius" << QByteArray("241027033000W") << "2024-10-27T03:30:00+02:00";
    QTest::newRow("Helsinki, winter") << "Europe/Helsinki" << QByteArray("250110120000W") << "2025-01-10T12:00:00+02:00";
    QTest::newRow("London, summer") << "Europe/London" << QByteArray("250610120000S") << "2025-06-10T12:00:00+01:00";
    // An offset of zero is written as Z, not as +00:00.
    QTest::newRow("Lisbon, repeated hour, second") << "Europe/Lisbon" << QByteArray("241027013000W") << "2024-10-27T01:30:00Z";
    QTest::newRow("Brussels as Amsterdam") << "Europe/Brussels" << QByteArray("241027023000W") << "2024-10-27T02:30:00+01:00";
    // Zones of other rules, through QTimeZone.
    QTest::newRow("New York, summer") << "America/New_York" << QByteArray("240712102030S") << "2024-07-12T10:20:30-04:00";
    QTest::newRow("New York, repeated hour, first") << "America/New_York" << QByteArray("241103013000S") << "2024-11-03T01:30:00-04:00";
    QTest::newRow("New York, repeated hour, second") << "America/New_York" << QByteArray("241103013000W") << "2024-11-03T01:30:00-05:00";
    QTest::newRow("New York, repeated hour, no letter") << "America/New_York" << QByteArray("241103013000") << "2024-11-03T01:30:00-04:00";
    // As under the EU rule, a skipped time takes the offset from before the change, here -05:00.
    QTest::newRow("New York, skipped hour") << "America/New_York" << QByteArray("240310023000S") << "2024-03-10T02:30:00-05:00";
    // South of the equator the repeated hour falls in April, and W again picks the second pass.
    QTest::newRow("Sydney, repeated hour, second") << "Australia/Sydney" << QByteArray("240407023000W") << "2024-04-07T02:30:00+10:00";
    QTest::newRow("Sydney, summer in January") << "Australia/Sydney" << QByteArray("240110120000S") << "2024-01-10T12:00:00+11:00";
    QTest::newRow("Kolkata, half hours") << "Asia/Kolkata" << QByteArray("240110120000W") << "2024-01-10T12:00:00+05:30";
    QTest::newRow("Moscow, a letter it never changes by") << "Europe/Moscow" << QByteArray("240712102030S") << "2024-07-12T10:20:30+03:00";
    QTest::newRow("Chisinau, repeated hour, second") << "Europe/Chisinau" << QByteArray("241027023000W") << "2024-10-27T02:30:00+02:00";
    // The zone has one offset, so the letter S changes nothing.
    QTest::newRow("UTC") << "UTC" << QByteArray("240712102030S") << "2024-07-12T10:20:30Z";
}

void TestMeterTime::zones()
{
    QFETCH(QString, zone);
    QFETCH(QByteArray, text);
    QFETCH(QString, iso);
    const MeterZone meterzone = zonenamed(zone);
    QCOMPARE(isotext(readmetertime(view(text), meterzone)), iso);
    // The reader gets its zone once and must give what the free function gives with the zone
    // passed in.
    MeterTimeReader zonereader(meterzone);
    QCOMPARE(isotext(zonereader.read(view(text))), iso);
    QCOMPARE(zonereader.zone().name(), zone);
}

void TestMeterTime::eurule_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("follows");
    // Compared only where follows is true; the 0 in the other rows is a filler, while for London
    // and Lisbon it is the real offset.
    QTest::addColumn<int>("standard");
    QTest::newRow("Amsterdam") << "Europe/Amsterdam" << true << 3600;
    QTest::newRow("Brussels") << "Europe/Brussels" << true << 3600;
    QTest::newRow("Vienna") << "Europe/Vienna" << true << 3600;
    QTest::newRow("Vilnius") << "Europe/Vilnius" << true << 7200;
    QTest::newRow("Helsinki") << "Europe/Helsinki" << true << 7200;
    QTest::newRow("London") << "Europe/London" << true << 0;
    QTest::newRow("Lisbon") << "Europe/Lisbon" << true << 0;
    QTest::newRow("Azores") << "Atlantic/Azores" << true << -3600;
    // Local 02:00 at two hours ahead is 00:00 UTC, an hour before the EU change, so the zone is
    // left to its own rules.
    QTest::newRow("Chisinau: at local 02:00 and 03:00") << "Europe/Chisinau" << false << 0;
    QTest::newRow("Moscow: changes until 2011") << "Europe/Moscow" << false << 0;
    QTest::newRow("New York") << "America/New_York" << false << 0;
    QTest::newRow("Sydney") << "Australia/Sydney" << false << 0;
    QTest::newRow("UTC: never changes") << "UTC" << false << 0;
}

void TestMeterTime::eurule()
{
    QFETCH(QString, zone);
    QFETCH(bool, follows);
    QFETCH(int, standard);
    const MeterZone meterzone = zonenamed(zone);
    QCOMPARE(meterzone.followseurule(), follows);
    if (follows)
        QCOMPARE(meterzone.standardoffset(), standard);
}

void TestMeterTime::everychange_data()
{
    QTest::addColumn<QString>("zone");
    // The first four zones follow the EU rule and the last three do not, so both ways of finding
    // an offset are compared with QTimeZone.
    for (const char *zone : {"Europe/Amsterdam", "Europe/Vilnius", "Europe/London", "Atlantic/Azores",
                             "America/New_York", "Australia/Sydney", "Europe/Chisinau"})
        QTest::newRow(zone) << QString::fromLatin1(zone);
}

void TestMeterTime::everychange()
{
    // Around every change of offset from 2001 to 2099, a time as a meter in
    // the zone writes it (the letter "S" in daylight saving time) reads as
    // the moment it was written at: the EU rule, for the zones it serves,
    // gives what QTimeZone gives.
    QFETCH(QString, zone);
    const MeterZone meterzone = zonenamed(zone);
    const QTimeZone &qzone = meterzone.timezone();
    MeterTimeReader zonereader(meterzone);
    const QDateTime from(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2099, 12, 31), QTime(23, 0), Qt::UTC);
    int changes = 0;
    // QTimeZone's list of changes ends in 2037, and Qt 5 finds no next
    // change from the last of them, but does from a second later.
    const auto next = [&qzone](const QDateTime &after) {
        const QTimeZone::OffsetData change = qzone.nextTransition(after);
        return change.atUtc.isValid() ? change : qzone.nextTransition(after.addSecs(1));
    };
    // Ends when no further change is found or the change lies after 2099.
    for (QTimeZone::OffsetData change = next(from); change.atUtc.isValid() && change.atUtc <= to;
         change = next(change.atUtc)) {
        ++changes;
        const qint64 at = change.atUtc.toSecsSinceEpoch();
        // Seconds around the change, dense where times repeat or are skipped. In Amsterdam on 27
        // October 2024, -3600 and 0 both write 02:00:00, the first with S and the second with W,
        // and must read back an hour apart.
        for (const qint64 shift : {-86400, -3601, -3600, -1801, -1, 0, 1, 1800, 3599, 3600, 7199, 86400}) {
            const qint64 utc = at + shift;
            const QByteArray text = metertext(qzone, utc);
            const MeterTime time = zonereader.read(view(text));
            QVERIFY2(time.valid, text.constData());
            QCOMPARE(todatetime(time).toSecsSinceEpoch(), utc);
            // The offset is compared as well as the moment, so a wrong offset cannot hide behind
            // matching digits.
            QCOMPARE(time.offsetseconds, qzone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, Qt::UTC)));
        }
    }
    // Without this count the test would pass if QTimeZone listed no changes at all. Two a year
    // from 2001 to 2099 would make 198.
    QVERIFY2(changes >= 190, qPrintable(QString::number(changes)));  // two a year, some years none
    if (meterzone.followseurule())
        QCOMPARE(meterzone.euruleyear(), zone == QLatin1String("Europe/Vilnius") ? 2003 : 2001);
}

// A name that is unknown, empty or a path gives no zone, while a MeterZone made without a name is
// Amsterdam's.
void TestMeterTime::unknownzone()
{
    QVERIFY(!MeterZone::named(QStringLiteral("Europe/Atlantis")));
    QVERIFY(!MeterZone::named(QString()));
    QVERIFY(!MeterZone::named(QStringLiteral("../etc/passwd")));
    QCOMPARE(MeterZone().name(), QStringLiteral("Europe/Amsterdam"));
    QVERIFY(MeterZone().followseurule());
}

QTEST_GUILESS_MAIN(TestMeterTime)
#include "test_metertime.moc"
