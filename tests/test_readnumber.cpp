#include "telegram/readnumber.h"

#include <QtTest>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

namespace {

// What std::from_chars makes of a plain decimal: the reference for the
// short way readnumber takes.
double referencenumber(const std::string &text)
{
    const char *begin = text.data();
    const char *const end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    std::from_chars(begin, end, value, std::chars_format::general);
    return value;
}

bool samedouble(double a, double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

// readnumber's contract as the window sees it is tested with the line
// decoder (test_obisline); here: that its short way for plain decimals gives
// exactly what the full reading gives, and where that way stops.
class TestReadNumber : public QObject {
    Q_OBJECT

private slots:
    void plaindecimals_data();
    void plaindecimals();
    void shifted_data();
    void shifted();
    void randomdecimals();
    void prefix_data();
    void prefix();
    void plaingroup_data();
    void plaingroup();
};

void TestReadNumber::plaindecimals_data()
{
    QTest::addColumn<QString>("text");
    const char *texts[] = {"0", "-0", "+0", "004512.337", "123456.789", "0.1", "0.3", "2.675", "9007199254740992",
                           "9007199254740993", "1234567890123456789", "12345678901234567890", "0.0000000000000000000001",
                           "0.00000000000000000000001", "999999999999999.9", "-001.193", "+01.193", "5.", ".5",
                           "-.5", "1.7976931348623157", "00000000000000000000000000000000012.5"};
    for (const char *text : texts)
        QTest::newRow(text) << QString::fromLatin1(text);
}

void TestReadNumber::plaindecimals()
{
    QFETCH(QString, text);
    const std::string bytes = text.toStdString();
    double number = 42;
    QVERIFY(readnumber(bytes, number));
    QVERIFY2(samedouble(number, referencenumber(bytes)), qPrintable(QString::number(number, 'g', 17)));
}

void TestReadNumber::randomdecimals()
{
    // Meter-like numbers of every width: digits, a point somewhere, a sign.
    std::mt19937 random(5021);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int digits = 1 + static_cast<int>(random() % 20);
        const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
        if (random() % 4 == 0)
            text += random() % 2 ? '-' : '+';
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        double number = 0;
        QVERIFY2(readnumber(text, number), text.c_str());
        QVERIFY2(samedouble(number, referencenumber(text)), text.c_str());
    }
}

void TestReadNumber::prefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("number");
    QTest::newRow("number and unit") << "004512.337*kWh" << 10 << 4512.337;
    QTest::newRow("number and bracket") << "-063)" << 4 << -63.0;
    QTest::newRow("whole text") << "230.0" << 5 << 230.0;
    QTest::newRow("point last") << "5.*kW" << 2 << 5.0;
    QTest::newRow("no digit") << "*kW" << 0 << 0.0;
    QTest::newRow("sign alone") << "-*kW" << 0 << 0.0;
    QTest::newRow("point alone") << ".)" << 0 << 0.0;
    QTest::newRow("empty") << "" << 0 << 0.0;
    QTest::newRow("twenty digits") << "12345678901234567890" << 0 << 0.0;
    QTest::newRow("beyond 2^53") << "9007199254740993" << 0 << 0.0;
    QTest::newRow("23 decimals") << "0.00000000000000000000001" << 0 << 0.0;
    QTest::newRow("stops at a second point") << "1.2.3" << 3 << 1.2;
    QTest::newRow("stops at an exponent") << "1e5" << 1 << 1.0;
    // Eight bytes at a time where eight are there, byte by byte from eight digits on.
    QTest::newRow("seven and seven digits") << "1234567.7654321*kWh" << 15 << 1234567.7654321;
    QTest::newRow("sign, then seven and seven") << "-0000001.0000001)" << 16 << -1.0000001;
    QTest::newRow("eight whole digits") << "12345678.5*kW" << 10 << 12345678.5;
    QTest::newRow("eight decimals") << "0.12345678*kW" << 10 << 0.12345678;
    QTest::newRow("point at the end of eight bytes") << "1234567." << 8 << 1234567.0;
    QTest::newRow("no digit in eight bytes") << "-.*kWh)))" << 0 << 0.0;
}

void TestReadNumber::prefix()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(double, number);
    const std::string bytes = text.toStdString();
    double read = 0;
    QCOMPARE(int(readplaindecimal(bytes, read)), length);
    QCOMPARE(read, number);
}

