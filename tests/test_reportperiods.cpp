// Report periods in Amsterdam's local time: days of 23, 24 and 25 hours,
// ISO weeks across a year's end, months and years, cut to the dates asked.

#include "history/reportperiods.h"

#include <QDateTime>
#include <QtTest>

// Lets the enum travel through the QVariant-based columns of the data table; it has to come before
// the first addColumn and QFETCH that use it.
Q_DECLARE_METATYPE(ReportPeriodKind)

class TestReportPeriods : public QObject {
    Q_OBJECT

private slots:
    void readsKindNames();
    void boundsInUtc_data();
    void boundsInUtc();
    void cutsToTheDatesAsked();
    void refusesBackwardsRanges();
};

namespace {

// The texts end in Z, so the expected bounds do not depend on the zone of the machine that runs
// the test.
std::int64_t utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

} // namespace

// The names match exactly and in lower case. Anything else, the empty string included, gives an
// empty optional and no default kind.
void TestReportPeriods::readsKindNames()
{
    QCOMPARE(reportperiodkind(QStringLiteral("day")), ReportPeriodKind::day);
    QCOMPARE(reportperiodkind(QStringLiteral("week")), ReportPeriodKind::week);
    QCOMPARE(reportperiodkind(QStringLiteral("month")), ReportPeriodKind::month);
    QCOMPARE(reportperiodkind(QStringLiteral("year")), ReportPeriodKind::year);
    QVERIFY(!reportperiodkind(QStringLiteral("Day")));
    QVERIFY(!reportperiodkind(QStringLiteral("hour")));
    QVERIFY(!reportperiodkind(QString()));
}

