#pragma once

#include <QByteArray>

#include <string_view>

// The value of a hexadecimal digit, in either case; -1 for any other character.
constexpr int hexdigitvalue(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
}

// Decodes hex, pairs of hexadecimal digits, into bytes, which has room for
// hex.size() / 2 of them. False when hex has an odd size or a character that
// is no hexadecimal digit; bytes may then be partly written.
bool decodehex(std::string_view hex, char *bytes);

// The bytes hex encodes, decoded once: on the stack when they are few (as
// identifiers and most messages are), on the heap otherwise.
class DecodedHex {
public:
    explicit DecodedHex(std::string_view hex);
    DecodedHex(const DecodedHex &) = delete;
    DecodedHex &operator=(const DecodedHex &) = delete;

    // Whether hex was pairs of hexadecimal digits (see decodehex).
    bool valid() const { return isvalid; }
    // The decoded bytes; meaningful only when valid.
    std::string_view bytes() const { return decoded; }

private:
    char shortbytes[128];
    QByteArray longbytes;
    std::string_view decoded;
    bool isvalid = false;
};
