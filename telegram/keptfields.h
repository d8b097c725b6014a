#pragma once

#include "telegram/TelegramField.h"
#include "telegram/obiscodes.h"
#include "telegram/parsetelegramline.h"
#include "telegram/textcache.h"

#include <QString>

#include <array>
#include <string_view>

// The field of every row's code as a walk fills it, each kept from line to
// line and from telegram to telegram with the bytes its value text and its
// unit were made from: a meter sends the same version, serial and rate in
// every telegram, and a text made anew costs an allocation and its release.
// The memory held is bounded: 26 fields, each holding the texts of the last
// line of its code.
class KeptFields {
public:
    // Every field holds its row's description.
    KeptFields();

    // Decodes line as decodetelegramline does, into the field of its code,
    // and returns that field, equal to what decodetelegramline gives (the
    // description, value and unit): a value text or unit made from the same
    // bytes as for the code's last line is not made again. nullptr, every
    // field untouched, when decodetelegramline gives nothing. The field
    // holds until the next call.
    const TelegramField *decode(std::string_view line);

private:
    struct Row {
        TelegramField field;
        KeptBytes value;  // field.value is classvalue() of these bytes (none for a plain number)
        KeptBytes unit;   // field.unit is sentunittext() of these bytes (none for a usual unit)
        int usualunit = 0;  // field.unit is usualunittext() of this usual unit; 0 for none
    };
    std::array<Row, std::tuple_size<decltype(obiscodes)>::value> rows;
    // The parts of the last line cut, kept instead of made for every line:
    // cuttelegramline sets what the line's parts are read by.
    TelegramLineParts parts;
};
