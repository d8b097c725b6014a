// What energy costs: price files, the tariff file, the capacity rule engine
// and the cost of a period, against worked examples.

#include "costs/capacity.h"
#include "costs/costs.h"
#include "costs/livetracker.h"
#include "costs/pricefile.h"
#include "costs/tariff.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Checks the cost code from file to invoice: price documents and tariff files are read first,
// month peaks and period costs are then worked out from quarter-hour energy, and a live tracker is
// fed meter readings one at a time. Qt Test runs the private slots in order, and a slot whose name
// ends in _data fills the table that its namesake goes through row by row with QFETCH. The slots
// share no state: each builds its own quarters, tariff and temporary directory. Helpers below turn
// Brussels wall-clock times into epoch seconds and kW into kWh per quarter. Expected amounts are
// written as the sums that lead to them, so a failing row can be worked out by hand.
class TestCosts : public QObject {
    Q_OBJECT

private slots:
    void readsEntsoePrices_data();
    void readsEntsoePrices();
    void refusesBadEntsoeDocuments_data();
    void refusesBadEntsoeDocuments();
    void readsCsvPricesWithOffsets_data();
    void readsCsvPricesWithOffsets();
    void refusesBadCsvPrices_data();
    void refusesBadCsvPrices();
    void readsTariffFiles();
    void pointsAtTheLineOfATariffProblem_data();
    void pointsAtTheLineOfATariffProblem();
    void findsFlemishMonthPeaks();
    void rollsTheAverageOverTwelveMonths();
    void putsAQuarterInTheMonthItStartsIn_data();
    void putsAQuarterInTheMonthItStartsIn();
    void countsPeaksByTheRule_data();
    void countsPeaksByTheRule();
    void pricesADayPerRegister_data();
    void pricesADayPerRegister();
    void pricesBothDaylightSavingDays_data();
    void pricesBothDaylightSavingDays();
    void leavesCostsEmptyWithoutPrices();
    void tracksTheQuarterLive();
};

