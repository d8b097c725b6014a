#pragma once

#include <QString>
#include <variant>

// The value of a decoded telegram line: a text, or a number for the codes
// whose readings are numeric.
using FieldValue = std::variant<QString, double>;

// One decoded telegram line, ready to be shown in a row of the window.
struct TelegramField {
    QString description;  // from the OBIS table
    FieldValue value;
    QString unit;         // possibly empty
};
