// The live telegrams p1bridge makes from a sample and a simulated meter.

#include "bridgetelegrams.h"
#include "testsupport.h"
#include "tools/p1bridge/livetelegram.h"
#include "tools/p1bridge/metersimulation.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QtTest>

#include <cmath>

#include <cctype>
#include <cmath>

// Feeds sample telegrams and a simulated meter, started and moved on at times the test picks, into
// livetelegram, and reads the result back through the helpers groupof and readingof. Nothing waits
// on the wall clock, so hours of metering pass in one loop. Most cases take a series from
// livesteps, whose first telegram is at the start time itself; the load test moves its MeterState
// on by hand, since it has to set a load between steps. Expected values are worked out here from
// other lines of the same telegrams, from the load, or from fixed texts.
class TestLiveTelegram : public QObject {
    Q_OBJECT

private slots:
    // Declared first because QtTest runs slots in the order of declaration: an error in the
    // checksum helper shows here before a later test blames the telegrams for it.
    void crcOfTheTestItself();
    // QtTest pairs a slot with the one of the same name ending in _data and runs the test once for
    // each row. Renaming one without the other leaves the QFETCH calls without their columns.
    void liveTelegramKeepsFormat_data();
    void liveTelegramKeepsFormat();
    void liveTelegramTimestamps_data();
    void liveTelegramTimestamps();
    void liveTelegramCountsUp_data();
    void liveTelegramCountsUp();
    void liveTelegramReadingsConsistent_data();
    void liveTelegramReadingsConsistent();
    void liveTelegramGas_data();
    void liveTelegramGas();
    void liveTelegramEdgeValues_data();
    void liveTelegramEdgeValues();
    void liveTelegramFollowsTheLoad_data();
    void liveTelegramFollowsTheLoad();
};

void TestLiveTelegram::crcOfTheTestItself()
{
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits, so the helper is
    // measured against something other than the code under test.
    QCOMPARE(crc16arc("123456789"), quint16(0xBB3D));
    // A stored sample then shows that the helper also covers the right span of bytes in a whole
    // telegram.
    QVERIFY(checksumright(readfile(samplepath(QStringLiteral("sample_gaschannel2.txt")))));
}

void TestLiveTelegram::liveTelegramKeepsFormat_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::newRow("three phases") << threephase;
    QTest::newRow("single phase") << singlephase;
    QTest::newRow("old meter") << oldmeter;
    QTest::newRow("belgian meter") << belgianmeter;
    // Sample files that match the patterns become rows named after the file, so a new sample is
    // covered without a change here.
    for (const QString &name : samplenames({"telegram_*.txt", "sample_*.txt"}))
        QTest::newRow(qPrintable(name)) << readfile(samplepath(name));
}

// Only digits change, and S and W, and nothing moves.
void TestLiveTelegram::liveTelegramKeepsFormat()
{
    QFETCH(QByteArray, sample);
    const QDateTime start = weekdaynoon();
    // Index of the '!' that opens the closing line. Without one, indexOf gives -1 and bang becomes
    // 1, which the test bang >= 2 below rejects, so no byte then counts as checksum.
    const int bang = sample.indexOf("\r\n!") + 2;
    // One telegram of the day before, then three that are seven hours apart: noon, 19:00 and 02:00
    // the next day. The date, the hour and the tariff all get to change, and none of them may move
    // a byte.
    for (const QByteArray &live : livesteps(sample, start.addDays(-1), 1, 0)
             + livesteps(sample, start, 3, 3600 * 7)) {
        // Equal length comes first: the loop below indexes live with the positions of sample.
        QCOMPARE(live.size(), sample.size());
        for (int at = 0; at < sample.size(); ++at) {
            const char was = sample[at];
            const char is = live[at];
            if (was == is)
                continue;
            // The casts to uchar matter: isdigit and isxdigit are undefined for a negative char,
            // which a byte above 127 can be.
            const bool digits = std::isdigit(uchar(was)) && std::isdigit(uchar(is));
            const bool letter = (was == 'S' || was == 'W') && (is == 'S' || is == 'W');
            // The four bytes after the '!' may turn from digit to letter and back, as hexadecimal
            // digits do; elsewhere a digit has to stay a digit.
            const bool checksum = bang >= 2 && at > bang && at <= bang + 4;
            if (!digits && !letter && !(checksum && std::isxdigit(uchar(is))))
                QFAIL(qPrintable(QStringLiteral("byte %1 changed from '%2' to '%3' in:\n%4")
                                     .arg(at).arg(was).arg(is).arg(QString::fromLatin1(live))));
        }
        // A sample that closes with four hexadecimal digits must get a checksum that fits its new
        // content. Any other closing line, such as a bare '!', has to come back as it was, with no
        // checksum added.
        const QByteArray closing = bangline(sample);
        if (QRegularExpression(QStringLiteral("^![0-9A-Fa-f]{4}$")).match(QString::fromLatin1(closing)).hasMatch())
            QVERIFY2(checksumright(live), live.constData());
        else
            QCOMPARE(bangline(live), closing);
    }
}

