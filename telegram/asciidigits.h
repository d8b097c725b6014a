#pragma once

#include <cstddef>
#include <string_view>

// Whether c is one of the ASCII digits "0" to "9", whatever the locale.
constexpr bool isasciidigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of the two ASCII digits of text at at and at + 1, which are digits.
constexpr int twodigitvalue(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}