namespace {

// All local times, day bounds and month bounds in these tests use this zone, whatever zone the
// machine is set to. The clock-change tests rely on its rules for 2026.
const QTimeZone brussels("Europe/Brussels");

// The text must end in Z. Without it Qt::ISODate would read the time in the machine's own zone and
// the result would differ from one machine to the next.
std::int64_t utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

// Reads a Brussels wall-clock time: 2026-01-15 12:00 becomes 11:00 UTC, and the same time in July
// becomes 10:00 UTC.
std::int64_t local(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
    // setTimeZone keeps the date and time as written and changes only the zone they are read in.
    // toTimeZone would keep the instant instead and shift the clock, by an amount that depends on
    // the machine's zone.
    time.setTimeZone(brussels);
    return time.toSecsSinceEpoch();
}

// An unreadable file ends the whole run through qFatal. QVERIFY cannot serve here, because it
// leaves a failing function with a plain return and this one has to return a value.
QByteArray readdata(const QString &name)
{
    QFile file(QStringLiteral(KESTRUM_TEST_DATA "/costs/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Returns the full path, since readtariff takes a path and its messages start with it. The file
// closes when the function returns, so its bytes are on disk before a caller reads them. The path
// is of use only as long as the directory object lives, which removes its files when destroyed.
QString writefile(const QTemporaryDir &directory, const QString &name, const QByteArray &text)
{
    const QString path = directory.filePath(name);
    QFile file(path);
    // The bytes go out unchanged, without text mode, so line numbers and line ends are those of
    // the literal in the test. A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A QuarterImport holds energy, not power: a quarter hour at 6 kW is 6 / 4 = 1.5 kWh.
QuarterImport importat(const char *localtime, double kw)
{
    return {local(localtime), kw / 4};
}

// Quarters drawing kw for hours hours from localtime on.
void addload(std::vector<QuarterImport> &quarters, const char *localtime, double kw, int hours = 1)
{
    // Steps in seconds since the epoch, not on the wall clock, so the quarters stay 900 s apart
    // even over a clock change. Three hours at 1.2 kW give 12 quarters of 0.3 kWh.
    for (int at = 0; at < hours * 4; ++at)
        quarters.push_back({local(localtime) + at * 900, kw / 4});
}

// Sums of many quarters in binary floating point seldom hit the decimal value exactly, so amounts
// are compared within an absolute 1e-9. A NaN on either side compares as false and fails the test.
bool near(double a, double b)
{
    return std::fabs(a - b) < 1e-9;
}

// Nine decimals match the tolerance of near(), so two values it refuses do not look alike in the
// message. An empty value gets a text of its own and is never dereferenced.
QString describe(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 9) : QStringLiteral("(none)");
}

}  // namespace

using OptionalPrice = std::optional<double>;
// Lets QTest::addColumn and QFETCH carry an optional price. The macro specialises a Qt template,
// so it has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(OptionalPrice)

void TestCosts::readsEntsoePrices_data()
{
    // The column type must be exactly the type streamed into it. std::int64_t may be long where
    // qint64 is long long, hence the qint64(...) around each utc() below.
    QTest::addColumn<qint64>("time");
    QTest::addColumn<OptionalPrice>("price");
    // The local day of 26 October begins at 22:00 UTC the evening before, as Brussels is still two
    // hours ahead of UTC then. It ends at 23:00 UTC, one hour ahead, which makes 25 hours.
    QTest::newRow("first hour, first quarter") << qint64(utc("2025-10-25T22:00:00Z")) << OptionalPrice(0.1);
    QTest::newRow("first hour, last quarter") << qint64(utc("2025-10-25T22:45:00Z")) << OptionalPrice(0.1);
    // 22:46 lies within the quarter from 22:45 to 23:00: a lookup need not fall on the start of a
    // quarter.
    QTest::newRow("a minute into a quarter") << qint64(utc("2025-10-25T22:46:00Z")) << OptionalPrice(0.1);
    QTest::newRow("position 2") << qint64(utc("2025-10-25T23:00:00Z")) << OptionalPrice(0.09);
    // Hourly position n starts n - 1 hours after 22:00 UTC, so 01:15 lies in position 4. With
    // curve type A03 a position that is left out keeps the price of the last one given, here that
    // of position 2.
    QTest::newRow("position 4 repeats 2 (A03)") << qint64(utc("2025-10-26T01:15:00Z")) << OptionalPrice(0.09);
    QTest::newRow("negative price kept") << qint64(utc("2025-10-26T02:00:00Z")) << OptionalPrice(-0.005);
    // For two hours from 10:00 UTC a series of quarter hours overlaps the hourly one, and the
    // finer price has to be the one found. Quarter position 3 starts at 10:30, position 7 at 11:30
    // and position 8 at 11:45.
    QTest::newRow("quarter series wins") << qint64(utc("2025-10-26T10:15:00Z")) << OptionalPrice(0.05);
    QTest::newRow("quarter position 3") << qint64(utc("2025-10-26T10:30:00Z")) << OptionalPrice(0.06);
    QTest::newRow("quarter 7 repeats 3") << qint64(utc("2025-10-26T11:30:00Z")) << OptionalPrice(0.06);
    QTest::newRow("quarter 8") << qint64(utc("2025-10-26T11:45:00Z")) << OptionalPrice(0.0705);
    QTest::newRow("hourly again after the quarters") << qint64(utc("2025-10-26T12:00:00Z")) << OptionalPrice(-0.005);
    QTest::newRow("last position 25") << qint64(utc("2025-10-26T22:45:00Z")) << OptionalPrice(0.12);
    // The end of the interval is exclusive: 22:45 still has a price and 23:00 has none.
    QTest::newRow("after the interval") << qint64(utc("2025-10-26T23:00:00Z")) << OptionalPrice();
    QTest::newRow("before the interval") << qint64(utc("2025-10-25T21:45:00Z")) << OptionalPrice();
}

void TestCosts::readsEntsoePrices()
{
    QFETCH(qint64, time);
    QFETCH(OptionalPrice, price);
    PriceSeries prices;
    QString error;
    QVERIFY2(readentsoeprices(readdata(QStringLiteral("a44-be-2025-10-26.xml")), prices, error), qPrintable(error));
    // Prices are held per quarter hour, so 25 hours make 100 entries even where the document gives
    // one price an hour. The two hours given twice must not add entries.
    QCOMPARE(prices.size(), std::size_t(100));  // the day of 25 hours
    const OptionalPrice found = prices.at(time);
    // Both must have a price or both must have none. Only when a price is expected are the two
    // dereferenced, so the rows outside the interval pass without a comparison.
    QVERIFY2(found.has_value() == price.has_value() && (!price || near(*found, *price)),
             qPrintable(describe(found) + QStringLiteral(" instead of ") + describe(price)));
}

void TestCosts::refusesBadEntsoeDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("error");
    const QByteArray head = "<Publication_MarketDocument xmlns=\"urn:x\">\n<type>A44</type>\n<TimeSeries>\n"
                            "<currency_Unit.name>EUR</currency_Unit.name>\n<curveType>A01</curveType>\n<Period>\n";
    // Two hours, from 23:00 to 01:00 UTC, so with PT60M only positions 1 and 2 exist.
    const QByteArray interval = "<timeInterval><start>2026-01-01T23:00Z</start><end>2026-01-02T01:00Z</end></timeInterval>\n";
    const QByteArray tail = "</Period>\n</TimeSeries>\n</Publication_MarketDocument>\n";
    QTest::newRow("not XML") << QByteArray("start,price\n") << QStringLiteral("line 1: not well-formed XML");
    QTest::newRow("another document")
        << QByteArray("<Balancing_MarketDocument/>") << QStringLiteral("line 1: no Publication_MarketDocument but Balancing_MarketDocument");
    // An acknowledgement is a well-formed answer that says there is nothing to give. Its reason
    // text has to reach the user instead of a complaint about the document type.
    QTest::newRow("no prices for the day")
        << QByteArray("<Acknowledgement_MarketDocument><Reason><code>999</code><text>No matching data found</text></Reason></Acknowledgement_MarketDocument>")
        << QStringLiteral("the platform sent no prices: No matching data found");
    QTest::newRow("another type")
        << QByteArray("<Publication_MarketDocument>\n<type>A65</type>\n</Publication_MarketDocument>")
        << QStringLiteral("line 2: document type A65, not A44 (day-ahead prices)");
    // The document breaks off right after the currency. The reader has to object to PLN where it
    // meets it, before it reaches the broken end and calls the XML not well-formed; the local time
    // row works the same way.
    QTest::newRow("another currency")
        << QByteArray("<Publication_MarketDocument>\n<type>A44</type><TimeSeries>\n<currency_Unit.name>PLN</currency_Unit.name>")
        << QStringLiteral("line 3: prices in PLN, not EUR");
    QTest::newRow("a resolution of a day")
        << head + interval + "<resolution>P1D</resolution>\n" + tail
        << QStringLiteral("line 8: resolution 'P1D' is none of PT15M, PT30M, PT60M");
    QTest::newRow("a position past the end")
        << head + interval + "<resolution>PT60M</resolution>\n<Point><position>3</position><price.amount>1</price.amount></Point>\n" + tail
        << QStringLiteral("line 10: position 3 lies outside its Period of 2 intervals");
    QTest::newRow("a price in words")
        << head + interval + "<resolution>PT60M</resolution>\n<Point><position>1</position><price.amount>ten</price.amount></Point>\n" + tail
        << QStringLiteral("line 9: price.amount 'ten' is no number");
    QTest::newRow("a local time")
        << head + "<timeInterval><start>2026-01-01T23:00+01:00</start>"
        << QStringLiteral("line 7: '2026-01-01T23:00+01:00' is no UTC time like 2025-10-25T22:00Z");
    QTest::newRow("no points") << head + interval + "<resolution>PT60M</resolution>\n" + tail
                               << QStringLiteral("no prices in the document");
}

void TestCosts::refusesBadEntsoeDocuments()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, error);
    PriceSeries prices;
    QString found;
    QVERIFY(!readentsoeprices(xml, prices, found));
    // Only the start is compared, so a message may go on with details, such as what the XML parser
    // itself has to say.
    QVERIFY2(found.startsWith(error), qPrintable(found));
    // A refused document must leave the series empty, or a caller could take part of a day for the
    // whole of it.
    QVERIFY(prices.empty());
}

void TestCosts::readsCsvPricesWithOffsets_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<OptionalPrice>("price");
    // Midnight on 29 March is still winter time, one hour ahead of UTC, hence 23:00 UTC on the
    // 28th.
    QTest::newRow("local midnight in winter time") << qint64(utc("2026-03-28T23:00:00Z")) << OptionalPrice(0.10);
    QTest::newRow("its last quarter") << qint64(utc("2026-03-28T23:45:00Z")) << OptionalPrice(0.10);
    // A price holds until the next row starts. 00:45 UTC is 01:45 local time, the last quarter
    // before the clock jumps from 02:00 to 03:00.
    QTest::newRow("an hour's price lasts an hour") << qint64(utc("2026-03-29T00:45:00Z")) << OptionalPrice(0.11);
    // 03:00 at +02:00 is 01:00 UTC and follows 01:45 at +01:00 directly. Reading the times without
    // their offsets would open a gap of an hour here.
    QTest::newRow("03:00 summer time is an hour later") << qint64(utc("2026-03-29T01:00:00Z")) << OptionalPrice(0.12);
    QTest::newRow("a negative quarter") << qint64(utc("2026-03-29T01:15:00Z")) << OptionalPrice(-0.01);
    // No row follows the last one, so it borrows the length of the row before. That one ran from
    // 01:00 to 01:15 UTC, so the last covers 01:15 to 01:30 and 01:30 itself has no price.
    QTest::newRow("the last lasts as the one before") << qint64(utc("2026-03-29T01:30:00Z")) << OptionalPrice();
}

