#pragma once

#include "telegram/obisregistry.h"

#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

// The window's rows: a view over the registry of codes (obisregistry). Each
// row names the registry entry it shows by its code and adds the window's
// own display rule: its description and how its value text is shown.
// Which group holds that value text is parsetelegramline's rule.

// How the value text of a line is turned into a field's value.
enum class ValueClass {
    timestamp,   // YYMMDDhhmmss, shown as DD-MM-YYYY hh:mm:ss
    text,        // leading zeros removed
    number,      // a decimal number, held as a double
    identifier,  // hexadecimal pairs, each a byte of UTF-8 text
};

// One OBIS code that the window shows, with the description its row shows
// and the class of its value.
struct ObisCode {
    std::string_view code;  // the registry entry shown, by its code as obisdefinitions writes it
    QString description;
    ValueClass valueclass;
};

// The 26 codes the program shows, in a fixed order; never changes.
extern const std::array<ObisCode, 26> obiscodes;

// Every code of obiscodes is this long at least and at most, and holds no "(".
constexpr std::size_t shortestobiscode = 9;
constexpr std::size_t longestobiscode = 11;

// The rows are found through a small table of their own, built once from
// the registry entries they name: a lookup costs the same however many
// codes the registry holds.

// The entry whose code equals code exactly (case, blanks and every other
// byte count); nullptr when code is not in the table.
const ObisCode *findobiscode(std::string_view code);

// The entry that shows definition; nullptr when the window shows none.
const ObisCode *findobiscode(const ObisDefinition &definition);

// The entry whose code, as the registry writes it, is all of line before
// its first "(", and where that "(" is (open); nullptr, open unchanged, when
// there is none. Reads only the few bytes where a row's code can end.
const ObisCode *findlinecode(std::string_view line, std::size_t &open);
