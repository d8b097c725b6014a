/*
 * Checks how a decoded telegram is turned into plain text: the fixed row of main fields, one field
 * looked up by code, key or special name, the text of one reading, and the choice of the gas
 * channel. The row and field tests decode sample files, while the value and channel tests build a
 * telegram from a few lines, so that a table row shows its whole input. Qt Test runs a test
 * function once for each row of the _data function of the same name. QFETCH finds a column by its
 * name, so names and types must agree in both.
 */
#include "telegram/telegramfields.h"
#include "decodedlines.h"
#include "testsupport.h"

#include <QtTest>

namespace {

FullTelegram decodedsample(const QString &name)
{
    // KESTRUM_TEST_DATA must be defined by the build as a string literal, because it is joined to
    // "/" at compile time, before the file name is added.
    return decodetelegram(view(readfile(KESTRUM_TEST_DATA "/" + name)));
}

// Gives one text for each main field, in the order of mainfields(). A field the telegram lacks
// adds an empty text and is not skipped, so a position in the row means the same field for all
// samples.
QStringList mainrow(const FullTelegram &telegram)
{
    QStringList row;
    for (const QString &field : mainfields())
        row << fieldtext(telegram, field);
    return row;
}

}  // namespace

class TestTelegramFields : public QObject {
    Q_OBJECT

private slots:
    void mainfieldsarefixed();
    void mainrows_data();
    void mainrows();
    void fields_data();
    void fields();
    void valuetexts_data();
    void valuetexts();
    void gaschannel_data();
    void gaschannel();
};

void TestTelegramFields::mainfieldsarefixed()
{
    // The order counts as much as the content: the rows expected in mainrows_data() are matched by
    // position, so a field moved or added here shifts their columns too.
    QCOMPARE(mainfields(), QStringList({"1-0:1.8.1", "1-0:1.8.2", "1-0:2.8.1", "1-0:2.8.2", "0-0:96.14.0", "1-0:1.7.0",
                                        "1-0:2.7.0", "gas"}));
    for (const QString &field : mainfields())
        QVERIFY(isfield(field));
}

void TestTelegramFields::mainrows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("row");
    QTest::newRow("dsmr 2.2") << "sample_dsmr22_gasnextline.txt"
                              << QStringList{"412.118", "377.902", "0", "0", "2", "0.43", "0", "731.266"};
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt"
                                      << QStringList{"1873.041", "1655.73", "402.118", "913.604", "2", "0", "1.245",
                                                     "588.913"};
    QTest::newRow("belgian: the gas, not the water") << "sample_belgian_peaks.txt"
                                                     << QStringList{"3312.64", "4107.381", "811.007", "290.452", "1",
                                                                    "1.377", "0", "2204.517"};
    // A register sent as zero gives "0", while a value that was not sent gives an empty text. The
    // last column must therefore be "" here and not "0".
    QTest::newRow("no gas") << "sample_zerotimes.txt"
                            << QStringList{"10.5", "20.25", "0", "0", "1", "0.05", "0", ""};
    // The five empty texts hold their places, so 0.402 still falls on the sixth field, 1-0:1.7.0.
    QTest::newRow("luxembourg: no tariff registers")
        << "sample_smarty.txt" << QStringList{"", "", "", "", "", "0.402", "0", "1017.361"};
}

void TestTelegramFields::mainrows()
{
    QFETCH(QString, name);
    QFETCH(QStringList, row);
    QCOMPARE(mainrow(decodedsample(name)), row);
}

void TestTelegramFields::fields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("text");  // in sample_belgian_peaks.txt

    QTest::newRow("code") << "1-0:32.7.0" << true << "231.7";
    // A fifth group, here .255, does not hinder the lookup: the same reading is found as for the
    // short code above.
    QTest::newRow("code with F group") << "1-0:32.7.0.255" << true << "231.7";
    QTest::newRow("key") << "voltage_l1" << true << "231.7";
    QTest::newRow("alias key: first reading") << "equipment_id" << true << "KSTBE0000000713";
    // isfield() sees only the name and no telegram, so a well-formed code counts as known even if
    // this telegram does not send it. The text is then empty.
    QTest::newRow("code not sent") << "1-0:52.7.0" << true << "";
    QTest::newRow("key not sent") << "voltage_l2" << true << "";
    QTest::newRow("unknown code") << "1-0:13.9.0" << true << "";
    QTest::newRow("gas") << "gas" << true << "2204.517";
    QTest::newRow("gas time") << "gas_time" << true << "2023-12-03T19:40:00+01:00";
    QTest::newRow("time") << "time" << true << "2023-12-03T19:45:10+01:00";
    QTest::newRow("meter") << "meter" << true << "FLU5\\253770234_A";
    QTest::newRow("crc") << "crc" << true << "ok";
    // Entries are joined by "; " and their parts by blanks: period, time of the peak, value. The
    // third time cannot be read as a date, so its raw text 632525252525W stands in its place. The
    // offset follows the letter sent or the season, +02:00 for October and +01:00 for November.
    QTest::newRow("history") << "0-0:98.1.0" << true
                             << "2023-09-01T00:00:00+02:00 2023-08-18T19:15:00+02:00 3.904; "
                                "2023-10-01T00:00:00+02:00 2023-10-23T18:15:00+02:00 5.112; "
                                "2023-11-01T00:00:00+01:00 632525252525W 0";
    QTest::newRow("no such name") << "voltage" << false << "";
    QTest::newRow("empty") << "" << false << "";
    // Names are not trimmed: one blank at the end makes a valid code unknown.
    QTest::newRow("code with blank") << "1-0:32.7.0 " << false << "";
}