void TestReportPeriods::boundsInUtc_data()
{
    // The values of each row below are streamed in the order of these columns, and Qt Test checks
    // their types against them.
    QTest::addColumn<ReportPeriodKind>("kind");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("label");
    // The first and last local dates are both part of the period.
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    // The rows cast to qint64 because std::int64_t can be a different type of the same width,
    // which Qt Test would not accept for this column.
    QTest::addColumn<qint64>("start");
    // The real length in hours, so a change of the clocks shows up as one less or one more than
    // the days times 24.
    QTest::addColumn<int>("hours");
    QTest::addColumn<QString>("zone");  // the meters'; empty: the default, Europe/Amsterdam

    QTest::newRow("winter day") << ReportPeriodKind::day << QDate(2026, 12, 14) << "2026-12-14"
                                << QDate(2026, 12, 14) << QDate(2026, 12, 14)
                                << qint64(utc("2026-12-13T23:00:00Z")) << 24 << QString();
    // Amsterdam is two hours ahead of UTC in summer and one in winter, so this day starts at
    // 22:00Z and the winter day at 23:00Z.
    QTest::newRow("summer day") << ReportPeriodKind::day << QDate(2026, 7, 1) << "2026-07-01"
                                << QDate(2026, 7, 1) << QDate(2026, 7, 1)
                                << qint64(utc("2026-06-30T22:00:00Z")) << 24 << QString();
    QTest::newRow("clocks forward: 23 hours") << ReportPeriodKind::day << QDate(2026, 3, 29) << "2026-03-29"
                                              << QDate(2026, 3, 29) << QDate(2026, 3, 29)
                                              << qint64(utc("2026-03-28T23:00:00Z")) << 23 << QString();
    QTest::newRow("clocks back: 25 hours") << ReportPeriodKind::day << QDate(2026, 10, 25) << "2026-10-25"
                                           << QDate(2026, 10, 25) << QDate(2026, 10, 25)
                                           << qint64(utc("2026-10-24T22:00:00Z")) << 25 << QString();
    // Any date of the week gives the whole week, here Monday the 23rd to Sunday the 29th. The
    // clocks go forward on that Sunday, which leaves 167 hours.
    QTest::newRow("week from a Wednesday") << ReportPeriodKind::week << QDate(2026, 3, 25) << "2026-W13"
                                           << QDate(2026, 3, 23) << QDate(2026, 3, 29)
                                           << qint64(utc("2026-03-22T23:00:00Z")) << 7 * 24 - 1 << QString();
    // An ISO week belongs to the year that holds its Thursday. This one's is December 31st 2026,
    // so January 1st 2027 is still in 2026-W53.
    QTest::newRow("week 53 into the new year") << ReportPeriodKind::week << QDate(2027, 1, 1) << "2026-W53"
                                               << QDate(2026, 12, 28) << QDate(2027, 1, 3)
                                               << qint64(utc("2026-12-27T23:00:00Z")) << 7 * 24 << QString();
    // The same rule the other way round: the Thursday is January 2nd 2025, so the last two days of
    // December 2024 count for 2025.
    QTest::newRow("week 1 begins in December") << ReportPeriodKind::week << QDate(2024, 12, 31) << "2025-W01"
                                               << QDate(2024, 12, 30) << QDate(2025, 1, 5)
                                               << qint64(utc("2024-12-29T23:00:00Z")) << 7 * 24 << QString();
    // The month starts in winter time and ends in summer time: 31 days less an hour, 743 hours.
    QTest::newRow("March loses an hour") << ReportPeriodKind::month << QDate(2026, 3, 17) << "2026-03"
                                         << QDate(2026, 3, 1) << QDate(2026, 3, 31)
                                         << qint64(utc("2026-02-28T23:00:00Z")) << 31 * 24 - 1 << QString();
    QTest::newRow("leap February") << ReportPeriodKind::month << QDate(2028, 2, 29) << "2028-02"
                                   << QDate(2028, 2, 1) << QDate(2028, 2, 29)
                                   << qint64(utc("2028-01-31T23:00:00Z")) << 29 * 24 << QString();
    QTest::newRow("October gains an hour") << ReportPeriodKind::month << QDate(2026, 10, 1) << "2026-10"
                                           << QDate(2026, 10, 1) << QDate(2026, 10, 31)
                                           << qint64(utc("2026-09-30T22:00:00Z")) << 31 * 24 + 1 << QString();
    // The hour lost in March comes back in October, so the year still has 365 whole days of hours,
    // 8760.
    QTest::newRow("year") << ReportPeriodKind::year << QDate(2026, 6, 6) << "2026" << QDate(2026, 1, 1)
                          << QDate(2026, 12, 31) << qint64(utc("2025-12-31T23:00:00Z")) << 365 * 24 << QString();
    // Days in the meter's zone: a Lithuanian day begins an hour earlier.
    QTest::newRow("Vilnius winter day") << ReportPeriodKind::day << QDate(2026, 12, 14) << "2026-12-14"
                                        << QDate(2026, 12, 14) << QDate(2026, 12, 14)
                                        << qint64(utc("2026-12-13T22:00:00Z")) << 24 << "Europe/Vilnius";
    // Both zones change their clocks at the same instant, 01:00Z, but the Vilnius day began at
    // 22:00Z, an hour before Amsterdam's.
    QTest::newRow("Vilnius clocks forward") << ReportPeriodKind::day << QDate(2026, 3, 29) << "2026-03-29"
                                            << QDate(2026, 3, 29) << QDate(2026, 3, 29)
                                            << qint64(utc("2026-03-28T22:00:00Z")) << 23 << "Europe/Vilnius";
    // London is one hour ahead of UTC on October 1st and level with it by the end of the month, so
    // the month starts at 23:00Z and has 745 hours.
    QTest::newRow("London month of October") << ReportPeriodKind::month << QDate(2026, 10, 1) << "2026-10"
                                             << QDate(2026, 10, 1) << QDate(2026, 10, 31)
                                             << qint64(utc("2026-09-30T23:00:00Z")) << 31 * 24 + 1 << "Europe/London";
}

