/*
 * Cuts a meter line into views of the caller's own bytes, so every piece stays usable only as long
 * as that line does. splitreadingline tries the OBIS code first and hands on the text from the
 * first "(", which nextgroup then walks one group per call through the caller's cursor. innertext
 * and splitunit narrow a found group down to value and unit. Nothing here keeps state between
 * calls.
 */
#include "telegram/readingline.h"

#include "telegram/asciidigits.h"


namespace {

constexpr auto npos = std::string_view::npos;

// Reads a group of one to three digits at at, up to 255; false when there
// is none or it is larger. (A fourth digit is left for the separator test
// to refuse.)
bool readvaluegroup(const char *&at, const char *end, unsigned &value)
{
    if (at == end || !isasciidigit(*at))
        return false;
    value = static_cast<unsigned>(*at++ - '0');
    for (int more = 0; more < 2 && at != end && isasciidigit(*at); ++more)
        value = value * 10 + static_cast<unsigned>(*at++ - '0');
    return value <= 255;
}

// Steps over the separator at at when it is one of first and second.
bool readseparator(const char *&at, const char *end, char first, char second)
{
    if (at == end || (*at != first && *at != second))
        return false;
    ++at;
    return true;
}

}  // namespace

std::size_t readobisprefix(std::string_view text, ObisId &id)
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *at = begin;
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    const bool read = readvaluegroup(at, end, a) && readseparator(at, end, '-', '-')
                      && readvaluegroup(at, end, b) && readseparator(at, end, ':', ':')
                      && readvaluegroup(at, end, c) && readseparator(at, end, '.', ':')
                      && readvaluegroup(at, end, d) && readseparator(at, end, '.', '.')
                      && readvaluegroup(at, end, e);
    if (!read)
        return 0;
    const char *const beforef = at;
    // A separator without a usable F behind it is given back: "1-0:1.8.1." counts 9 characters,
    // not 10, so readobisid refuses it.
    if (!(readseparator(at, end, '.', '*') && readvaluegroup(at, end, f)))
        at = beforef;  // no F group
    if (at != end && isasciidigit(*at))
        return 0;  // a group of four digits
    id = ObisId{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
                static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(e)};
    return static_cast<std::size_t>(at - begin);
}

bool readobisid(std::string_view code, ObisId &id)
{
    ObisId read;
    // An empty code would otherwise pass, as 0 characters read equals its size. The local read
    // keeps id unchanged when only the start of code matches.
    if (code.empty() || readobisprefix(code, read) != code.size())
        return false;
    id = read;
    return true;
}

std::size_t writeobiscode(ObisId id, char (&text)[longestobistext])
{
    const std::uint8_t groups[5] = {id.a, id.b, id.c, id.d, id.e};
    const char separators[5] = {'-', ':', '.', '.', '\0'};
    std::size_t at = 0;
    for (int group = 0; group < 5; ++group) {
        const unsigned value = groups[group];
        // Both tests look at the whole value, so 105 keeps its middle zero while 7 gets no leading
        // ones. Five groups of three digits and four separators fill the 19 bytes exactly; no
        // terminating null is written.
        if (value >= 100)
            text[at++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            text[at++] = static_cast<char>('0' + value / 10 % 10);
        text[at++] = static_cast<char>('0' + value % 10);
        if (separators[group] != '\0')
            text[at++] = separators[group];
    }
    return at;
}

QString obistext(ObisId id)
{
    char text[longestobistext];
    return QString::fromLatin1(text, static_cast<int>(writeobiscode(id, text)));
}

ReadingLine splitreadingline(std::string_view line)
{
    ReadingLine split;
    std::size_t open = readobisprefix(line, split.id);
    // The code must reach the "(" or the line's end. "1-0:1.8.1 (5)" stops at the blank, so it is
    // no OBIS code and the id already read is reset below.
    split.isobis = open > 0 && (open == line.size() || line[open] == '(');
    if (!split.isobis) {
        open = findbyte(line, '(', 0);
        split.id = ObisId();
    }
    split.code = line.substr(0, open);
    // open is npos for a line without "(", which substr accepts as a length above but would throw
    // on as a start.
    split.groups = open >= line.size() ? std::string_view() : line.substr(open);
    return split;
}

bool nextgroup(GroupCursor &cursor, GroupBounds &group)
{
    const std::size_t open = findbyte(cursor.text, '(', cursor.from);
    if (open == npos)
        return false;
    group.open = open;
    group.close = findbyte(cursor.text, ')', open + 1);
    // For "(a)(b" from goes to 3, then to 5, the size, where the next call finds nothing and the
    // scan ends.
    cursor.from = group.closed() ? group.close + 1 : cursor.text.size();
    return true;
}

std::string_view innertext(std::string_view text, const GroupBounds &group)
{
    const std::size_t end = group.closed() ? group.close : text.size();
    return text.substr(group.open + 1, end - group.open - 1);
}

std::size_t findbyte(std::string_view text, char c, std::size_t from)
{
    for (std::size_t at = from; at < text.size(); ++at) {
        if (text[at] == c)
            return at;
    }
    return npos;
}

ValueWithUnit splitunit(std::string_view inner)
{
    const std::size_t star = findbyte(inner, '*');
    if (star == npos)
        return {inner, {}};
    // A "*" at the very end is fine: substr may start at the size and gives an empty unit.
    return {inner.substr(0, star), inner.substr(star + 1)};
}