void TestTelegramFields::fields()
{
    QFETCH(QString, field);
    QFETCH(bool, known);
    QFETCH(QString, text);
    QCOMPARE(isfield(field), known);
    QCOMPARE(fieldtext(decodedsample("sample_belgian_peaks.txt"), field), text);
}

void TestTelegramFields::valuetexts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("number") << QByteArray("1-0:1.8.1(004512.337*kWh)") << "4512.337";
    QTest::newRow("whole number") << QByteArray("0-0:96.7.21(00015)") << "15";
    // The sign of a negative zero is kept in the text, whereas the JSON form of the same line is a
    // plain 0.
    QTest::newRow("negative zero") << QByteArray("1-0:1.7.0(-0*kW)") << "-0";
    QTest::newRow("small") << QByteArray("1-0:1.7.0(0.00001*kW)") << "0.00001";
    QTest::newRow("large, no exponent") << QByteArray("1-0:1.8.1(1e20*kWh)") << "100000000000000000000";
    // The value is sent as hex pairs: 41, 0A and 42 become A, a line feed and B. The control
    // character stays in the text unescaped.
    QTest::newRow("text with control characters") << QByteArray("0-0:96.13.0(410A42)") << "A\nB";
    QTest::newRow("time") << QByteArray("0-0:1.0.0(240315143012W)") << "2024-03-15T14:30:12+01:00";
    QTest::newRow("time not valid") << QByteArray("0-0:1.0.0(000000000000W)") << "000000000000W";
    QTest::newRow("empty") << QByteArray("0-0:96.13.0()") << "";
    QTest::newRow("pair") << QByteArray("1-1:31.4.0(100*A)(-063*A)") << "100 -63";
    // The count and the inner code are left out of the text. The second entry has an unreadable
    // time, given raw, and a duration "x" that is no number and gives nothing, which leaves the
    // blank at the end.
    QTest::newRow("log") << QByteArray("1-0:99.97.0(2)(0-0:96.7.19)(101208152415W)(240*s)(000000000000W)(x)")
                         << "2010-12-08T15:24:15+01:00 240; 000000000000W ";
    // A code without a known meaning gives its groups as they were sent, brackets and empty group
    // included.
    QTest::newRow("groups") << QByteArray("1-0:13.9.0(1)()(x y)") << "(1)()(x y)";
    QTest::newRow("M-Bus value: the value") << QByteArray("0-1:24.2.1(240315143005W)(03217.654*m3)") << "3217.654";
}

void TestTelegramFields::valuetexts()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    // Each row must decode to at least one reading, since front() needs a list that is not empty.
    const FullTelegram telegram = decodedlines({line});
    QCOMPARE(readingvaluetext(telegram.readings.front()), text);
    // Addresses are compared, not contents: findreading() must return a pointer into the telegram
    // itself, which is valid only as long as that telegram lives.
    QCOMPARE(findreading(telegram, telegram.readings.front().id), &telegram.readings.front());
}

void TestTelegramFields::gaschannel_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("channel");  // 0: none
    QTest::newRow("gas on 1") << QList<QByteArray>{"0-1:24.1.0(003)", "0-1:24.2.1(240315143005W)(00001.000*m3)"} << 1;
    QTest::newRow("water on 1, gas on 3")
        << QList<QByteArray>{"0-1:24.1.0(007)", "0-1:24.2.1(240315143005W)(00001.000*m3)", "0-3:24.1.0(003)",
                             "0-3:24.2.1(240315143005W)(00002.000*m3)"}
        << 3;
    // Without a device type line the unit decides: a value in m3 is taken for gas, one in GJ is
    // not.
    QTest::newRow("no type, m3") << QList<QByteArray>{"0-2:24.2.1(240315143005W)(00001.000*m3)"} << 2;
    QTest::newRow("no type, GJ") << QList<QByteArray>{"0-2:24.2.1(240315143005W)(00001.000*GJ)"} << 0;
    QTest::newRow("gas placeholder") << QList<QByteArray>{"0-1:24.1.0(003)", "0-1:24.2.1(700101010000W)(00000000)"}
                                     << 0;
    // A zero value alone does not rule a channel out. Here the time is a real one, unlike in the
    // placeholder row above, so channel 1 is still chosen.
    QTest::newRow("gas at zero, with a time")
        << QList<QByteArray>{"0-1:24.1.0(003)", "0-1:24.2.1(240315143005W)(00000.000*m3)"} << 1;
    QTest::newRow("nothing") << QList<QByteArray>{} << 0;
}

void TestTelegramFields::gaschannel()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, channel);
    const FullTelegram telegram = decodedlines(lines);
    // The leading :: is needed because the test slot has the same name and would hide the free
    // function inside the class.
    const MbusChannel *gas = ::gaschannel(telegram);
    // A null pointer means that no channel was chosen. It is mapped to 0, which the table uses for
    // "none".
    QCOMPARE(gas ? gas->channel : 0, channel);
}

// Builds a main() with a core application and no GUI. The .moc file has to be included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTelegramFields)
#include "test_telegramfields.moc"
