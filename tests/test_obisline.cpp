/*
 * Checks how one telegram line becomes a description, a value and a unit, and the table of codes
 * that this decoding relies on. The first tests pin the table: its order, the value class and
 * length of its codes, and a lookup that takes a code only as a whole. decode_data() then lists
 * lines with the result expected of each, and decode() runs parsetelegramline() over them and
 * compares the field. The last test parses under a locale with a decimal comma and is the one test
 * here that changes process-wide state.
 */
#include "telegram/obiscodes.h"
#include "telegram/parsetelegramline.h"
#include "telegram/valuetext.h"
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cmath>

namespace {

// The descriptions are spelled out here, not taken from obiscodes, so a changed description in the
// table fails the rows of decode_data() that use it.
const QString timestamp = QStringLiteral("Timestamp");
const QString version = QStringLiteral("Version");
const QString serial = QStringLiteral("Meter serial electricity");
const QString gasserial = QStringLiteral("Meter serial gas");
const QString rate = QStringLiteral("Current rate (1=day,2=night)");
const QString gas = QStringLiteral("Gas consumption");
const QString rate1 = QStringLiteral("Rate 1 (day) - total consumption");
const QString rate2 = QStringLiteral("Rate 2 (night) - total consumption");
const QString allphases = QStringLiteral("All phases consumption");
const QString l1voltage = QStringLiteral("L1 voltage");
const QString l1current = QStringLiteral("L1 current");
const QString switchelectricity = QStringLiteral("Switch electricity");

// Adds a row for a line that must give no field. QtTest needs a value for every column, so the
// last four are placeholders; decode() returns before it fetches them.
void nothing(const char *name, const QByteArray &line)
{
    QTest::newRow(name) << line << false << QString() << QVariant() << QString() << QString();
}

// Adds a row whose value stays a text. The QString inside the QVariant makes decode() expect a
// text, and the same string serves as the shown form, since a text is shown unchanged.
void text(const char *name, const QByteArray &line, const QString &description, const QString &value,
          const QString &unit = QString())
{
    QTest::newRow(name) << line << true << description << QVariant(value) << value << unit;
}

// Adds a row whose value must be a double. The parameter type turns an argument such as 7 into
// 7.0, so the QVariant holds a double and decode() takes its number branch. The shown form is
// given apart, because 7 is shown as "7.0".
void number(const char *name, const QByteArray &line, const QString &description, double value,
            const QString &shown, const QString &unit = QString())
{
    QTest::newRow(name) << line << true << description << QVariant(value) << shown << unit;
}

}  // namespace

// QtTest calls the private slots as tests; a slot ending in _data runs first and supplies the rows
// for the slot of the same name without that ending.
class TestObisLine : public QObject {
    Q_OBJECT

private slots:
    // Compares the table with a written-out list, order included, and ties each entry to the OBIS
    // registry in both directions.
    void tableholdsthe26codesinorder();
    void valueclassesfollowthecodes();
    void codelengths();
    void lookupcomparesthewholecode_data();
    void lookupcomparesthewholecode();
    void decode_data();
    void decode();
    void numbersdonotdependonthelocale();
};