void TestReadNumber::shifted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QByteArray>("expected");  // as read from the text with the point moved; empty: false

    QTest::newRow("watts") << QByteArray("000737.28") << -3 << QByteArray("0.73728");
    QTest::newRow("watt hours") << QByteArray("006545766") << -3 << QByteArray("6545.766");
    QTest::newRow("past the first digit") << QByteArray("0.3") << -3 << QByteArray("0.0003");
    QTest::newRow("kilovolts") << QByteArray("0.2301") << 3 << QByteArray("230.1");
    QTest::newRow("kilohertz") << QByteArray("0.04997") << 3 << QByteArray("49.97");
    QTest::newRow("none") << QByteArray("12.5") << 0 << QByteArray("12.5");
    QTest::newRow("negative") << QByteArray("-000123.4") << -3 << QByteArray("-0.1234");
    QTest::newRow("plus") << QByteArray("+1.5") << 3 << QByteArray("1500");
    QTest::newRow("exponent sent") << QByteArray("7.3728e2") << -3 << QByteArray("0.73728");
    QTest::newRow("exponent with plus") << QByteArray("7.3728E+2") << -3 << QByteArray("0.73728");
    QTest::newRow("negative zero") << QByteArray("-0") << -3 << QByteArray("-0");
    QTest::newRow("many digits") << QByteArray("12345678901234567890.5") << -3 << QByteArray("12345678901234567.8905");
    QTest::newRow("beyond a double") << QByteArray("1e308") << 3 << QByteArray();
    QTest::newRow("not a number") << QByteArray("1,5") << -3 << QByteArray();
    QTest::newRow("empty") << QByteArray() << -3 << QByteArray();
    QTest::newRow("infinity") << QByteArray("inf") << -3 << QByteArray();
}

void TestReadNumber::shifted()
{
    QFETCH(QByteArray, text);
    QFETCH(int, shift);
    QFETCH(QByteArray, expected);
    double number = 42;
    const bool read = readshiftednumber(std::string_view(text.constData(), std::size_t(text.size())), shift, number);
    QCOMPARE(read, !expected.isEmpty());
    if (!read) {
        QCOMPARE(number, 42.0);
        return;
    }
    QVERIFY2(samedouble(number, referencenumber(expected.toStdString())), qPrintable(QString::number(number, 'g', 17)));
}

void TestReadNumber::plaingroup_data()
{
    // The groups of a reading line, from its first "(" on: the number ends
    // at the group's ")" or at its "*".
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("unit");
    QTest::newRow("number and unit") << QByteArray("(004512.337*kWh)") << true << 4512.337 << QByteArray("kWh");
    QTest::newRow("number alone") << QByteArray("(00011)") << true << 11.0 << QByteArray();
    QTest::newRow("one digit") << QByteArray("(7)") << true << 7.0 << QByteArray();
    QTest::newRow("signs") << QByteArray("(-1.5*kW)") << true << -1.5 << QByteArray("kW");
    QTest::newRow("plus") << QByteArray("(+2)") << true << 2.0 << QByteArray();
    QTest::newRow("point last") << QByteArray("(5.)") << true << 5.0 << QByteArray();
    QTest::newRow("point first") << QByteArray("(.25*A)") << true << 0.25 << QByteArray("A");
    QTest::newRow("star, no unit") << QByteArray("(1*)") << true << 1.0 << QByteArray();
    QTest::newRow("empty group") << QByteArray("()") << false << 0.0 << QByteArray();
    QTest::newRow("sign alone") << QByteArray("(-)") << false << 0.0 << QByteArray();
    QTest::newRow("point alone") << QByteArray("(.)") << false << 0.0 << QByteArray();
    QTest::newRow("star alone") << QByteArray("(*kW)") << false << 0.0 << QByteArray();
    QTest::newRow("letter after digits") << QByteArray("(12a)") << false << 0.0 << QByteArray();
    QTest::newRow("second point") << QByteArray("(1.2.3)") << false << 0.0 << QByteArray();
    QTest::newRow("exponent") << QByteArray("(1e5)") << false << 0.0 << QByteArray();
    QTest::newRow("twenty digits") << QByteArray("(12345678901234567890)") << false << 0.0 << QByteArray();
    QTest::newRow("unclosed") << QByteArray("(12") << false << 0.0 << QByteArray();
    QTest::newRow("a group behind") << QByteArray("(1)(2)") << false << 0.0 << QByteArray();
    QTest::newRow("bracket in the unit") << QByteArray("(1*k(W)") << false << 0.0 << QByteArray();
    QTest::newRow("line feed in the unit") << QByteArray("(1*k\nW)") << false << 0.0 << QByteArray();
    QTest::newRow("second star") << QByteArray("(1*k*W)") << false << 0.0 << QByteArray();
    QTest::newRow("no bracket") << QByteArray("1)") << false << 0.0 << QByteArray();
}

void TestReadNumber::plaingroup()
{
    QFETCH(QByteArray, groups);
    QFETCH(bool, plain);
    QFETCH(double, number);
    QFETCH(QByteArray, unit);
    // The group is read where it stands in the bytes around it, digits
    // after its ")" included: the number stops at the ")" all the same.
    const QByteArray around = "1-0:1.8.1" + groups + "9999\r\n";
    const std::string_view bytes(around.constData() + 9, std::size_t(groups.size()));
    double read = -99;
    std::string_view readunit = "untouched";
    QCOMPARE(readplaingroup(bytes, read, readunit), plain);
    if (!plain) {
        QCOMPARE(read, -99.0);
        QCOMPARE(QByteArray(readunit.data(), int(readunit.size())), QByteArray("untouched"));
        return;
    }
    QCOMPARE(read, number);
    QCOMPARE(QByteArray(readunit.data(), int(readunit.size())), unit);
}

QTEST_GUILESS_MAIN(TestReadNumber)
#include "test_readnumber.moc"