void TestLiveTelegram::liveTelegramTimestamps_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("gas");  // the gas meter's last hourly report
    QTest::newRow("summer") << QDate(2024, 7, 1) << QTime(13, 5, 9) << QByteArray("240701130509S")
                            << QByteArray("240701130000S");
    QTest::newRow("winter") << QDate(2024, 1, 15) << QTime(23, 59, 58) << QByteArray("240115235958W")
                            << QByteArray("240115230000W");
    // Half past one on the night the clocks go back, before the change itself, so the letter must
    // still be S.
    QTest::newRow("last summer hour") << QDate(2024, 10, 27) << QTime(1, 30) << QByteArray("241027013000S")
                                      << QByteArray("241027010000S");
    // A report counts from its whole hour on: at 14:00:00 the gas time is 14:00 already, not
    // 13:00.
    QTest::newRow("on the hour") << QDate(2024, 3, 6) << QTime(14, 0) << QByteArray("240306140000W")
                                 << QByteArray("240306140000W");
}

void TestLiveTelegram::liveTelegramTimestamps()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, gas);
    const QTimeZone amsterdam("Europe/Amsterdam");
    QVERIFY2(amsterdam.isValid(), "the time zone Europe/Amsterdam is not known here (tzdata)");
    const QDateTime now(date, time, amsterdam);
    const QByteArray live = livetelegram(threephase, startmeter(now));
    // groupof without a group number gives the first one, which on the gas line is the time; the
    // reading follows in the second.
    QCOMPARE(groupof(live, "0-0:1.0.0"), expected);
    QCOMPARE(groupof(live, "0-1:24.2.1"), gas);
    // A timestamp without the letter stays without it.
    QCOMPARE(groupof(livetelegram(oldmeter, startmeter(now)), "0-1:24.3.0"), gas.left(12));
}

void TestLiveTelegram::liveTelegramCountsUp_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("tariff");
    QTest::addColumn<bool>("feedsin");  // the panels give power (by daylight)
    // 6 March 2024 is a Wednesday and 9 March a Saturday. The runs last ten minutes, so 23:30 ends
    // at 23:40 and no row crosses midnight.
    const QDateTime weekdaynight(QDate(2024, 3, 6), QTime(23, 30), Qt::UTC);
    const QDateTime earlymorning(QDate(2024, 3, 6), QTime(6, 0), Qt::UTC);
    const QDateTime saturdaynoon(QDate(2024, 3, 9), QTime(12, 0), Qt::UTC);
    // On a Dutch meter tariff 1 is the low rate of nights and weekends.
    QTest::newRow("weekday noon") << threephase << weekdaynoon() << 2 << true;
    QTest::newRow("weekday night") << threephase << weekdaynight << 1 << false;
    QTest::newRow("early morning") << threephase << earlymorning << 1 << false;
    QTest::newRow("saturday noon") << threephase << saturdaynoon << 1 << true;
    // On a Belgian meter tariff 1 is the day rate.
    QTest::newRow("belgian weekday noon") << belgianmeter << weekdaynoon() << 1 << true;
    QTest::newRow("belgian weekday night") << belgianmeter << weekdaynight << 2 << false;
    QTest::newRow("belgian saturday noon") << belgianmeter << saturdaynoon << 2 << true;
}