void TestCosts::readsCsvPricesWithOffsets()
{
    QFETCH(qint64, time);
    QFETCH(OptionalPrice, price);
    PriceSeries prices;
    QString error;
    QVERIFY2(readcsvprices(readdata(QStringLiteral("prices-2026-03-29.csv")), prices, error), qPrintable(error));
    const OptionalPrice found = prices.at(time);
    QVERIFY2(found.has_value() == price.has_value() && (!price || near(*found, *price)),
             qPrintable(describe(found) + QStringLiteral(" instead of ") + describe(price)));
}

void TestCosts::refusesBadCsvPrices_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("error");
    // A time without an offset is refused rather than taken as local: in the night the clock goes
    // back, the same wall-clock hour occurs twice.
    QTest::newRow("no offset") << QByteArray("2026-01-01T00:00:00,0.1\n")
                               << QStringLiteral("line 1: '2026-01-01T00:00:00' is no ISO 8601 time with its offset");
    QTest::newRow("a decimal comma") << QByteArray("start,price\n2026-01-01T00:00:00Z,0,1\n")
                                     << QStringLiteral("line 2: not START,PRICE");
    QTest::newRow("no number") << QByteArray("2026-01-01T00:00:00Z,cheap\n")
                               << QStringLiteral("line 1: 'cheap' is no price in EUR per kWh");
    QTest::newRow("between quarters") << QByteArray("2026-01-01T00:05:00+01:00,0.1\n")
                                      << QStringLiteral("line 1: 2026-01-01T00:05:00+01:00 is not on a quarter hour");
    // Order is judged by instant, not by text: 01:00+01:00 and 00:00Z are the same moment, so the
    // second row is a duplicate and does not come after the first.
    QTest::newRow("going back") << QByteArray("2026-01-01T01:00:00+01:00,0.1\n2026-01-01T00:00:00Z,0.1\n")
                                << QStringLiteral("line 2: 2026-01-01T00:00:00Z does not come after line 1");
    QTest::newRow("nothing") << QByteArray("start,price\n\n") << QStringLiteral("no prices");
}

void TestCosts::refusesBadCsvPrices()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, error);
    PriceSeries prices;
    QString found;
    QVERIFY(!readcsvprices(csv, prices, found));
    // Unlike the XML messages these are compared in full, so a change of wording in the reader
    // shows up here.
    QCOMPARE(found, error);
}

void TestCosts::readsTariffFiles()
{
    QTemporaryDir directory;
    // Has to exist before readtariff runs: the tariff names prices.csv without a directory, which
    // means next to the tariff file, and its prices are loaded during that call.
    writefile(directory, QStringLiteral("prices.csv"), readdata(QStringLiteral("prices-2026-03-29.csv")));
    const QString path = writefile(directory, QStringLiteral("tariff.ini"),
                                   "; a Flemish household with a dynamic contract\n"
                                   "[import]\n"
                                   "dynamic = prices.csv   ; next to this file\n"
                                   "charges = 0.12\n"
                                   "tax = 0.06\n"
                                   "[export]\n"
                                   "t1 = 0.04\n"
                                   "t2 = 0.02\n"
                                   "[gas]\n"
                                   "price = 1.25\n"
                                   "tax = 0.06\n"
                                   "[fixed]\n"
                                   "day = 0.95\n"
                                   "[capacity]\n"
                                   "price = 53.0\n"
                                   "window = 60\ncount = 3\ndistinct-days = yes\ndays = mon-fri\nhours = 07-19\n"
                                   "night-weight = 0.5\nnight = 22:00-06:00\nfloor = 0\nmonths = 1\n");
    Tariff tariff;
    const QStringList problems = readtariff(path, tariff);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(tariff.import.dynamic);
    // A dynamic price follows the time alone, so the split over meter registers does not matter.
    // That is also why the lookup below can do with an empty local time.
    QVERIFY(!tariff.import.perregister());
    // (0.12 + 0.12) * 1.06 at 03:00 summer time
    QVERIFY(near(*tariff.import.priceat(utc("2026-03-29T01:00:00Z"), QDateTime(), 0), 0.2544));
    QVERIFY(tariff.exported.perregister());
    // Registers count from 0, so 1 stands for t2. Register 2 would be t3, for which the file has
    // no price, and the next check expects an empty result rather than a price of zero.
    QVERIFY(near(*tariff.exported.priceat(0, QDateTime::fromSecsSinceEpoch(0, brussels), 1), 0.02));
    QVERIFY(!tariff.exported.priceat(0, QDateTime::fromSecsSinceEpoch(0, brussels), 2));
    // Tax comes on top of the price: 1.25 * 1.06 = 1.325. [fixed] names no tax, so its 0.95 stays
    // as written.
    QVERIFY(near(*tariff.gasprice, 1.325));
    QVERIFY(near(*tariff.fixedday, 0.95));
    QVERIFY(near(*tariff.capacityprice, 53.0));
    const CapacityRule &rule = tariff.capacity;
    QCOMPARE(rule.window, 60);
    QCOMPARE(rule.count, 3);
    QVERIFY(rule.distinctdays);
    // One bit per weekday: the five lowest bits, 0x1f, are Monday to Friday.
    QCOMPARE(rule.days, WeekdaySet(0x1f));
    // Times of day are kept in minutes after midnight, so 07-19 becomes 420 to 1140.
    QCOMPARE(rule.hours.from, 7 * 60);
    QCOMPARE(rule.hours.to, 19 * 60);
    // 22:00-06:00 is kept as 1320 to 360. A start later than the end marks a range that runs over
    // midnight, so code using it cannot simply test from <= time < to.
    QCOMPARE(rule.night.from, 22 * 60);
    QCOMPARE(rule.night.to, 6 * 60);
    QVERIFY(near(rule.nightweight, 0.5));
    QVERIFY(near(rule.floor, 0));
    QCOMPARE(rule.months, 1);
    // The meter reports the highest single quarter hour of the month. That figure cannot stand in
    // for a rule of three weighted weekday hours, so such a rule has to go by the stored quarters
    // alone.
    QVERIFY(!rule.meterpeaksapply());

    // Time of use: the slot that holds the local time, else the register's price.
    const QString slotfile = writefile(directory, QStringLiteral("slots.ini"),
                                    "[import]\n"
                                    "t1 = 0.25\n"
                                    "[import-slots]\n"
                                    "mon-fri = 07:00-21:00 0.30, 21:00-07:00 0.22\n"
                                    "sat = 10-14 0.10\n");
    // Reads into the tariff that still holds the dynamic contract from above. The prices checked
    // below come from the slots and t1, so nothing of the former [import] section may survive a
    // second read.
    QVERIFY2(readtariff(slotfile, tariff).isEmpty(), qPrintable(readtariff(slotfile, tariff).join(QLatin1Char('\n'))));
    // priceat takes both the instant and the local time: a dynamic price is found by the first, a
    // weekday slot by the second.
    const auto at = [&tariff](const char *when, int reg) {
        const std::int64_t time = local(when);
        return tariff.import.priceat(time, QDateTime::fromSecsSinceEpoch(time, brussels), reg);
    };
    QVERIFY(near(*at("2026-01-16 20:45", 0), 0.30));   // Friday evening
    QVERIFY(near(*at("2026-01-17 06:45", 0), 0.22));   // Saturday morning, Friday's night slot
    // A slot ends before its closing time, so at 07:00 Friday's night slot is over and Saturday's
    // own starts only at 10:00.
    QVERIFY(near(*at("2026-01-17 07:00", 0), 0.25));   // no slot: t1
    QVERIFY(!at("2026-01-17 07:00", 1));               // nor a price for t2
    QVERIFY(near(*at("2026-01-17 13:45", 1), 0.10));   // Saturday's slot, whatever the register
    // A slot that runs over midnight belongs to the day it starts on. Monday's early hours would
    // need a night slot on Sunday, which mon-fri does not include.
    QVERIFY(near(*at("2026-01-19 06:45", 0), 0.25));   // Monday morning: Sunday had no night slot
}

