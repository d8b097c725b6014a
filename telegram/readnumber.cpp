#include "telegram/readnumber.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace {

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// The powers of ten that a double holds exactly.
constexpr double exacttens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int mostdecimals = 22;
constexpr std::uint64_t largestexact = std::uint64_t(1) << 53;
constexpr int mostdigits = 19;  // still fits in 64 bits

}  // namespace

std::size_t readplaindecimal(std::string_view text, double &number)
{
    const char *at = text.data();
    const char *const end = at + text.size();
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+'))
        ++at;
    const char *const first = at;
    std::uint64_t digits = 0;
    for (; at != end && isdigit(*at); ++at)
        digits = digits * 10 + static_cast<unsigned>(*at - '0');
    const char *const point = at;
    if (at != end && *at == '.') {
        for (++at; at != end && isdigit(*at); ++at)
            digits = digits * 10 + static_cast<unsigned>(*at - '0');
    }
    const bool haspoint = point != at;
    const long digitcount = (at - first) - (haspoint ? 1 : 0);
    if (digitcount == 0 || digitcount > mostdigits || digits > largestexact)
        return 0;
    const long decimals = haspoint ? at - point - 1 : 0;
    if (decimals > mostdecimals)
        return 0;
    // Digits and power of ten are both exact doubles, so the one division
    // rounds to the nearest double.
    const double magnitude = static_cast<double>(digits) / exacttens[decimals];
    number = negative ? -magnitude : magnitude;
    return static_cast<std::size_t>(at - text.data());
}


bool readnumber(std::string_view text, double &number)
{
    double plain = 0;
    if (!text.empty() && readplaindecimal(text, plain) == text.size()) {
        number = plain;
        return true;
    }
    const char *begin = text.data();
    const char *const end = begin + text.size();
    const bool plus = begin != end && *begin == '+';
    if (plus)
        ++begin;  // from_chars takes no "+"
    const char *first = begin;
    if (first != end && *first == '-') {
        if (plus)
            return false;
        ++first;
    }
    // Keeps out "inf", "nan" and a second sign, which from_chars would read.
    if (first == end || !(isdigit(*first) || *first == '.'))
        return false;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    number = value;
    return true;
}
