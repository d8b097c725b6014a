#pragma once

#include <string_view>

// Reads text as a decimal number: one optional sign ("+" or "-"), digits
// with at most one decimal point, an optional exponent; gives the double
// nearest to it in number, whatever the locale. False, with number
// unchanged, for anything else (blanks, "inf", "nan", hexadecimal, a comma)
// and for numbers beyond the range of a double. "-0" gives negative zero.
bool readnumber(std::string_view text, double &number);

// Reads text as readnumber does, its decimal point first moved shift places
// (to the right for a positive shift): the double nearest to the decimal
// number text times ten to the power shift, rounded once, so that
// "737.28" with shift -3 gives exactly the double of 0.73728. False, with
// number unchanged, where readnumber gives false or the result is beyond
// the range of a double.
bool readshiftednumber(std::string_view text, int shift, double &number);

// Reads the plain decimal number that text begins with, [+-]digits[.digits]
// with at least one digit, when its digits fit a double exactly (at most 19
// digits, their value at most 2^53); then number is the double nearest to
// it, as readnumber gives. Returns how many characters it took, 0 (number
// unchanged) when text does not begin with such a number: then readnumber
// may still read what it holds.
std::size_t readplaindecimal(std::string_view text, double &number);

// Reads the group most reading lines send, "(number)" or "(number*unit)"
// and nothing behind it: the number plain (see readplaindecimal), the unit
// free of "(", ")", "*" and line feeds. False, number and unit unchanged,
// for any other groups.
bool readplaingroup(std::string_view groups, double &number, std::string_view &unit);