void TestObisLine::tableholdsthe26codesinorder()
{
    // Each string joins code and description with a bar, so one list comparison covers both and
    // the order. Moving, adding or renaming an entry means changing this list too.
    const QStringList expected = {
        "0-0:1.0.0|Timestamp", "1-3:0.2.8|Version", "0-0:96.3.10|Switch electricity",
        "0-1:24.4.0|Switch gas", "0-0:96.1.1|Meter serial electricity", "0-1:96.1.1|Meter serial gas",
        "0-0:96.14.0|Current rate (1=day,2=night)", "1-0:1.8.1|Rate 1 (day) - total consumption",
        "1-0:1.8.2|Rate 2 (night) - total consumption", "1-0:2.8.1|Rate 1 (day) - total production",
        "1-0:2.8.2|Rate 2 (night) - total production", "1-0:21.7.0|L1 consumption",
        "1-0:41.7.0|L2 consumption", "1-0:61.7.0|L3 consumption", "1-0:1.7.0|All phases consumption",
        "1-0:22.7.0|L1 production", "1-0:42.7.0|L2 production", "1-0:62.7.0|L3 production",
        "1-0:2.7.0|All phases production", "1-0:32.7.0|L1 voltage", "1-0:52.7.0|L2 voltage",
        "1-0:72.7.0|L3 voltage", "1-0:31.7.0|L1 current", "1-0:51.7.0|L2 current",
        "1-0:71.7.0|L3 current", "0-1:24.2.1|Gas consumption",
    };
    QStringList table;
    for (const ObisCode &entry : obiscodes) {
        table << QString::fromLatin1(entry.code.data(), int(entry.code.size())) + '|' + entry.description;
        // Compares addresses, not contents: the lookup must return this very entry, so a code that
        // stood in the table twice would fail for one of the two.
        QCOMPARE(findobiscode(entry.code), &entry);
        // Every row is a view of a registry entry.
        const ObisDefinition *definition = findobisdefinition(entry.code);
        QVERIFY2(definition, entry.code.data());
        QCOMPARE(findobiscode(*definition), &entry);
    }
    QCOMPARE(table, expected);
    // The loop above showed that each entry has a definition. Counting from the registry's side
    // shows the reverse: no further definition leads to an entry, or the count would exceed the
    // size of the table.
    int shown = 0;
    for (const ObisDefinition &definition : obisdefinitions())
        shown += findobiscode(definition) ? 1 : 0;
    QCOMPARE(shown, int(obiscodes.size()));
}

// Number is the default class, and the exceptions are named here. A new code in the table that
// isn't a number needs a branch of its own.
void TestObisLine::valueclassesfollowthecodes()
{
    for (const ObisCode &entry : obiscodes) {
        ValueClass expected = ValueClass::number;
        // The search for a part of the code catches both serial numbers, 0-0:96.1.1 and
        // 0-1:96.1.1. It does not catch 0-0:96.14.0, where a 4 follows "96.1".
        if (entry.code.find("96.1.1") != std::string_view::npos)
            expected = ValueClass::identifier;
        else if (entry.code == "0-0:1.0.0")
            expected = ValueClass::timestamp;
        else if (entry.code == "0-0:96.14.0" || entry.code == "0-1:24.2.1" || entry.code == "1-3:0.2.8")
            expected = ValueClass::text;
        QVERIFY2(entry.valueclass == expected, entry.code.data());
    }
}

void TestObisLine::codelengths()
{
    // The line decoder looks for a code's "(" only where these allow one.
    for (const ObisCode &entry : obiscodes) {
        // The table's codes run from nine bytes, as 1-0:1.8.1, to eleven, as 0-0:96.14.0. A code
        // outside the two limits would sit in the table and yet never be recognised in a line.
        QVERIFY2(entry.code.size() >= shortestobiscode && entry.code.size() <= longestobiscode, entry.code.data());
        QVERIFY2(entry.code.find('(') == std::string_view::npos, entry.code.data());
    }
}

// Near misses of a listed code: one byte more, one byte less or another channel must find nothing,
// so neither a prefix match nor a trimmed comparison would pass.
void TestObisLine::lookupcomparesthewholecode_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << QByteArray("1-0:1.8.1") << true;
    QTest::newRow("longest") << QByteArray("0-0:96.14.0") << true;
    QTest::newRow("trailing blank") << QByteArray("1-0:1.8.1 ") << false;
    QTest::newRow("leading blank") << QByteArray(" 1-0:1.8.1") << false;
    QTest::newRow("prefix") << QByteArray("1-0:1.8.") << false;
    QTest::newRow("longer") << QByteArray("1-0:1.8.10") << false;
    // The length of 10 is given because the constructor would otherwise stop at the zero byte and
    // leave the plain nine-byte code, which is found.
    QTest::newRow("zero byte behind") << QByteArray("1-0:1.8.1\0", 10) << false;
    QTest::newRow("other channel") << QByteArray("0-2:24.2.1") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("very long") << QByteArray(100, '1') << false;
}

void TestObisLine::lookupcomparesthewholecode()
{
    QFETCH(QByteArray, code);
    QFETCH(bool, found);
    QCOMPARE(findobiscode(view(code)) != nullptr, found);
}