// Over ten minutes the register of the tariff in force counts what the
// powers shown add up to; the other tariff's registers stand still;
// 0-0:96.14.0 shows the tariff. Nothing is fed in without daylight.
void TestLiveTelegram::liveTelegramCountsUp()
{
    QFETCH(QByteArray, sample);
    QFETCH(QDateTime, start);
    QFETCH(int, tariff);
    QFETCH(bool, feedsin);
    // 601 telegrams a second apart enclose 600 steps, which makes the ten minutes.
    const QList<QByteArray> telegrams = livesteps(sample, start, 601, 1.0);
    // Here "in" means the registers of the tariff in force and "out" those of the other tariff,
    // not import and export. The index is the direction: 0 for power drawn, 1 for power fed in.
    const QByteArray in[2] = {tariff == 1 ? "1-0:1.8.1" : "1-0:1.8.2", tariff == 1 ? "1-0:2.8.1" : "1-0:2.8.2"};
    const QByteArray out[2] = {tariff == 1 ? "1-0:1.8.2" : "1-0:1.8.1", tariff == 1 ? "1-0:2.8.2" : "1-0:2.8.1"};
    const QByteArray totals[2] = {"1-0:1.7.0", "1-0:2.7.0"};
    for (int direction = 0; direction < 2; ++direction) {
        double energy = 0;
        for (int step = 1; step < telegrams.size(); ++step) {
            // Each step counts the power shown at its end for one second; kW times 1/3600 hour
            // gives kWh. The telegram at step 0 only supplies the starting registers.
            energy += readingof(telegrams[step], totals[direction]) / 3600.0;
            QVERIFY(readingof(telegrams[step], in[direction]) >= readingof(telegrams[step - 1], in[direction]));
            QCOMPARE(readingof(telegrams[step], out[direction]), readingof(telegrams[0], out[direction]));
        }
        const double counted = readingof(telegrams.back(), in[direction]) - readingof(telegrams[0], in[direction]);
        if (direction == 1 && !feedsin) {
            // QCOMPARE's tolerance for doubles is relative, so against 0.0 only an exact zero
            // passes: a single telegram with power fed in at night fails the row.
            QCOMPARE(energy, 0.0);
            QCOMPARE(counted, 0.0);
            continue;
        }
        // 0.01 kWh in ten minutes is 60 W on average. Below that the tolerance of the next check
        // would hide a register that hardly counts.
        QVERIFY2(energy > 0.01, qPrintable(QString::number(energy)));
        // The fixed 0.002 kWh covers the register's steps of a watt hour at both ends, the 2 % the
        // powers being rounded and sampled once a second. For 0.1 kWh that allows 0.004 kWh.
        QVERIFY2(std::abs(counted - energy) <= 0.002 + 0.02 * energy,
                 qPrintable(QStringLiteral("counted %1 kWh, powers add up to %2 kWh").arg(counted).arg(energy)));
    }
    QCOMPARE(readingof(telegrams.back(), "0-0:96.14.0"), double(tariff));
}

void TestLiveTelegram::liveTelegramReadingsConsistent_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("phases");
    QTest::addColumn<double>("resolution");  // of the current, in A
    QTest::newRow("three phases") << threephase << 3 << 0.01;
    // This row's current is in whole amperes and its voltage is not read from the telegram, hence
    // the much wider tolerance below.
    QTest::newRow("single phase") << singlephase << 1 << 1.0;
}

