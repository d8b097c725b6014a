#pragma once

#include "telegram/TelegramField.h"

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