void TestCosts::pointsAtTheLineOfATariffProblem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("a decimal comma") << QByteArray("[import]\n\nprice = 0,28\n") << QStringLiteral(":3: price: '0,28' is no number (write 0.28, with a point)");
    QTest::newRow("a typo in a key") << QByteArray("[import]\nprise = 0.28\n") << QStringLiteral(":2: prise: unknown key (known: price, t1, t2, t3, t4, dynamic, charges, tax)");
    QTest::newRow("an unknown section") << QByteArray("[import]\nprice = 1\n[water]\nprice = 2\n") << QStringLiteral(":3: [water] unknown section");
    // Only the start of the message is given, as the reason why a file cannot be opened comes
    // after it.
    QTest::newRow("a price file missing") << QByteArray("[export]\ndynamic = nowhere.xml\n") << QStringLiteral(":2: dynamic: ");
    // prices.csv does exist for this row, so the complaint is about the two kinds of price
    // together and not about a file that cannot be read.
    QTest::newRow("dynamic and fixed prices") << QByteArray("[import]\nprice = 0.3\ndynamic = prices.csv\n") << QStringLiteral(":3: dynamic: a dynamic price leaves no room");
    QTest::newRow("overlapping slots") << QByteArray("[import-slots]\nmon-fri = 07-21 0.3\nfri = 20:00-23:00 0.2\n") << QStringLiteral(":3: fri: '20:00-23:00 0.2' overlaps a slot of mon-fri");
    // Friday's 22-07 goes on until 07:00 on Saturday and so meets Saturday's 00-06. Comparing
    // slots only within one weekday would miss it. The line reported is that of the later slot,
    // which is where the overlap arises.
    QTest::newRow("a night slot into Saturday") << QByteArray("[import-slots]\nsat = 00-06 0.2\nfri = 22-07 0.2\n") << QStringLiteral(":3: fri: '22-07 0.2' overlaps a slot of sat");
    QTest::newRow("no weekday") << QByteArray("[import-slots]\nweekdays = 07-21 0.3\n") << QStringLiteral(":2: weekdays: no weekdays");
    QTest::newRow("a slot without price") << QByteArray("[import-slots]\nsun = 07-21\n") << QStringLiteral(":2: sun: '07-21' is no range and price");
    QTest::newRow("a window of half an hour") << QByteArray("[capacity]\nprice = 53\nwindow = 30\n") << QStringLiteral(":3: window: 30 is neither 15 nor 60 (minutes)");
    QTest::newRow("hours past the day") << QByteArray("[capacity]\nhours = 07-25\n") << QStringLiteral(":2: hours: '07-25' is no range of hours");
    // Tax is a fraction: 21 percent is written 0.21. Taken as it stands, 21 would multiply the
    // price by 22.
    QTest::newRow("a tax of 21") << QByteArray("[import]\nprice = 0.2\ntax = 21\n") << QStringLiteral(":3: tax: 21 lies outside 0..1");
    QTest::newRow("a key twice") << QByteArray("[gas]\nprice = 1\nprice = 2\n") << QStringLiteral(":3: price was already given in [gas] on line 2");
    QTest::newRow("a key before any section") << QByteArray("price = 1\n[gas]\nprice = 1\n") << QStringLiteral(":1: \"price\" stands before any section");
    // A problem of the file as a whole has no line number, so the message follows the path
    // directly.
    QTest::newRow("nothing priced") << QByteArray("; empty\n") << QStringLiteral(": no section: nothing is priced");
}

