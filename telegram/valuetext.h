#pragma once

#include "telegram/TelegramField.h"

// The text a value field shows for a number: the shortest digits that read
// back as the same double, positional for decimal exponents -4 to 15 with at
// least one digit after the point (1.0, 0.192, 1000000000000000.0), otherwise
// scientific with a signed two-digit exponent (1e-05, 1.5e+16). A negative
// value, negative zero included, gets a minus sign.
QString valuetext(double number);

// A text value unchanged; a number as above.
QString valuetext(const FieldValue &value);