// Power is voltage times current, totals are the sums of the phases shown,
// a phase either draws or feeds in, voltages stay near 230 V, and the
// readings vary.
void TestLiveTelegram::liveTelegramReadingsConsistent()
{
    QFETCH(QByteArray, sample);
    QFETCH(int, phases);
    QFETCH(double, resolution);
    const QByteArray drawn[3] = {"1-0:21.7.0", "1-0:41.7.0", "1-0:61.7.0"};
    const QByteArray fed[3] = {"1-0:22.7.0", "1-0:42.7.0", "1-0:62.7.0"};
    const QByteArray volts[3] = {"1-0:32.7.0", "1-0:52.7.0", "1-0:72.7.0"};
    const QByteArray amps[3] = {"1-0:31.7.0", "1-0:51.7.0", "1-0:71.7.0"};
    QSet<QByteArray> powers;
    // Steps of 0.9 s also put the meter at times between whole seconds; 300 telegrams span about
    // four and a half minutes.
    for (const QByteArray &live : livesteps(sample, weekdaynoon(), 300, 0.9)) {
        double drawntotal = 0;
        double fedtotal = 0;
        for (int phase = 0; phase < phases; ++phase) {
            const double in = readingof(live, drawn[phase]);
            const double out = readingof(live, fed[phase]);
            const double current = readingof(live, amps[phase]);
            const double voltage = phases == 3 ? readingof(live, volts[phase]) : 230.0;
            QVERIFY(voltage >= 207 && voltage <= 253);
            // Import and export of one phase may not both be above zero, and the next line also
            // rules out both being zero.
            QVERIFY2(in == 0 || out == 0, live.constData());
            QVERIFY(in + out > 0);
            // Rounding of power, current and voltage; without voltage
            // lines the meter's voltage is only known to be near 230 V
            // (up to 253 V for the current's rounding).
            const double highest = phases == 3 ? voltage : 253.0;
            // In watts: half a watt for the power, half a step of the current times the voltage,
            // and the voltage's own error times the current. At 230 V and 2 A the three-phase
            // meter gets 0.5 + 1.15 + 0.1 = 1.75 W, the single-phase one 0.5 + 126.5 + 10 = 137 W.
            const double tolerance = 0.5 + highest * resolution / 2 + (phases == 3 ? 0.05 : 5.0) * current;
            QVERIFY2(std::abs((in + out) * 1000 - voltage * current) <= tolerance, live.constData());
            drawntotal += in;
            fedtotal += out;
            powers.insert(groupof(live, drawn[phase]));
        }
        // Compared as whole watts, since sums of decimal fractions in doubles may differ in their
        // last bits.
        QCOMPARE(qRound(readingof(live, "1-0:1.7.0") * 1000), qRound(drawntotal * 1000));
        QCOMPARE(qRound(readingof(live, "1-0:2.7.0") * 1000), qRound(fedtotal * 1000));
    }
    // The set holds distinct texts of the power drawn, of all phases together. It keeps a
    // simulation that repeats a few constant values from passing, however consistent they are.
    QVERIFY2(powers.size() > 50, qPrintable(QString::number(powers.size())));
}

void TestLiveTelegram::liveTelegramGas_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("group");
    QTest::newRow("0-1:24.2.1") << threephase << QByteArray("0-1:24.2.1") << 1;
    // The old meter puts the gas reading on a line of its own after the one with the code, so the
    // row looks for an empty code and that line's first group.
    QTest::newRow("next line") << oldmeter << QByteArray("") << 0;
}

// The gas reading changes once an hour, on the whole hour, as a gas meter
// reports, and over an hour counts up by what a household burns.
void TestLiveTelegram::liveTelegramGas()
{
    QFETCH(QByteArray, sample);
    QFETCH(QByteArray, code);
    QFETCH(int, group);
    // The start at 12:20 keeps the first telegram away from a whole hour. At 10 s a step, 13:00 is
    // step 240 and 14:00 is step 600.
    const QDateTime start = weekdaynoon().addSecs(20 * 60);
    const QList<QByteArray> telegrams = livesteps(sample, start, 721, 10.0);  // 12:20 to 14:20
    QList<double> reports;  // the readings of the telegrams where it changed
    double previous = readingof(telegrams[0], code, group);
    for (int step = 1; step < telegrams.size(); ++step) {
        const double gas = readingof(telegrams[step], code, group);
        QVERIFY(gas >= previous);
        // An exact comparison of doubles works here, because equal texts are read as equal
        // numbers.
        if (gas != previous) {
            QCOMPARE(start.addSecs(step * 10).time().minute(), 0);
            reports.append(gas);
        }
        previous = gas;
    }
    // QCOMPARE leaves the function on a mismatch, so the indexing below needs no check of its own.
    QCOMPARE(reports.size(), 2);  // 13:00 and 14:00
    // Only the difference between the two reports spans a whole hour of use that the test saw.
    const double hour = reports[1] - reports[0];
    QVERIFY2(hour >= 0.1 && hour <= 1.5, qPrintable(QString::number(hour)));
}