void TestCosts::pointsAtTheLineOfATariffProblem()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QTemporaryDir directory;
    writefile(directory, QStringLiteral("prices.csv"), readdata(QStringLiteral("prices-2026-03-29.csv")));
    const QString path = writefile(directory, QStringLiteral("tariff.ini"), text);
    Tariff tariff;
    const QStringList problems = readtariff(path, tariff);
    // Only the first problem is compared, and the path is put in front here because the temporary
    // directory differs on each run.
    QVERIFY2(!problems.isEmpty() && problems.front().startsWith(path + problem), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestCosts::findsFlemishMonthPeaks()
{
    // A meter installed in January: a month below the floor, one above,
    // one the meter reports itself, and fewer than 12 months to average.
    std::vector<QuarterImport> quarters;
    addload(quarters, "2026-01-10 18:00", 1.2, 3);     // January peaks at 2.0 kW
    // One quarter at 2.0 kW outdoes three hours at 1.2 kW: what counts is the highest quarter, not
    // the energy drawn.
    quarters.push_back(importat("2026-01-20 19:15", 2.0));
    quarters.push_back(importat("2026-02-03 07:30", 4.0)); // February: 4.0 kW
    quarters.push_back(importat("2026-02-03 07:45", 3.0));
    quarters.push_back(importat("2026-03-12 12:00", 6.0)); // March: the store finds 6.0 kW ...
    quarters.push_back(importat("2026-04-01 00:00", 1.0)); // April: 1.0 kW, raised to 2.5
    // The meter's time, 12:15, is the end of the quarter that starts at 12:00, and the start is
    // what the result is expected to give. The meter's 5.8 kW goes before the 6.0 kW found in the
    // store, even though it is lower.
    const std::vector<MeterPeak> meter = {{2026, 3, 5.8, local("2026-03-12 12:15")}};  // ... the meter 5.8
    // The default rule has a floor of 2.5 kW and averages over 12 months.
    const std::vector<MonthPeak> peaks = monthpeaks(CapacityRule(), quarters, meter, brussels);
    // Also guards the loop below: a failing QCOMPARE leaves the function, so expected[] is never
    // indexed past its four rows.
    QCOMPARE(peaks.size(), std::size_t(4));
    struct Expected {
        int month;
        double peak;
        std::int64_t start;
        double billed;
        double average;
        const char *source;
    };
    // The billed peak is never below 2.5 kW while the measured one stays as it is, so January
    // gives 2.0 and 2.5. The average runs over billed peaks: 2.5, then 6.5 / 2 = 3.25, 12.3 / 3 =
    // 4.1 and 14.8 / 4 = 3.7.
    const Expected expected[] = {
        {1, 2.0, local("2026-01-20 19:15"), 2.5, 2.5, "store"},
        {2, 4.0, local("2026-02-03 07:30"), 4.0, (2.5 + 4.0) / 2, "store"},
        {3, 5.8, local("2026-03-12 12:00"), 5.8, (2.5 + 4.0 + 5.8) / 3, "meter"},
        {4, 1.0, local("2026-04-01 00:00"), 2.5, (2.5 + 4.0 + 5.8 + 2.5) / 4, "store"},
    };
    for (std::size_t at = 0; at < peaks.size(); ++at) {
        const MonthPeak &peak = peaks[at];
        const Expected &want = expected[at];
        QCOMPARE(peak.year, 2026);
        QCOMPARE(peak.month, want.month);
        QVERIFY2(near(peak.peakkw, want.peak), qPrintable(QString::number(peak.peakkw)));
        QCOMPARE(peak.peakstart, want.start);
        QVERIFY(near(peak.billedkw, want.billed));
        QVERIFY2(near(peak.averagekw, want.average), qPrintable(QString::number(peak.averagekw)));
        // With less than a year of data the sum is divided by the months there are, not by 12,
        // which would make the average of a new connection too low.
        QCOMPARE(peak.monthsaveraged, int(at) + 1);
        QCOMPARE(peak.source, QString::fromLatin1(want.source));
    }
}

void TestCosts::rollsTheAverageOverTwelveMonths()
{
    // Fourteen months, month m of them peaking at m kW (the first two below the floor).
    std::vector<QuarterImport> quarters;
    for (int m = 1; m <= 14; ++m) {
        // The 15th exists in every month, so addMonths never has to move the day. m runs past
        // December: 13 is January 2026 and 14 February 2026.
        const QDate date = QDate(2025, 1, 15).addMonths(m - 1);
        QDateTime time(date, QTime(20, 0), brussels);
        quarters.push_back({time.toSecsSinceEpoch(), m / 4.0});
    }
    const std::vector<MonthPeak> peaks = monthpeaks(CapacityRule(), quarters, {}, brussels);
    QCOMPARE(peaks.size(), std::size_t(14));
    // December 2025: 2.5, 2.5, 3 .. 12 over 12 months
    QVERIFY(near(peaks[11].averagekw, (2.5 + 2.5 + 75.0) / 12));
    // 3 to 12 add up to 75, so the average is 80 / 12, about 6.67 kW. This is the first month with
    // a full window.
    QCOMPARE(peaks[11].monthsaveraged, 12);
    // February 2026: months 3 .. 14
    QCOMPARE(peaks[13].year, 2026);
    QCOMPARE(peaks[13].month, 2);
    // 3 to 14 add up to 102, and 102 / 12 = 8.5 kW. Both months raised to the floor, January and
    // February 2025, have dropped out by now.
    QVERIFY(near(peaks[13].averagekw, (3 + 14) * 12 / 2.0 / 12));
    QCOMPARE(peaks[13].monthsaveraged, 12);
}

void TestCosts::putsAQuarterInTheMonthItStartsIn_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("january");
    QTest::addColumn<double>("february");
    // 23:45 on 31 January draws 6 kW, the quarter after it 4 kW; 23:00-23:45 1 kW.
    QTest::newRow("quarter hours") << 15 << 6.0 << 4.0;
    // An hour's energy in kWh is also its mean power in kW. January's last hour holds 3 * 0.25 + 6
    // / 4 = 2.25 kWh. February's first has just one quarter of 4 / 4 = 1 kWh, and the quarters not
    // there count as zero rather than being left out of the mean.
    QTest::newRow("hours") << 60 << (3 * 0.25 + 1.5) << 1.0;
}

void TestCosts::putsAQuarterInTheMonthItStartsIn()
{
    QFETCH(int, window);
    QFETCH(double, january);
    QFETCH(double, february);
    std::vector<QuarterImport> quarters;
    addload(quarters, "2026-01-31 23:00", 1.0);
    // addload also made the quarter of 23:45, at 1 kW. It is taken out so that the 6 kW quarter
    // replaces it and does not come as a second entry for the same time.
    quarters.pop_back();
    quarters.push_back(importat("2026-01-31 23:45", 6.0));
    quarters.push_back(importat("2026-02-01 00:00", 4.0));
    CapacityRule rule;
    rule.window = window;
    const std::vector<MonthPeak> peaks = monthpeaks(rule, quarters, {}, brussels);
    QCOMPARE(peaks.size(), std::size_t(2));
    QCOMPARE(peaks[0].month, 1);
    QVERIFY2(near(peaks[0].peakkw, january), qPrintable(QString::number(peaks[0].peakkw)));
    QCOMPARE(peaks[1].month, 2);
    QVERIFY2(near(peaks[1].peakkw, february), qPrintable(QString::number(peaks[1].peakkw)));
    // Holds for both windows: the hour that starts at midnight belongs wholly to February and
    // takes nothing from the quarter before it.
    QCOMPARE(peaks[1].peakstart, local("2026-02-01 00:00"));
}

void TestCosts::countsPeaksByTheRule_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("distinct");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<double>("nightweight");
    QTest::addColumn<double>("peak");
    QTest::addColumn<QString>("source");
    // January 2026: Mon 5th 08:00 5 kW and 09:00 6 kW, Tue 6th 10:00 4 kW,
    // Wed 7th 23:00 9 kW, Thu 8th 07:00 3 kW, Fri 9th 18:00 2 kW, Sat 10th
    // 12:00 8 kW; and the meter reports a peak of 9.1 kW.
    QTest::newRow("Flanders: the meter's peak") << 15 << 1 << false << "mon-sun" << "00-24" << 1.0 << 9.1 << "meter";
    // Wednesday 23:00 falls outside the hours and Saturday outside the days. Monday may count
    // once, so its 5 kW hour gives way: 6, 4 and 3 average to 4.33 kW.
    QTest::newRow("Sweden: 3 weekday hours 07-19, distinct days") << 60 << 3 << true << "mon-fri" << "07-19" << 1.0 << (6 + 4 + 3) / 3.0 << "store";
    // Without distinct days Monday's second hour counts too and pushes out Thursday: (6 + 5 + 4) /
    // 3 = 5 kW.
    QTest::newRow("the same, two hours of one day") << 60 << 3 << false << "mon-fri" << "07-19" << 1.0 << (6 + 5 + 4) / 3.0 << "store";
    QTest::newRow("3 hours, one day twice") << 60 << 3 << false << "mon-sun" << "00-24" << 1.0 << (9 + 8 + 6) / 3.0 << "store";
    // Gives the same as the row before, since the three highest hours already fall on Wednesday,
    // Saturday and Monday.
    QTest::newRow("3 hours a day apart, every day") << 60 << 3 << true << "mon-sun" << "00-24" << 1.0 << (9 + 8 + 6) / 3.0 << "store";
    // Weighting comes before ranking: Wednesday's 9 kW at 23:00 counts as 4.5 and drops from first
    // place to third, giving 18.5 / 3, about 6.17 kW.
    QTest::newRow("Norway: night at half weight") << 60 << 3 << true << "mon-sun" << "00-24" << 0.5 << (8 + 6 + 4.5) / 3.0 << "store";
    // Only four weekdays have an hour that qualifies, so the sum is divided by 4 and not by the 20
    // asked for: 15 / 4 = 3.75 kW.
    QTest::newRow("more windows asked than there are") << 60 << 20 << true << "mon-fri" << "07-19" << 1.0 << (6 + 4 + 3 + 2) / 4.0 << "store";
}

