#include "telegram/readnumber.h"

#include "telegram/asciidigits.h"

#include <charconv>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace {

// The powers of ten up to the 19th, as doubles (exact: every power up to
// the 22nd is).
constexpr double exacttens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr std::uint64_t largestexact = std::uint64_t(1) << 53;
constexpr int mostdigits = 19;  // still fits in 64 bits

// Reads the decimal digits from at on onto the end of digits (each one
// times ten and added); returns where the first non-digit is. Wraps past
// 64 bits: the caller counts the digits. With bounded false, end is never
// compared with: a byte that is no digit must stand at end at the latest.
// A plain group's ")" is such a byte, and reading up to it without the
// comparison takes the walk of the benchmark's DSMR 5.0 telegram some 900
// instructions fewer (callgrind), the full decode some 1400.
template <bool bounded>
inline const char *readdigits(const char *at, const char *end, std::uint64_t &digits)
{
    std::uint64_t value = digits;
    for (; !bounded || at != end; ++at) {
        const unsigned digit = static_cast<unsigned char>(*at) - unsigned('0');
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    digits = value;
    return at;
}

// readplaindecimal on the bytes from begin to end; with bounded false, the
// byte at end must be there and be neither a digit nor ".". Returns where
// the number ends, nullptr when there is none.
template <bool bounded>
inline const char *readplain(const char *const begin, const char *const end, double &number)
{
    // One pass a byte at a time, whole part and decimals into one integer:
    // as few instructions as reading eight bytes at a time for the numbers
    // of the benchmark's DSMR 5.0 telegram (some 30 fewer a walk, 460 fewer
    // a full decode, callgrind), in a third of the code.
    const char *at = begin;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+'))
        ++at;
    std::uint64_t digits = 0;
    const char *const first = at;
    at = readdigits<bounded>(at, end, digits);
    long count = at - first;
    long decimals = 0;
    if (at != end && *at == '.') {
        const char *const fractionfirst = ++at;
        at = readdigits<bounded>(at, end, digits);
        decimals = at - fractionfirst;
        count += decimals;
    }
    if (count == 0 || count > mostdigits || digits > largestexact)
        return nullptr;
    // Digits and power of ten are both exact doubles, so the one division
    // rounds to the nearest double.
    const double magnitude = static_cast<double>(digits) / exacttens[decimals];
    number = negative ? -magnitude : magnitude;
    return at;
}

}  // namespace

std::size_t readplaindecimal(std::string_view text, double &number)
{
    const char *const end = readplain<true>(text.data(), text.data() + text.size(), number);
    return end ? static_cast<std::size_t>(end - text.data()) : 0;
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
    if (first == end || !(isasciidigit(*first) || *first == '.'))
        return false;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    number = value;
    return true;
}

bool readshiftednumber(std::string_view text, int shift, double &number)
{
    double unshifted = 0;
    if (!readnumber(text, unshifted))
        return false;
    if (shift == 0 || unshifted == 0) {
        number = unshifted;
        return true;
    }
    // The exponent, sent or not, takes the shift: the text is then read
    // once, and so rounded once.
    std::string_view mantissa = text;
    long exponent = 0;
    const std::size_t letter = text.find_first_of("eE");
    if (letter != std::string_view::npos) {
        mantissa = text.substr(0, letter);
        std::string_view sent = text.substr(letter + 1);
        if (!sent.empty() && sent[0] == '+')
            sent.remove_prefix(1);
        const auto read = std::from_chars(sent.data(), sent.data() + sent.size(), exponent);
        if (read.ec != std::errc() || read.ptr != sent.data() + sent.size())
            return false;
    }
    std::string shifted(mantissa);
    shifted += 'e';
    shifted += std::to_string(exponent + shift);
    double value = 0;
    if (!readnumber(shifted, value))
        return false;
    number = value;
    return true;
}

namespace {

// Whether c may not stand in the unit of a plain group: "(", ")", "*" (0x28
// to 0x2A, told in one comparison) and the line feed.
bool endsplainunit(char c)
{
    return static_cast<unsigned char>(c - '(') <= '*' - '(' || c == '\n';
}

}  // namespace

bool readplaingroup(std::string_view groups, double &number, std::string_view &unit)
{
    if (groups.size() < 3 || groups.front() != '(' || groups.back() != ')')
        return false;
    // The number is read up to the group's ")" without counting bytes off
    // against the group's end: a ")" ends it before that.
    const char *const close = groups.data() + groups.size() - 1;
    double value = 0;
    const char *const numberend = readplain<false>(groups.data() + 1, close, value);
    if (!numberend)
        return false;
    std::string_view sentunit;
    if (numberend != close) {
        if (*numberend != '*')
            return false;
        sentunit = std::string_view(numberend + 1, static_cast<std::size_t>(close - numberend - 1));
        for (const char c : sentunit) {
            if (endsplainunit(c))
                return false;
        }
    }
    number = value;
    unit = sentunit;
    return true;
}
