#pragma once

#include "telegram/TelegramField.h"
#include "telegram/obiscodes.h"

#include <optional>
#include <string_view>

// Decodes one telegram line, given as its raw bytes without the CR LF that
// ends it, into the field its row shows, or nothing when the line's OBIS code
// (the text before its first "(") is not in obiscodes.
//
// The value text is the inner text of the second group "(...)" of the line,
// or of its only group (for the timestamp without its last character); a
// group never spans a line feed. It is converted by the code's class:
// identifier as hexadecimal UTF-8 bytes, timestamp YYMMDDhhmmss as
// "DD-MM-YYYY hh:mm:ss", text with its leading zeros removed, number as the
// nearest double; the unit follows the first "*" up to a second one.
//
// A line of a known code without any group gives nothing. A value text that
// does not fit its class gives a field holding that value text unchanged, as
// text, with the unit after "*" (none for an identifier). Bytes above 0x7F
// reach texts decoded as UTF-8, invalid sequences replaced. Never throws.
std::optional<TelegramField> parsetelegramline(std::string_view line);

// The same decoding into a field the caller keeps from line to line (the
// walk of a block does): true with every member of field set to what
// parsetelegramline gives; false, field untouched, when that is nothing.
bool decodetelegramline(std::string_view line, TelegramField &field);

// A line of a row's code cut as the decoding above reads it, before any
// text is made of it.
struct TelegramLineParts {
    const ObisCode *entry = nullptr;  // the row's code
    bool plainnumber = false;         // the value is number; otherwise it is value, made by classvalue
    double number = 0;
    std::string_view value;           // the value text (its number part), within the line
    std::string_view unit;            // the unit text, within the line; empty for none
};

// Cuts line as decodetelegramline reads it: true with parts set, the field
// being entry's description, the value number (plainnumber) or
// classvalue(entry's class, value), the unit sentunittext(unit); false,
// parts untouched, where decodetelegramline gives nothing.
bool cuttelegramline(std::string_view line, TelegramLineParts &parts);

// A value text as a field of valueclass shows it (see parsetelegramline):
// a number for a number that reads as one, otherwise text.
FieldValue classvalue(ValueClass valueclass, std::string_view value);