void TestLiveTelegram::liveTelegramEdgeValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");  // a regular expression
    // At weekday noon this register is the one that counts. It may still show its highest value or
    // have started again from zero, but must not grow a seventh digit before the point.
    QTest::newRow("register wraps round") << QByteArray("1-0:1.8.2(999999.999*kWh)")
                                          << QByteArray("^1-0:1\\.8\\.2\\((999999\\.999|00000[0-9]\\.[0-9]{3})\\*kWh\\)$");
    // A voltage near 230 does not fit in one digit, so the sample's own text has to stay rather
    // than a cut-off number.
    QTest::newRow("too large to show") << QByteArray("1-0:32.7.0(9*V)") << QByteArray("^1-0:32\\.7\\.0\\(9\\*V\\)$");
    QTest::newRow("no decimals") << QByteArray("1-0:21.7.0(0*kW)") << QByteArray("^1-0:21\\.7\\.0\\([01]\\*kW\\)$");
    QTest::newRow("not a number") << QByteArray("1-0:1.7.0(abc*kW)") << QByteArray("^1-0:1\\.7\\.0\\(abc\\*kW\\)$");
    QTest::newRow("empty value") << QByteArray("1-0:1.8.1()") << QByteArray("^1-0:1\\.8\\.1\\(\\)$");
    QTest::newRow("no group") << QByteArray("1-0:1.8.1(12") << QByteArray("^1-0:1\\.8\\.1\\(12$");
    // The time would be valid, but the channel holds no reading with a unit: neither group may be
    // brought to life.
    QTest::newRow("empty gas channel") << QByteArray("0-1:24.2.1(700101010000W)(00000000)")
                                       << QByteArray("^0-1:24\\.2\\.1\\(700101010000W\\)\\(00000000\\)$");
    // The time becomes that of the simulated day, 6 March 2024, and the reading counts on from the
    // sample's 246.138, which two hours may carry to 247 at most.
    QTest::newRow("gas on channel 2") << QByteArray("0-2:24.2.1(200426223001S)(00246.138*m3)")
                                      << QByteArray("^0-2:24\\.2\\.1\\(240306[0-9]{6}W\\)\\(0024[67]\\.[0-9]{3}\\*m3\\)$");
    QTest::newRow("short timestamp") << QByteArray("0-0:1.0.0(2004262233W)") << QByteArray("^0-0:1\\.0\\.0\\(2004262233W\\)$");
    QTest::newRow("unknown code") << QByteArray("0-0:96.7.21(00004)") << QByteArray("^0-0:96\\.7\\.21\\(00004\\)$");
}

void TestLiveTelegram::liveTelegramEdgeValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    // The line under test has index 2, after the identification and the empty line. Were it
    // dropped, value(2) would give another line or an empty array, and the pattern would fail
    // instead of the index.
    const QByteArray sample = "/TST5\\2EDGE\r\n\r\n" + line + "\r\n!\r\n";
    for (const QByteArray &live : livesteps(sample, weekdaynoon(), 3, 3600)) {
        const QByteArray shown = telegramlinelist(live).value(2);
        QVERIFY2(QRegularExpression(QString::fromLatin1(expected)).match(QString::fromLatin1(shown)).hasMatch(),
                 shown.constData());
    }
}

void TestLiveTelegram::liveTelegramFollowsTheLoad_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QByteArray>("importcode");  // the import register of the normal rate
    QTest::addColumn<bool>("demand");          // the sample has 1-0:1.4.0 and 1-0:1.6.0
    QByteArray belgian = belgianmeter;
    // The two demand lines are put into a copy, so the other tests keep the sample without them.
    // The second line has the time as its first group and the power as its second.
    belgian.replace("0-0:96.14.0(0001)\r\n", "0-0:96.14.0(0001)\r\n1-0:1.4.0(00.000*kW)\r\n"
                                              "1-0:1.6.0(240101000000W)(00.000*kW)\r\n");
    QTest::newRow("belgian meter with its demand") << belgian << QByteArray("1-0:1.8.1") << true;
    QTest::newRow("dutch three-phase meter") << threephase << QByteArray("1-0:1.8.2") << false;
}

