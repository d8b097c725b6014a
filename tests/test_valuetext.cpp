/*
 * Pins the text valuetext gives for numbers and checks that text values pass through it untouched.
 * Numbers get the fewest digits that read back as the same double, and whole ones end in ".0"; the
 * rows place the change to scientific form below 1e-4 and at 1e16.
 */
#include "telegram/valuetext.h"

#include <QtTest>
#include <cmath>
#include <limits>

class TestValueText : public QObject {
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void textUnchanged();
};

void TestValueText::numbers_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one") << 1.0 << "1.0";
    QTest::newRow("fraction") << 0.192 << "0.192";
    QTest::newRow("reading") << 1234.567 << "1234.567";
    QTest::newRow("voltage") << 230.0 << "230.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // Negative zero equals zero in a comparison, so its sign has to come from the sign bit.
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("minus five") << -5.0 << "-5.0";
    QTest::newRow("1e-4 positional") << 0.0001 << "0.0001";
    QTest::newRow("1e-5 scientific") << 0.00001 << "1e-05";
    QTest::newRow("1.5e-7") << 0.00000015 << "1.5e-07";
    QTest::newRow("1e15 positional") << 1e15 << "1000000000000000.0";
    QTest::newRow("1e16 scientific") << 1e16 << "1e+16";
    // Doubles of this size lie 2 apart, so the literal is stored as 12345678901234568, hence the
    // final 8.
    QTest::newRow("17 digits") << 12345678901234567.0 << "1.2345678901234568e+16";
    QTest::newRow("trailing zeros dropped") << 1234.500 << "1234.5";
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("three-digit exponent") << 1e-300 << "1e-300";
    QTest::newRow("negative scientific") << -2.5e20 << "-2.5e+20";
    QTest::newRow("zero point zero one") << 0.01 << "0.01";
    QTest::newRow("below 1e15 with digits") << 123456789012345.6 << "123456789012345.6";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-inf";
}

void TestValueText::numbers()
{
    QFETCH(double, number);
    QFETCH(QString, expected);
    QCOMPARE(valuetext(number), expected);
    QCOMPARE(valuetext(FieldValue(number)), expected);
}

void TestValueText::textUnchanged()
{
    // The spaces, leading zeros and markup must survive: nothing is trimmed, read as a number or
    // escaped.
    QCOMPARE(valuetext(FieldValue(QStringLiteral(" 0050 <b>x</b> "))),
             QStringLiteral(" 0050 <b>x</b> "));
    QCOMPARE(valuetext(FieldValue(QString())), QString());
}

QTEST_APPLESS_MAIN(TestValueText)
#include "test_valuetext.moc"
