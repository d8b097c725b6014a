#include "telegram/readnumber.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace {

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// The powers of ten up to the 19th, as doubles (exact: every power up to
// the 22nd is) and as integers.
constexpr double exacttens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr std::uint64_t wholetens[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};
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
    // The whole part and the decimals are read apart, two short chains of
    // arithmetic instead of one long one.
    const char *const first = at;
    std::uint64_t whole = 0;
    for (; at != end && isdigit(*at); ++at)
        whole = whole * 10 + static_cast<unsigned>(*at - '0');
    const long wholedigits = at - first;
    std::uint64_t fraction = 0;
    long decimals = 0;
    if (at != end && *at == '.') {
        const char *const fractionfirst = ++at;
        for (; at != end && isdigit(*at); ++at)
            fraction = fraction * 10 + static_cast<unsigned>(*at - '0');
        decimals = at - fractionfirst;
    }
    const long digitcount = wholedigits + decimals;
    if (digitcount == 0 || digitcount > mostdigits)
        return 0;
    const std::uint64_t digits = whole * wholetens[decimals] + fraction;  // 19 digits at most: no overflow
    if (digits > largestexact)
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