// One row for each line, grouped by what decides the outcome: whether the line counts at all,
// which group is used, and then the value class of its code.
void TestObisLine::decode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QVariant>("value");  // a QString or a double
    QTest::addColumn<QString>("shown");   // as a value field shows it
    QTest::addColumn<QString>("unit");

    // Lines that are no reading of the table.
    nothing("identification line", "/XYZ5ABC-1000");
    nothing("empty line", "");
    nothing("closing line", "!1F28");
    nothing("code not in the table", "0-0:96.7.21(00004)");
    // Code and blank make ten bytes, a length that a code may have, so it is the comparison of the
    // whole code that turns this line down.
    nothing("blank behind the code", "1-0:1.8.1 (1*kWh)");
    nothing("value on its own line", "(00001.001)");
    nothing("parenthesis inside the code", "1-0:(.8.1(1*kWh)");
    nothing("parenthesis before a code's length", "1-0:1(8.1(1*kWh)");
    // "1-0:1.8." has eight bytes and "0-0:96.14.00" in the next row twelve, one below the shortest
    // and one above the longest code of the table.
    nothing("code of eight bytes", "1-0:1.8.(1*kWh)");
    nothing("code of twelve bytes", "0-0:96.14.00(1)");

    // Groups.
    text("version", "1-3:0.2.8(50)", version, "50");
    text("version with leading zero", "1-3:0.2.8(050)", version, "50");
    // With several groups the second one counts: of 5, 7*kWh and 9 the result is 7 with the unit
    // kWh. With a single group, as in most rows below, that one is used.
    number("second group is used, third ignored", "1-0:1.8.1(5)(7*kWh)(9)", rate1, 7, "7.0", "kWh");
    // The first group runs to the first closing parenthesis and is "a(b", which leaves 7*kWh as
    // the second.
    number("group holds an opening parenthesis", "1-0:1.8.1(a(b)(7*kWh)", rate1, 7, "7.0", "kWh");
    number("text behind the last group", "1-0:1.8.1(12)x", rate1, 12, "12.0");
    // A group may not span a line feed, so the first parenthesis opens none. The search goes on
    // behind it, and (7*kWh) is the only group found.
    number("no group across a line feed", "1-0:1.8.1(a\n(7*kWh)", rate1, 7, "7.0", "kWh");
    number("lone CR behind the group", "1-0:1.8.1(12*kWh)\r", rate1, 12, "12.0", "kWh");
    nothing("no group: no parenthesis", "1-0:1.8.1");
    nothing("no group: cut off", "1-0:1.8.1(000123.4");
    nothing("no group: closing before opening", "1-0:1.8.1)12(");
    nothing("no group: line feed inside", "1-0:1.8.1(12\n*kWh)");
    nothing("no group: timestamp cut off", "0-0:1.0.0(2206211230");

    // Timestamps.
    text("timestamp", "0-0:1.0.0(220621123005S)", timestamp, "21-06-2022 12:30:05");
    // The last character goes even when it is a digit: 220621123005 becomes 22062112300, whose
    // seconds are the single digit 0. That is why 12:30:00 is expected and not 12:30:05.
    text("timestamp: last digit dropped", "0-0:1.0.0(220621123005)", timestamp, "21-06-2022 12:30:00");
    // From a second group nothing is dropped. The S stays behind the twelve digits without harming
    // the date, and the last row of this block keeps the 6 of 2206.
    text("timestamp: second group whole", "0-0:1.0.0(x)(220621123005S)", timestamp, "21-06-2022 12:30:05");
    text("timestamp: eleven characters", "0-0:1.0.0(22062112300S)", timestamp, "21-06-2022 12:30:00");
    text("timestamp: leap day", "0-0:1.0.0(240229000000W)", timestamp, "29-02-2024 00:00:00");
    text("timestamp: last second of a year", "0-0:1.0.0(991231235959W)", timestamp, "31-12-2099 23:59:59");
    text("timestamp with unit", "0-0:1.0.0(x)(220621123005S*h)", timestamp, "21-06-2022 12:30:05", "h");
    // The character to drop is two bytes long in UTF-8. Cutting one byte would leave half a
    // character behind 2206.
    text("timestamp: multi-byte last character dropped whole", "0-0:1.0.0(2206\xC3\xA9)", timestamp, "2206");
    // From here on the digits form no valid date or time, or there are too few of them. The text
    // is then kept as it came, less the dropped character, and is not corrected or discarded.
    text("timestamp: zero date", "0-0:1.0.0(000000000000W)", timestamp, "000000000000");
    text("timestamp: no leap day", "0-0:1.0.0(230229120000W)", timestamp, "230229120000");
    text("timestamp: month 13", "0-0:1.0.0(221321120000W)", timestamp, "221321120000");
    text("timestamp: day 31 in April", "0-0:1.0.0(220431120000S)", timestamp, "220431120000");
    text("timestamp: hour 24", "0-0:1.0.0(220621240000S)", timestamp, "220621240000");
    text("timestamp: second 60", "0-0:1.0.0(220621235960S)", timestamp, "220621235960");
    text("timestamp: ten characters", "0-0:1.0.0(2206211230S)", timestamp, "2206211230");
    text("timestamp: letter among the twelve", "0-0:1.0.0(22O621123005S)", timestamp, "22O621123005");
    text("timestamp: sign among the twelve", "0-0:1.0.0(+20621123005S)", timestamp, "+20621123005");
    text("timestamp: empty", "0-0:1.0.0()", timestamp, "");
    text("timestamp: bad, with unit", "0-0:1.0.0(x)(2206*h)", timestamp, "2206", "h");

    // Identifiers.
    text("identifier", "0-0:96.1.1(3132333435363738)", serial, "12345678");
    text("identifier in both cases", "0-0:96.1.1(4a4B)", serial, "JK");
    text("identifier empty", "0-0:96.1.1()", serial, "");
    text("gas identifier", "0-1:96.1.1(37464C4F)", gasserial, "7FLO");
    text("identifier UTF-8", "0-0:96.1.1(E282AC)", serial, QString(QChar(0x20AC)));
    // EFBBBF is the byte-order mark in UTF-8. A decoder that strips it would return "A" alone.
    text("identifier keeps a byte-order mark", "0-0:96.1.1(EFBBBF41)", serial, QString(QChar(0xFEFF)) + "A");
    // An identifier is not split at a star, so the unit stays empty. With the star in it the group
    // is no longer hexadecimal and is kept as written, where 4142 alone would give "AB".
    text("identifier: second group, no unit", "0-0:96.1.1(x)(4142*kWh)", serial, "4142*kWh");
    text("identifier: odd digit count", "0-0:96.1.1(00000000000000000)", serial, "00000000000000000");
    text("identifier: not hexadecimal", "0-0:96.1.1(31G2)", serial, "31G2");
    text("identifier: blank", "0-0:96.1.1(31 32)", serial, "31 32");
    // C3 announces a second byte that 28 cannot be. Bytes that are not valid UTF-8 leave the
    // hexadecimal digits as the value, in contrast to the plain texts below, which get a
    // replacement character.
    text("identifier: invalid UTF-8", "0-0:96.1.1(C328)", serial, "C328");
    text("identifier: overlong form", "0-0:96.1.1(C0AF)", serial, "C0AF");
    text("identifier: surrogate", "0-0:96.1.1(EDA080)", serial, "EDA080");
    text("identifier: sequence cut short", "0-0:96.1.1(E282)", serial, "E282");

    // Texts.
    text("rate", "0-0:96.14.0(0002)", rate, "2");
    text("rate all zeros", "0-0:96.14.0(0000)", rate, "");
    text("gas: second group", "0-1:24.2.1(220621120000S)(01234.567*m3)", gas, "1234.567", "m3");
    text("gas: one group", "0-1:24.2.1(00012.345*m3)", gas, "12.345", "m3");
    text("gas: below one", "0-1:24.2.1(00000.123*m3)", gas, ".123", "m3");
    text("gas: no unit", "0-1:24.2.1(700101010000W)(00000000)", gas, "");
    // The value ends at the first star and the unit at the second, so "5*m3*x" gives 5 and m3, and
    // the x is lost.
    text("gas: unit ends at second star", "0-1:24.2.1(x)(5*m3*x)", gas, "5", "m3");
    text("gas: empty unit", "0-1:24.2.1(x)(5*)", gas, "5");
    text("text UTF-8", "1-3:0.2.8(\xC3\xA9)", version, QStringLiteral("\u00e9"));
    text("text invalid UTF-8", "1-3:0.2.8(5\xFF)", version, QStringLiteral("5\ufffd"));

    // Numbers.
    number("energy", "1-0:1.8.1(001234.567*kWh)", rate1, 1234.567, "1234.567", "kWh");
    number("energy zero", "1-0:1.8.2(000000.000*kWh)", rate2, 0, "0.0", "kWh");
    number("power", "1-0:1.7.0(00.192*kW)", allphases, 0.192, "0.192", "kW");
    number("voltage", "1-0:32.7.0(230.0*V)", l1voltage, 230, "230.0", "V");
    number("current", "1-0:31.7.0(001*A)", l1current, 1, "1.0", "A");
    number("switch", "0-0:96.3.10(1)", switchelectricity, 1, "1.0");
    number("plus sign", "1-0:1.7.0(+12.5*kW)", allphases, 12.5, "12.5", "kW");
    number("minus sign", "1-0:1.7.0(-0.5*kW)", allphases, -0.5, "-0.5", "kW");
    // Minus zero equals zero in a comparison, so decode() checks the sign bit as well.
    number("negative zero", "1-0:1.7.0(-0*kW)", allphases, -0.0, "-0.0", "kW");
    number("exponent", "1-0:1.7.0(1.5e3*W)", allphases, 1500, "1500.0", "W");
    number("exponent capital, signed", "1-0:1.7.0(25E-2*kW)", allphases, 0.25, "0.25", "kW");
    number("plus sign and exponent", "1-0:1.7.0(+1e+2)", allphases, 100, "100.0");
    number("point first", "1-0:1.7.0(.5*kW)", allphases, 0.5, "0.5", "kW");
    number("point last", "1-0:1.7.0(5.*kW)", allphases, 5, "5.0", "kW");
    number("many leading zeros", "1-0:1.7.0(0000000000000000000000000012.5)", allphases, 12.5, "12.5");
    number("nearest double", "1-0:1.7.0(0.1*kW)", allphases, 0.1, "0.1", "kW");
    number("unit ends at second star", "1-0:1.7.0(1*kW*x)", allphases, 1, "1.0", "kW");
    number("unit UTF-8", "1-0:1.7.0(1*\xC2\xB5W)", allphases, 1, "1.0", QStringLiteral("\u00b5W"));
    number("unit invalid UTF-8", "1-0:1.7.0(1*k\xFFW)", allphases, 1, "1.0", QStringLiteral("k\ufffdW"));
    // What is not a plain decimal number stays a text, with blanks and signs untouched, and a unit
    // is still split off. Words such as inf and nan and the form 0x1A, which C's strtod would
    // accept, are texts here too.
    text("number: empty", "1-0:1.7.0()", allphases, "");
    text("number: empty before unit", "1-0:1.7.0(*kW)", allphases, "", "kW");
    text("number: comma", "1-0:1.7.0(1,5*kW)", allphases, "1,5", "kW");
    text("number: blank before", "1-0:1.7.0( 1.5*kW)", allphases, " 1.5", "kW");
    text("number: blank behind", "1-0:1.7.0(1.5 *kW)", allphases, "1.5 ", "kW");
    text("number: inf", "1-0:1.7.0(inf*kW)", allphases, "inf", "kW");
    text("number: minus infinity", "1-0:1.7.0(-infinity)", allphases, "-infinity");
    text("number: nan", "1-0:1.7.0(nan)", allphases, "nan");
    text("number: plus nan", "1-0:1.7.0(+nan)", allphases, "+nan");
    text("number: hexadecimal", "1-0:1.7.0(0x1A)", allphases, "0x1A");
    text("number: two signs", "1-0:1.7.0(+-1)", allphases, "+-1");
    text("number: minus then plus", "1-0:1.7.0(-+1)", allphases, "-+1");
    text("number: two plus signs", "1-0:1.7.0(++1)", allphases, "++1");
    text("number: sign alone", "1-0:1.7.0(+)", allphases, "+");
    text("number: point alone", "1-0:1.7.0(.)", allphases, ".");
    text("number: two points", "1-0:1.7.0(1.2.3)", allphases, "1.2.3");
    text("number: exponent without digits", "1-0:1.7.0(1e*kW)", allphases, "1e", "kW");
    text("number: exponent alone", "1-0:1.7.0(e5)", allphases, "e5");
    text("number: digit separator", "1-0:1.7.0(1_000)", allphases, "1_000");
    // A number beyond the range of a double must become neither infinity nor, in the next row,
    // zero; both keep their text.
    text("number: too large for a double", "1-0:1.7.0(1e400)", allphases, "1e400");
    text("number: too small for a double", "1-0:1.7.0(1e-400)", allphases, "1e-400");
    // The 13 counts nine bytes of code, two parentheses, the 1 and the zero byte. Without it the
    // line would end before the closing parenthesis and have no group.
    text("number: zero byte", QByteArray("1-0:1.7.0(1\0)", 13), allphases, QString("1") + QChar(0));
}

