#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The tokenizer of a reading line as a meter sends it, "1-0:1.8.1(001234.567*kWh)":
// an OBIS code, then the value groups "(...)". Both decoders and the
// bridge's telegram writer cut lines with it; each applies its own reading
// of odd groups on top (see nextgroup).

// The value groups of an OBIS code as P1 sends it, A-B:C.D.E; P1 leaves out
// the last group F. A is the medium (0 abstract, 1 electricity), B the
// channel (1 to 4 for M-Bus devices), C the quantity, D the processing, E
// the tariff or the like.
struct ObisId {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    std::uint8_t d = 0;
    std::uint8_t e = 0;
};

// The five groups in one number, a in the highest bits; equal ids give
// equal numbers and no others.
inline std::uint64_t packedobis(ObisId id)
{
    return std::uint64_t(id.a) << 32 | std::uint64_t(id.b) << 24 | std::uint64_t(id.c) << 16
           | std::uint64_t(id.d) << 8 | std::uint64_t(id.e);
}

inline bool operator==(ObisId left, ObisId right)
{
    return packedobis(left) == packedobis(right);
}

inline bool operator!=(ObisId left, ObisId right)
{
    return !(left == right);
}

// Reads code as an OBIS code "A-B:C.D.E", each group 0 to 255 in decimal.
// Also takes the forms meters and documents show besides: a colon for the
// point between C and D ("1-0:72:32.0") and a trailing F group after "." or
// "*" ("1-0:31.7.0.255"), which is dropped. False, id unchanged, for
// anything else (blanks included).
bool readobisid(std::string_view code, ObisId &id);

// Reads the OBIS code that text begins with, as readobisid does, stopping
// at the first character that cannot continue it. Returns how many
// characters the code took, 0 (id unchanged) when text does not begin with
// one. readobisid(code) holds when this takes all of code.
std::size_t readobisprefix(std::string_view text, ObisId &id);

// The longest code as obistext writes it, "255-255:255.255.255".
constexpr std::size_t longestobistext = 19;

// Writes id as "A-B:C.D.E" into text; returns how many bytes that took.
std::size_t writeobiscode(ObisId id, char (&text)[longestobistext]);

// The code as "A-B:C.D.E".
QString obistext(ObisId id);

// A reading line cut into its code and its groups.
struct ReadingLine {
    std::string_view code;    // the text before the first "(" (the whole line when it has none)
    std::string_view groups;  // the line from its first "(" on; empty when it has none
    ObisId id;                // the code's groups, when isobis
    bool isobis = false;      // code is an OBIS code as readobisid reads it
};

// Cuts line at its first "(", reading the code before it. Reads the code
// first, so that a line of an OBIS code is crossed once.
ReadingLine splitreadingline(std::string_view line);

// One group of a text: where its "(" is and where the first ")" after it
// is, npos when none follows.
struct GroupBounds {
    std::size_t open = 0;
    std::size_t close = std::string_view::npos;

    bool closed() const { return close != std::string_view::npos; }
};

// Where a scan of the groups of a text stands: from is where the next "("
// is looked for.
struct GroupCursor {
    std::string_view text;
    std::size_t from = 0;
};

// Finds the next group of the cursor's text: its next "(" at or after from,
// and the first ")" behind that. Moves from behind the ")" (to the end of
// the text for an unclosed group); false, cursor unchanged, when no "(" is
// left. Groups do not nest: "((x))" is the group "(x" and a stray ")".
bool nextgroup(GroupCursor &cursor, GroupBounds &group);

// The text between a group's "(" and its ")", or up to the end of text for
// an unclosed group.
std::string_view innertext(std::string_view text, const GroupBounds &group);

// Where c first is in text from from on, or npos. Reading lines are short:
// a plain loop beats a call to memchr on them.
std::size_t findbyte(std::string_view text, char c, std::size_t from = 0);

// The inner text of a group cut at its first "*": the value before it and
// the unit, all behind it (both decoders take what they need of that).
struct ValueWithUnit {
    std::string_view value;  // all of the inner text when it holds no "*"
    std::string_view unit;   // empty when there is no "*" or nothing follows it
};

ValueWithUnit splitunit(std::string_view inner);