void TestCosts::countsPeaksByTheRule()
{
    QFETCH(int, window);
    QFETCH(int, count);
    QFETCH(bool, distinct);
    QFETCH(QString, days);
    QFETCH(QString, hours);
    QFETCH(double, nightweight);
    QFETCH(double, peak);
    QFETCH(QString, source);
    std::vector<QuarterImport> quarters;
    addload(quarters, "2026-01-05 08:00", 5);
    addload(quarters, "2026-01-05 09:00", 6);
    addload(quarters, "2026-01-06 10:00", 4);
    addload(quarters, "2026-01-07 23:00", 9);
    addload(quarters, "2026-01-08 07:00", 3);
    addload(quarters, "2026-01-09 18:00", 2);
    addload(quarters, "2026-01-10 12:00", 8);
    CapacityRule rule;
    rule.window = window;
    rule.count = count;
    rule.distinctdays = distinct;
    // weekdayset and dayrange return nothing for text they cannot read, and the result is
    // dereferenced unchecked, so the rows above must hold valid ranges only.
    rule.days = *weekdayset(days);
    rule.hours = *dayrange(hours);
    rule.nightweight = nightweight;
    rule.floor = 0;
    // Each row is offered the meter's 9.1 kW, but only the first, a single quarter at any time,
    // may use it. In the others a result from the store shows that it was passed over.
    const std::vector<MonthPeak> peaks = monthpeaks(rule, quarters, {{2026, 1, 9.1, local("2026-01-07 23:30")}}, brussels);
    QCOMPARE(peaks.size(), std::size_t(1));
    QVERIFY2(near(peaks[0].peakkw, peak), qPrintable(QString::number(peaks[0].peakkw)));
    QCOMPARE(peaks[0].source, source);
}

void TestCosts::pricesADayPerRegister_data()
{
    QTest::addColumn<QByteArray>("tariff");
    QTest::addColumn<double>("importcost");
    QTest::addColumn<double>("exportrevenue");
    QTest::addColumn<double>("total");
    // Everything but [import] is the same in all rows, so a difference in the total comes from the
    // import price alone. The charges and tax of the first row belong to [import] and must not
    // touch gas, export or the fixed cost.
    const QByteArray rest = "[export]\nprice = 0.05\n[gas]\nprice = 1.35\n[fixed]\nday = 0.95\n[capacity]\nprice = 53\n";
    // 6 kWh on t1 (07:00-22:00), 1.8 kWh on t2; 2.4 kWh fed back at noon;
    // 2.4 m3 of gas; a 3.0 kW average peak in a month of 31 days.
    const double others = 3.24 + 0.95 + 53.0 / 12 * 3.0 / 31 - 0.12;
    // Charges are added before tax: (0.22 + 0.02) * 1.21 = 0.2904 for t1 and (0.30 + 0.02) * 1.21
    // = 0.3872 for t2, so 1.7424 + 0.69696 = 2.43936 EUR.
    QTest::newRow("per register with charges and tax")
        << "[import]\nt1 = 0.22\nt2 = 0.30\ncharges = 0.02\ntax = 0.21\n" + rest
        << 6 * (0.24 * 1.21) + 1.8 * (0.32 * 1.21) << 0.12 << 6 * (0.24 * 1.21) + 1.8 * (0.32 * 1.21) + others;
    // The quarters below give energy per register and no total, so a single price has to be
    // applied to the sum of both registers, 6 + 1.8 = 7.8 kWh.
    QTest::newRow("one price") << "[import]\nprice = 0.28\n" + rest << 7.8 * 0.28 << 0.12 << 7.8 * 0.28 + others;
    // 15 January 2026 is a Thursday. The slot covers 12 quarters of 0.1 kWh, which leaves 6 - 1.2
    // = 4.8 kWh at the price of t1: 1.056 + 0.60 + 0.54 = 2.196 EUR.
    QTest::newRow("time of use over registers")
        << "[import]\nt1 = 0.22\nt2 = 0.30\n[import-slots]\nthu = 18:00-21:00 0.50\n" + rest
        << 4.8 * 0.22 + 1.2 * 0.50 + 1.8 * 0.30 << 0.12 << 4.8 * 0.22 + 1.2 * 0.50 + 1.8 * 0.30 + others;
}

void TestCosts::pricesADayPerRegister()
{
    QFETCH(QByteArray, tariff);
    QFETCH(double, importcost);
    QFETCH(double, exportrevenue);
    QFETCH(double, total);
    QTemporaryDir directory;
    Tariff read;
    const QStringList problems = readtariff(writefile(directory, QStringLiteral("t.ini"), tariff), read);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // Thursday 15 January 2026, quarter by quarter.
    std::vector<QuarterEnergy> quarters;
    const std::int64_t midnight = local("2026-01-15 00:00");
    // 96 quarters make the whole day, as no clock change falls on it.
    for (int at = 0; at < 96; ++at) {
        QuarterEnergy quarter;
        quarter.start = midnight + at * 900;
        // Quarters 28 to 87 are the day: 60 * 0.1 = 6 kWh on t1. The other 36 give 36 * 0.05 = 1.8
        // kWh on t2. Export runs over 12 quarters, 12 * 0.2 = 2.4 kWh.
        const bool day = at >= 7 * 4 && at < 22 * 4;
        quarter.import[0] = day ? 0.1 : 0.0;
        quarter.import[1] = day ? 0.0 : 0.05;
        quarter.exported[0] = at >= 11 * 4 && at < 14 * 4 ? 0.2 : 0.0;
        quarter.exported[1] = 0.0;
        quarter.gas = 0.025;
        quarters.push_back(quarter);
    }
    const QDate date(2026, 1, 15);
    // The last day is included, so the same date twice means one day. The average peak is looked
    // up by the key of its month.
    const PeriodCosts costs = periodcosts(read, quarters, date, date, {{capacitymonthkey(2026, 1), 3.0}}, brussels);
    QVERIFY2(costs.notes.isEmpty(), qPrintable(costs.notes.join(QLatin1Char('\n'))));
    QVERIFY2(near(*costs.importcost, importcost), qPrintable(describe(costs.importcost)));
    QVERIFY(near(*costs.exportrevenue, exportrevenue));
    QVERIFY(near(*costs.gascost, 3.24));
    QVERIFY(near(*costs.fixedcost, 0.95));
    // The capacity price is per kW and year. One day bears a twelfth of it, spread over the days
    // of its month: 53 / 12 * 3.0 / 31, about 0.427 EUR.
    QVERIFY(near(*costs.capacitycost, 53.0 / 12 * 3.0 / 31));
    // Export revenue is taken off the sum of the costs, which is why it enters others as - 0.12.
    QVERIFY2(near(*costs.totalcost, total), qPrintable(describe(costs.totalcost)));
}

void TestCosts::pricesBothDaylightSavingDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("quarters");
    QTest::addColumn<double>("slotcost");
    QTest::addColumn<double>("dynamiccost");
    // 1 kW all day. Slots: 0.20 00:00-07:00, 0.30 after. Dynamic: each
    // quarter n (from 0) of the day costs n / 1000 EUR per kWh.
    QTest::newRow("spring forward") << QDate(2026, 3, 29) << 92 << 6 * 0.20 + 17 * 0.30 << 0.25 * 91 * 92 / 2 / 1000;
    // The prices 0 to 95 thousandths add up to 95 * 96 / 2 = 4560, times 0.25 kWh is 1.14 EUR. The
    // slots give 1.40 + 5.10 = 6.50 EUR.
    QTest::newRow("a common Sunday") << QDate(2026, 4, 5) << 96 << 7 * 0.20 + 17 * 0.30 << 0.25 * 95 * 96 / 2 / 1000;
    // The hour from 02:00 occurs twice, so the cheap slot lasts 8 hours although it is written as
    // 00-07. On the spring day that hour is missing and 6 hours are left.
    QTest::newRow("fall back") << QDate(2026, 10, 25) << 100 << 8 * 0.20 + 17 * 0.30 << 0.25 * 99 * 100 / 2 / 1000;
}

void TestCosts::pricesBothDaylightSavingDays()
{
    QFETCH(QDate, date);
    QFETCH(int, quarters);
    QFETCH(double, slotcost);
    QFETCH(double, dynamiccost);
    const std::int64_t start = QDateTime(date, QTime(0, 0), brussels).toSecsSinceEpoch();
    const std::int64_t end = QDateTime(date.addDays(1), QTime(0, 0), brussels).toSecsSinceEpoch();
    // Checks the row itself first: from one local midnight to the next there are 23, 24 or 25
    // hours. Adding 24 hours to the start would be wrong on two of the three days.
    QCOMPARE(int((end - start) / 900), quarters);
    std::vector<QuarterEnergy> energy;
    QByteArray csv = "start,price\n";
    for (std::int64_t at = start; at < end; at += 900) {
        QuarterEnergy quarter;
        quarter.start = at;
        // Only the total is set, no registers, so both tariffs have to price the total directly.
        quarter.importtotal = 0.25;
        // Has to come before the price row is written, as that row uses size() - 1 as the number
        // of the quarter, counted from 0.
        energy.push_back(quarter);
        // Writes each time with the offset in force at that moment. In October 02:00+02:00 and
        // 02:00+01:00 are an hour apart and only the offset tells them from each other; without it
        // the reader would refuse the file.
        csv += QDateTime::fromSecsSinceEpoch(at, brussels).toOffsetFromUtc(QDateTime::fromSecsSinceEpoch(at, brussels).offsetFromUtc())
                   .toString(Qt::ISODate).toLatin1()
               + ',' + QByteArray::number(double(energy.size() - 1) / 1000) + '\n';
    }
    QTemporaryDir directory;
    writefile(directory, QStringLiteral("prices.csv"), csv);
    Tariff byslots;
    // The slots cover the whole day up to 24:00, so no price in [import] is needed to fall back
    // on.
    QVERIFY(readtariff(writefile(directory, QStringLiteral("slots.ini"), "[import-slots]\nmon-sun = 00-07 0.20, 07-24 0.30\n"), byslots).isEmpty());
    Tariff dynamic;
    const QStringList problems = readtariff(writefile(directory, QStringLiteral("dynamic.ini"), "[import]\ndynamic = prices.csv\n"), dynamic);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // One price per quarter, so none of the doubled quarters has been merged and the last row has
    // taken its length from the one before.
    QCOMPARE(dynamic.import.dynamic->size(), std::size_t(quarters));
    const PeriodCosts byslot = periodcosts(byslots, energy, date, date, {}, brussels);
    QVERIFY2(near(*byslot.importcost, slotcost), qPrintable(describe(byslot.importcost)));
    const PeriodCosts bydynamic = periodcosts(dynamic, energy, date, date, {}, brussels);
    QVERIFY2(near(*bydynamic.importcost, dynamiccost), qPrintable(describe(bydynamic.importcost)));
    // With nothing but import in the tariff the total equals the import cost: sections left out do
    // not keep the total empty.
    QVERIFY(near(*bydynamic.totalcost, dynamiccost));
}

void TestCosts::leavesCostsEmptyWithoutPrices()
{
    // Prices for the night of 29 March only: a day around it has 92 - 6 quarters without.
    QTemporaryDir directory;
    writefile(directory, QStringLiteral("prices.csv"), readdata(QStringLiteral("prices-2026-03-29.csv")));
    Tariff tariff;
    QVERIFY(readtariff(writefile(directory, QStringLiteral("t.ini"),
                                 "[import]\ndynamic = prices.csv\n[export]\nprice = 0.05\n[fixed]\nday = 1\n"),
                       tariff)
                .isEmpty());
    std::vector<QuarterEnergy> energy;
    const QDate date(2026, 3, 29);
    for (std::int64_t at = local("2026-03-29 00:00"); at < local("2026-03-30 00:00"); at += 900) {
        QuarterEnergy quarter;
        quarter.start = at;
        // Even with nothing drawn a quarter without a price counts as missing. The cost stays
        // empty instead of becoming zero.
        quarter.importtotal = 0.0;
        quarter.exporttotal = 0.1;
        energy.push_back(quarter);
    }
    const PeriodCosts costs = periodcosts(tariff, energy, date, date, {}, brussels);
    QVERIFY(!costs.importcost);
    // The file has prices from 23:00 to 01:30 UTC, which is 10 quarters. The day of the spring
    // change has 92, so 82 are left without.
    QCOMPARE(costs.importmissing, 92 - 10);
    QCOMPARE(costs.notes, QStringList{QStringLiteral("no import price for 82 quarter hours")});
    // A missing import price does not hold up the other amounts: 92 * 0.1 = 9.2 kWh fed back still
    // earn 0.46 EUR.
    QVERIFY(near(*costs.exportrevenue, 9.2 * 0.05));
    QVERIFY(near(*costs.fixedcost, 1));
    // The total is withheld as soon as one priced part is unknown. A sum of the remaining parts
    // would look like a complete amount and be wrong.
    QVERIFY(!costs.totalcost);
}