void TestObisLine::decode()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, found);

    const std::optional<TelegramField> field = parsetelegramline(view(line));
    QCOMPARE(field.has_value(), found);
    // The placeholders of nothing() are not to be compared, and there is no field to read them
    // against.
    if (!found)
        return;
    QFETCH(QString, description);
    QFETCH(QVariant, value);
    QFETCH(QString, shown);
    QFETCH(QString, unit);
    QCOMPARE(field->description, description);
    // The type stored in the row's QVariant, not the text of the line, decides which alternative
    // the field must hold.
    if (value.userType() == QMetaType::Double) {
        QVERIFY2(std::holds_alternative<double>(field->value), "a number was expected");
        const double number = std::get<double>(field->value);
        QCOMPARE(number, value.toDouble());
        // QCOMPARE on doubles allows a tiny difference and takes 0.0 and -0.0 as equal, so the
        // sign is compared on its own.
        QCOMPARE(std::signbit(number), std::signbit(value.toDouble()));
    } else {
        QVERIFY2(std::holds_alternative<QString>(field->value), "a text was expected");
        QCOMPARE(std::get<QString>(field->value), value.toString());
    }
    QCOMPARE(valuetext(field->value), shown);
    QCOMPARE(field->unit, unit);
}

// Parses a number with a point and one with a comma while the C locale has a decimal comma. A
// parser that follows the locale would stop at the point in 001234.567 and accept 001234,567.
void TestObisLine::numbersdonotdependonthelocale()
{
    // A Dutch locale, which writes numbers with a decimal comma, compiled
    // for this test from the system's locale sources.
    QTemporaryDir locales;
    QVERIFY(locales.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {"-i", "nl_NL", "-f", "UTF-8", locales.filePath(QStringLiteral("nl_NL.UTF-8"))});
    QVERIFY2(localedef.waitForFinished(60000) && localedef.exitCode() == 0,
             qPrintable("localedef (package locales) failed: " + localedef.readAllStandardError()));
    const QByteArray searchpath = qgetenv("LOCPATH");
    // glibc looks for compiled locales in the directory named by LOCPATH, so the setlocale() call
    // below finds the one just built and the system need not have it installed.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    const bool dutch = std::setlocale(LC_ALL, "nl_NL.UTF-8") != nullptr;
    // Makes sure that the comma is really in force; without it the two results would prove
    // nothing.
    const bool comma = dutch && std::localeconv()->decimal_point[0] == ',';
    const auto field = parsetelegramline("1-0:1.8.1(001234.567*kWh)");
    const auto withcomma = parsetelegramline("1-0:1.8.1(001234,567*kWh)");
    // The locale is reset before the first check on the results, because a failing QVERIFY returns
    // from the method at once and would leave the Dutch locale to whatever runs next.
    std::setlocale(LC_ALL, "C");
    qputenv("LOCPATH", searchpath);
    QVERIFY(dutch && comma);
    QVERIFY(field && withcomma);
    QCOMPARE(std::get<double>(field->value), 1234.567);
    QVERIFY(std::holds_alternative<QString>(withcomma->value));
}

QTEST_GUILESS_MAIN(TestObisLine)
#include "test_obisline.moc"