// A load set from noon, 1 kW and 4 kW from 12:18 on, a telegram a minute:
// the import register counts it, 1-0:1.7.0 and L1 show it, nothing is fed
// in, and a Belgian meter's running quarter's average (1-0:1.4.0) and the
// month's highest closed quarter with its start (1-0:1.6.0) follow.
void TestLiveTelegram::liveTelegramFollowsTheLoad()
{
    QFETCH(QByteArray, sample);
    QFETCH(QByteArray, importcode);
    QFETCH(bool, demand);
    const QDateTime noon = weekdaynoon();
    MeterState meter = startmeter(noon);
    // The register's value at noon, before a load is set. It is cut off to a watt hour like the
    // later readings, so a difference of two can be off by almost 0.001 kWh either way.
    const double first = readingof(livetelegram(sample, meter), importcode);
    double energy = 0;          // kWh since noon
    double quarterenergy = 0;   // since the running quarter began
    double peak = 0;            // kW, of the quarters closed
    QByteArray peakstart;       // the time text of that quarter's start
    QByteArray quarterstart = groupof(livetelegram(sample, meter), "0-0:1.0.0");
    for (int minute = 1; minute <= 32; ++minute) {
        const double load = minute < 18 ? 1.0 : 4.0;
        // Set before the meter moves on, so the load holds for the minute that ends at this
        // telegram: the one of 12:18 is the first to show 4 kW, and its energy counts from 12:17.
        meter.load = load;
        meter = advancemeter(meter, noon.addSecs(60 * minute));
        const QByteArray live = livetelegram(sample, meter);
        energy += load / 60;
        quarterenergy += load / 60;
        const QString at = QStringLiteral("12:%1 ").arg(minute, 2, 10, QLatin1Char('0')) + QString::fromLatin1(live);
        QCOMPARE(readingof(live, "1-0:1.7.0"), load);
        QCOMPARE(readingof(live, "1-0:21.7.0"), load);
        QCOMPARE(readingof(live, "1-0:41.7.0"), 0.0);
        QCOMPARE(readingof(live, "1-0:2.7.0"), 0.0);
        // The register shows whole watt hours, cut off.
        QVERIFY2(std::fabs(readingof(live, importcode) - first - energy) < 0.0011, qPrintable(at));
        // The quarter closes after its last minute was added and before the demand lines are
        // checked, so the telegrams of 12:15 and 12:30 must show the new peak already.
        if (minute % 15 == 0) {
            // Energy of a quarter hour times 4 is its average power: 0.25 kWh gives 1 kW, 0.9 kWh
            // gives 3.6 kW. A quarter that only equals the peak leaves the earlier start in place.
            if (quarterenergy * 4 > peak) {
                peak = quarterenergy * 4;
                peakstart = quarterstart;
            }
            quarterenergy = 0;
            quarterstart = groupof(live, "0-0:1.0.0");
        }
        // Placed after the bookkeeping, since the check of the peak after the loop runs for both
        // meters.
        if (!demand)
            continue;
        const int elapsed = minute % 15;
        // On the quarter itself no time has passed to average over, and the load is expected
        // instead. At 12:20 two minutes at 1 kW and three at 4 kW make 14/60 kWh, times 60/5 is
        // 2.8 kW.
        const double average = elapsed == 0 ? load : quarterenergy * 60 / elapsed;
        QVERIFY2(std::fabs(readingof(live, "1-0:1.4.0") - average) < 0.0006, qPrintable(at));
        QVERIFY2(std::fabs(readingof(live, "1-0:1.6.0", 1) - peak) < 0.0006, qPrintable(at));
        // Until the first quarter closes the line shows 0 kW with the start of the running
        // quarter, 12:00; from 12:30 on it has to name 12:15, the start of the higher quarter and
        // not its end.
        QCOMPARE(groupof(live, "1-0:1.6.0"), peak > 0 ? peakstart : quarterstart);
    }
    // 12:00-12:15 at 1 kW; 12:15-12:30 two minutes at 1 kW (to 12:17) and thirteen at 4 kW.
    QVERIFY(std::fabs(peak - 4 * (2.0 + 52.0) / 60) < 1e-9);
}

// Builds a main with a QCoreApplication, so the test runs without a display. The moc file has to
// be included because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLiveTelegram)
#include "test_livetelegram.moc"