void TestCosts::tracksTheQuarterLive()
{
    QTemporaryDir directory;
    Tariff tariff;
    QVERIFY(readtariff(writefile(directory, QStringLiteral("t.ini"), "[import]\nt1 = 0.20\nt2 = 0.30\n"), tariff).isEmpty());
    // The tracker gets the address of the tariff, so the tariff is declared first and outlives it.
    LiveTracker tracker(&tariff, brussels);
    // t1 and t2 are meter readings in kWh that only go up, power is in kW. Demand is the energy
    // since the quarter began times 4. Projected adds what the present power draws in the time
    // left: at 12:05 that is (0.2 + 3 * 10 / 60) * 4 = 2.8 kW. Headroom is the extra power that
    // would just reach the limit: (4 / 4 - 0.2) * 6 - 3 = 1.8 kW.
    struct Step {
        const char *time;
        double t1, t2, power;
        int tariff;
        std::optional<double> meterpeak;
        double demand, projected, monthpeak, headroom;
        bool warning;
        double price, cost;
    };
    // The meter's peak is 4 kW until it stops sending it; the limit follows.
    const Step steps[] = {
        {"2026-01-15 12:00:00", 100.0, 50.0, 3.0, 1, 4.0, 0.0, 3.0, 4.0, 1.0, false, 0.20, 0.0},
        {"2026-01-15 12:05:00", 100.2, 50.0, 3.0, 1, 4.0, 0.8, 2.8, 4.0, 1.8, false, 0.20, 0.04},
        {"2026-01-15 12:10:00", 100.45, 50.0, 6.0, 1, 4.0, 1.8, 3.8, 4.0, 0.6, false, 0.20, 0.09},
        {"2026-01-15 12:12:00", 100.65, 50.0, 9.0, 1, 4.0, 2.6, 4.4, 4.0, -2.0, true, 0.20, 0.13},
        // right on the next quarter: it closes the last at 3.2 kW, the store's peak now
        {"2026-01-15 12:15:00", 100.8, 50.0, 1.0, 2, std::nullopt, 0.0, 1.0, 3.2, 2.2, false, 0.30, 0.16},
        {"2026-01-15 12:20:00", 100.8, 50.1, 1.2, 2, std::nullopt, 0.4, 1.2, 3.2, 3.0, false, 0.30, 0.19},
        // a new day: today's cost starts at zero, the month's peak stays
        {"2026-01-16 00:00:00", 101.0, 51.0, 0.5, 2, std::nullopt, 0.0, 0.5, 3.2, 2.7, false, 0.30, 0.0},
        // a new month forgets January's peak: the limit is the floor
        {"2026-02-01 00:05:00", 110.0, 60.0, 2.0, 2, std::nullopt, 0.0, 0.0, 0.0, 0.0, false, 0.30, 0.0},
    };
    // The steps are one stream through one tracker, so their order matters: each is worked out
    // from the readings and peaks kept from those before it. At 12:15 the quarter closes with 0.8
    // kWh, or 3.2 kW, and that becomes the month's peak.
    for (const Step &step : steps) {
        QDateTime time = QDateTime::fromString(QString::fromLatin1(step.time), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        time.setTimeZone(brussels);
        LiveReading reading;
        reading.time = time.toSecsSinceEpoch();
        // The third and fourth registers are empty, not zero, as on a meter that has only two.
        reading.import = {step.t1, step.t2, std::nullopt, std::nullopt};
        reading.power = step.power;
        reading.tariff = step.tariff;
        reading.meterpeak = step.meterpeak;
        const LiveFields fields = tracker.take(reading);
        const QString at = QString::fromLatin1(step.time);
        QVERIFY2(near(*fields.quarterdemand, step.demand), qPrintable(at + QLatin1Char(' ') + describe(fields.quarterdemand)));
        // February has no peak yet, so monthpeak is empty and must not be dereferenced. The step
        // is checked here on its own and continue keeps it away from the comparisons below.
        if (QByteArray(step.time).startsWith("2026-02")) {
            // 5 minutes in, nothing drawn yet: 4 * 2 kW * 10 / 60 h
            QVERIFY2(near(*fields.projected, 4 * 2.0 / 6), qPrintable(at + QLatin1Char(' ') + describe(fields.projected)));
            QVERIFY(!fields.monthpeak);
            // The floor of 2.5 kW allows 0.625 kWh in a quarter. Spread over the 10 minutes left
            // that is 3.75 kW, less the 2 kW drawn now leaves 1.75 kW.
            QVERIFY2(near(*fields.headroom, 2.5 / 4 * 6 - 2.0), qPrintable(at + QLatin1Char(' ') + describe(fields.headroom)));
            continue;
        }
        QVERIFY2(near(*fields.projected, step.projected), qPrintable(at + QLatin1Char(' ') + describe(fields.projected)));
        QVERIFY2(near(*fields.monthpeak, step.monthpeak), qPrintable(at + QLatin1Char(' ') + describe(fields.monthpeak)));
        QVERIFY2(near(*fields.headroom, step.headroom), qPrintable(at + QLatin1Char(' ') + describe(fields.headroom)));
        QCOMPARE(fields.warning, step.warning);
        QVERIFY2(near(*fields.pricenow, step.price), qPrintable(at + QLatin1Char(' ') + describe(fields.pricenow)));
        // Energy is charged to the tariff it was drawn on: 0.8 kWh at 0.20 is 0.16 EUR at 12:15,
        // and 0.1 kWh at 0.30 makes it 0.19 at 12:20. The change of price at 12:15 does not
        // reprice what came before.
        QVERIFY2(near(*fields.costtoday, step.cost), qPrintable(at + QLatin1Char(' ') + describe(fields.costtoday)));
    }

    // A threshold of one's own replaces the peak.
    LiveTracker own(nullptr, brussels, 1.0);
    LiveReading reading;
    reading.time = local("2026-01-15 12:00");
    reading.importtotal = 10.0;
    reading.power = 3.0;
    const LiveFields fields = own.take(reading);
    QVERIFY(fields.warning);
    // The reading falls on the start of a quarter with nothing used yet, so the full 1.0 kW is
    // available and a draw of 3.0 kW is 2 kW too much.
    QVERIFY(near(*fields.headroom, 1.0 - 3.0));
    // Without a tariff the demand, headroom and warning still work; just the two fields about
    // money stay empty.
    QVERIFY(!fields.pricenow && !fields.costtoday);

    // Without the power now the demand so far is known, where it heads not.
    reading.time += 60;
    reading.importtotal = 10.05;
    // The same reading object is used again, so the power has to be cleared explicitly or the 3.0
    // kW of the minute before would still count.
    reading.power.reset();
    const LiveFields powerless = own.take(reading);
    // 0.05 kWh since the quarter began, times 4, is 0.2 kW. It needs only the meter reading.
    QVERIFY(near(*powerless.quarterdemand, 0.2));
    // The warning must drop as well: it was on a minute earlier, but without power there is no
    // projection to base it on.
    QVERIFY(!powerless.projected && !powerless.headroom && !powerless.warning);
}

// Runs with a QCoreApplication, so the tests need no display. The moc file is included after it
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCosts)
#include "test_costs.moc"
