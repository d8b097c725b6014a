/*
 * Turns a double into text in two stages: shortestdigits reduces the magnitude to bare digits and
 * a decimal exponent, then positional or scientific lays them out. The sign is handled apart, so
 * the helpers see only finite, non-negative numbers.
 */
#include "telegram/valuetext.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// The shortest round-trip digits of a finite, non-negative number and the
// decimal exponent of the first digit: 1234.5 gives "12345" and 3.
void shortestdigits(double magnitude, std::string &digits, int &exponent)
{
    // The shortest scientific form of a double takes fewer than 30 characters, so the conversion
    // cannot run out of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                      std::chars_format::scientific);
    const std::string text(buffer, result.ptr);  // d[.ddd]e±XX
    const auto e = text.find('e');
    digits.clear();
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    exponent = std::stoi(text.substr(e + 1));
}

// Digits "12345" with exponent 3 give "1234.5"; "1" with 2 is filled up to "100.0"; "192" with -3
// gets two zeros after the point, "0.00192".
std::string positional(const std::string &digits, int exponent)
{
    const int count = static_cast<int>(digits.size());
    if (exponent < 0)
        return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::string whole = digits.substr(0, std::min(count, exponent + 1));
    whole.append(static_cast<std::size_t>(std::max(0, exponent + 1 - count)), '0');
    std::string fraction = count > exponent + 1 ? digits.substr(exponent + 1) : "0";
    return whole + "." + fraction;
}

std::string scientific(const std::string &digits, int exponent)
{
    std::string text = digits.substr(0, 1);
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    text += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10)
        text += '0';
    return text + std::to_string(magnitude);
}

}  // namespace

QString valuetext(double number)
{
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss; NaN is
    // returned without any sign.
    const char *sign = std::signbit(number) ? "-" : "";
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return QString::fromLatin1(sign) + QStringLiteral("inf");

    std::string digits;
    int exponent = 0;
    shortestdigits(std::fabs(number), digits, exponent);
    const std::string body = exponent >= -4 && exponent <= 15 ? positional(digits, exponent)
                                                               : scientific(digits, exponent);
    return QString::fromLatin1(sign) + QString::fromLatin1(body.data(), int(body.size()));
}

QString valuetext(const FieldValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    return valuetext(std::get<double>(value));
}
