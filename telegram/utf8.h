#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isutf8(std::string_view bytes);

// The number of bytes of the first character of text, which is not empty:
// the whole sequence when text begins with a well-formed UTF-8 character,
// otherwise one byte (an invalid byte counts as one character).
std::size_t firstcharactersize(std::string_view text);

// The same for the last character of text, which is not empty.
std::size_t lastcharactersize(std::string_view text);

// bytes decoded as UTF-8, each invalid byte replaced by U+FFFD; a leading
// byte-order mark is kept as the character U+FEFF.
QString utf8text(std::string_view bytes);
