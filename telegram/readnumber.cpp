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

// readplaindecimal a byte at a time.
std::size_t readplaindecimalbybytes(std::string_view text, double &number)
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
    for (; at != end && isasciidigit(*at); ++at)
        whole = whole * 10 + static_cast<unsigned>(*at - '0');
    const long wholedigits = at - first;
    std::uint64_t fraction = 0;
    long decimals = 0;
    if (at != end && *at == '.') {
        const char *const fractionfirst = ++at;
        for (; at != end && isasciidigit(*at); ++at)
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

// Eight bytes of text from at on, the first in the lowest byte; bytes past
// the end of text are zero. text holds eight bytes at least.
std::uint64_t chunkat(std::string_view text, std::size_t at)
{
    const std::size_t from = std::min(at, text.size() - 8);
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + from, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    chunk = __builtin_bswap64(chunk);
#endif
    const std::size_t skipped = at - from;  // 0 to 8
    return skipped < 8 ? chunk >> (8 * skipped) : 0;
}

// How many bytes of chunk, from the first on, are ASCII digits (0 to 8),
// worked out for the eight at once.
int leadingdigits(std::uint64_t chunk)
{
    const std::uint64_t highnotthree = (chunk & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
    const std::uint64_t lowabovenine = ((chunk & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull;
    const std::uint64_t notdigit = highnotthree | lowabovenine;
    return notdigit == 0 ? 8 : __builtin_ctzll(notdigit) / 8;
}

// The value of the first count (0 to 7) bytes of chunk, which are digits:
// moved to the top behind zeros, then combined in pairs, fours and eights.
std::uint64_t digitsvalue(std::uint64_t chunk, int count)
{
    const int moved = count > 0 ? count : 1;
    chunk = (chunk << (8 * (8 - moved))) & 0x0F0F0F0F0F0F0F0Full;
    chunk = (chunk * 2561) >> 8;
    chunk = ((chunk & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    chunk = ((chunk & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return count > 0 ? chunk : 0;
}

// readplaindecimal eight bytes at a time, for a text of eight bytes at
// least whose whole part and decimals have fewer than eight digits each
// (the numbers meters send); the others go byte by byte. No branch depends
// on how many digits there are.
std::size_t readplaindecimalbywords(std::string_view text, double &number)
{
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+')
        ++at;
    const std::uint64_t first = chunkat(text, at);
    const int wholedigits = leadingdigits(first);
    if (wholedigits == 8)
        return readplaindecimalbybytes(text, number);
    const std::uint64_t whole = digitsvalue(first, wholedigits);
    at += static_cast<std::size_t>(wholedigits);
    std::uint64_t fraction = 0;
    int decimals = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::uint64_t second = chunkat(text, at);
        decimals = leadingdigits(second);
        if (decimals == 8)
            return readplaindecimalbybytes(text, number);
        fraction = digitsvalue(second, decimals);
        at += static_cast<std::size_t>(decimals);
    }
    if (wholedigits + decimals == 0)
        return 0;
    // At most 14 digits: below 2^53, exact as a double. The one division
    // rounds to the nearest double.
    const std::uint64_t digits = whole * wholetens[decimals] + fraction;
    const double magnitude = static_cast<double>(digits) / exacttens[decimals];
    number = negative ? -magnitude : magnitude;
    return at;
}

}  // namespace

std::size_t readplaindecimal(std::string_view text, double &number)
{
    if (text.size() >= 8)
        return readplaindecimalbywords(text, number);
    return readplaindecimalbybytes(text, number);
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
    // Cut without substr, whose range check the walk paid on every number
    // line (some 150 instructions a walk of the benchmark's telegram).
    const std::string_view inner(groups.data() + 1, groups.size() - 2);
    double value = 0;
    const std::size_t length = readplaindecimal(inner, value);
    if (length == 0)
        return false;
    std::string_view sentunit;
    if (length < inner.size()) {
        if (inner[length] != '*')
            return false;
        sentunit = std::string_view(inner.data() + length + 1, inner.size() - length - 1);
        for (const char c : sentunit) {
            if (endsplainunit(c))
                return false;
        }
    }
    number = value;
    unit = sentunit;
    return true;
}