void TestReportPeriods::boundsInUtc()
{
    QFETCH(ReportPeriodKind, kind);
    QFETCH(QDate, date);
    QFETCH(QString, label);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(qint64, start);
    QFETCH(int, hours);
    QFETCH(QString, zone);
    // An empty zone goes through MeterZone, so those rows also check which zone is the default.
    const QTimeZone meters = zone.isEmpty() ? MeterZone().timezone() : QTimeZone(zone.toLatin1());
    // QTimeZone is invalid for a name the system's zone data lacks; stopping here keeps that apart
    // from a wrong bound.
    QVERIFY2(meters.isValid(), qPrintable(zone));

    const ReportPeriod period = reportperiodof(kind, date, meters);
    QCOMPARE(period.label, label);
    QCOMPARE(period.first, first);
    QCOMPARE(period.last, last);
    QCOMPARE(qint64(period.start), start);
    // The end is the first second after the period, so the difference is its full length, for
    // instance 23 * 3600 = 82800 for the day the clocks go forward.
    QCOMPARE(period.end - period.start, std::int64_t(hours) * 3600);
    // Local midnight has to fall on a quarter hour of UTC, since readings are kept by quarter
    // hours and none may straddle a bound.
    QCOMPARE(period.start % 900, std::int64_t(0));

    // Asked for its own dates, the list holds just that period.
    const std::vector<ReportPeriod> listed = reportperiods(kind, first, last, meters);
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(listed.front().start, period.start);
    QCOMPARE(listed.front().end, period.end);
}

void TestReportPeriods::cutsToTheDatesAsked()
{
    // From a Wednesday to a Tuesday. Week 13 keeps its last five days, week 14 is whole and week
    // 15 keeps two, and each retains the label of its full week.
    const std::vector<ReportPeriod> weeks =
        reportperiods(ReportPeriodKind::week, QDate(2026, 3, 25), QDate(2026, 4, 7));
    QCOMPARE(weeks.size(), std::size_t(3));
    QCOMPARE(weeks[0].label, QStringLiteral("2026-W13"));
    QCOMPARE(weeks[0].first, QDate(2026, 3, 25));
    QCOMPARE(weeks[0].last, QDate(2026, 3, 29));
    QCOMPARE(weeks[1].first, QDate(2026, 3, 30));
    QCOMPARE(weeks[1].last, QDate(2026, 4, 5));
    QCOMPARE(weeks[2].label, QStringLiteral("2026-W15"));
    QCOMPARE(weeks[2].last, QDate(2026, 4, 7));
    // Each period starts on the second the one before it ends, so no reading falls between two
    // periods or into both.
    for (std::size_t index = 1; index < weeks.size(); ++index)
        QCOMPARE(weeks[index].start, weeks[index - 1].end);
    // The last date asked is included, so the end is the midnight after it.
    QCOMPARE(weeks.back().end, localmidnight(QDate(2026, 4, 8)));

    const std::vector<ReportPeriod> days = reportperiods(ReportPeriodKind::day, QDate(2026, 1, 1), QDate(2026, 12, 31));
    QCOMPARE(days.size(), std::size_t(365));
    // 365 times 86400 seconds although two of the days are not 24 hours long: the 23 and the 25
    // cancel out.
    QCOMPARE(days.back().end - days.front().start, std::int64_t(365) * 86400);

    const std::vector<ReportPeriod> months =
        reportperiods(ReportPeriodKind::month, QDate(2025, 11, 15), QDate(2026, 2, 2));
    // November, December, January and February. The first starts on the 15th and the last ends on
    // the 2nd, though their labels name the whole months.
    QCOMPARE(months.size(), std::size_t(4));
    QCOMPARE(months[0].label, QStringLiteral("2025-11"));
    QCOMPARE(months[0].first, QDate(2025, 11, 15));
    QCOMPARE(months[3].label, QStringLiteral("2026-02"));
    QCOMPARE(months[3].last, QDate(2026, 2, 2));
}

void TestReportPeriods::refusesBackwardsRanges()
{
    // A range whose end lies before its start has no periods; neither has one with an invalid
    // date. Both give an empty list.
    QVERIFY(reportperiods(ReportPeriodKind::day, QDate(2026, 2, 2), QDate(2026, 2, 1)).empty());
    QVERIFY(reportperiods(ReportPeriodKind::day, QDate(), QDate(2026, 2, 1)).empty());
    const std::vector<ReportPeriod> capped =
        reportperiods(ReportPeriodKind::day, QDate(2000, 1, 1), QDate(2099, 12, 31));
    // A hundred years of days is 36525 periods. The list stops at the maximum and is not emptied,
    // so a full list may have been cut short.
    QCOMPARE(capped.size(), std::size_t(maximumreportperiods));
}

QTEST_GUILESS_MAIN(TestReportPeriods)
#include "test_reportperiods.moc"
