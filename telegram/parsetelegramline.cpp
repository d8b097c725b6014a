#include "telegram/parsetelegramline.h"

#include "telegram/hexbytes.h"
#include "telegram/obiscodes.h"
#include "telegram/readnumber.h"
#include "telegram/utf8.h"

#include <QDate>
#include <QTime>

#include <cstring>


namespace {

constexpr auto npos = std::string_view::npos;

// Where the last line feed in text is, or npos.
std::size_t lastlinefeed(std::string_view text)
{
    std::size_t last = npos;
    for (std::size_t from = 0; from < text.size();) {
        const void *found = std::memchr(text.data() + from, '\n', text.size() - from);
        if (!found)
            break;
        last = static_cast<std::size_t>(static_cast<const char *>(found) - text.data());
        from = last + 1;
    }
    return last;
}

// The inner texts of the first two groups of line; returns how many were
// found (0 to 2). A group runs from a "(" to the first ")" after it and holds
// no line feed; the scan goes on behind each group.
int findgroups(std::string_view line, std::string_view (&groups)[2])
{
    int count = 0;
    std::size_t from = 0;
    while (count < 2) {
        const std::size_t open = line.find('(', from);
        if (open == npos)
            break;
        const std::size_t close = line.find(')', open + 1);
        if (close == npos)
            break;  // no later "(" has a ")" after it either
        const std::string_view inner = line.substr(open + 1, close - open - 1);
        const std::size_t linefeed = lastlinefeed(inner);
        if (linefeed != npos) {
            // Every "(" before that line feed has the same ")" behind it.
            from = open + 1 + linefeed + 1;
            continue;
        }
        groups[count++] = inner;
        from = close + 1;
    }
    return count;
}

// Where c first is in text, or npos. The texts are short: a plain loop
// beats a call to memchr.
std::size_t findbyte(std::string_view text, char c)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == c)
            return at;
    }
    return npos;
}

// A value text cut at "*": the number part before the first one, the unit
// up to the second one.
struct SplitValue {
    std::string_view numberpart;
    std::string_view unit;
};

SplitValue splitatstar(std::string_view value)
{
    const std::size_t star = findbyte(value, '*');
    if (star == npos)
        return {value, {}};
    const std::string_view unit = value.substr(star + 1);
    return {value.substr(0, star), unit.substr(0, findbyte(unit, '*'))};
}

// The unit as text; the usual ones share one text each.
QString unittext(std::string_view unit)
{
    switch (unit.size()) {
    case 0:
        return QString();
    case 1:
        if (unit[0] == 'V')
            return QStringLiteral("V");
        if (unit[0] == 'A')
            return QStringLiteral("A");
        break;
    case 2:
        if (unit == "kW")
            return QStringLiteral("kW");
        if (unit == "m3")
            return QStringLiteral("m3");
        break;
    case 3:
        if (unit == "kWh")
            return QStringLiteral("kWh");
        break;
    default:
        break;
    }
    return utf8text(unit);
}

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// Hexadecimal pairs as UTF-8 text; false when they are not that.
bool identifiertext(std::string_view hex, QString &text)
{
    const DecodedHex decoded(hex);
    if (!decoded.valid() || !isutf8(decoded.bytes()))
        return false;
    text = utf8text(decoded.bytes());
    return true;
}

int twodigits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// YYMMDDhhmmss (or YYMMDDhhmms) as "DD-MM-20YY hh:mm:ss"; false when it is
// shorter, holds a non-digit among its first twelve characters, or names no
// real date and time.
bool timestamptext(std::string_view number, QString &text)
{
    if (number.size() < 11)
        return false;
    const std::string_view fields = number.substr(0, 12);
    for (char c : fields) {
        if (!isdigit(c))
            return false;
    }
    const int year = 2000 + twodigits(fields, 0);
    const int month = twodigits(fields, 2);
    const int day = twodigits(fields, 4);
    const int hour = twodigits(fields, 6);
    const int minute = twodigits(fields, 8);
    const int second = fields.size() == 12 ? twodigits(fields, 10) : fields[10] - '0';
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return false;
    const char written[19] = {
        fields[4], fields[5], '-', fields[2], fields[3], '-', '2', '0', fields[0], fields[1], ' ',
        fields[6], fields[7], ':', fields[8], fields[9], ':',
        char('0' + second / 10), char('0' + second % 10)};
    text = QString::fromLatin1(written, sizeof written);
    return true;
}

// The value text without its leading "0" characters.
std::string_view withoutleadingzeros(std::string_view text)
{
    const std::size_t first = text.find_first_not_of('0');
    return first == npos ? std::string_view() : text.substr(first);
}

FieldValue convertvalue(ValueClass valueclass, std::string_view numberpart)
{
    QString text;
    switch (valueclass) {
    case ValueClass::identifier:
        if (identifiertext(numberpart, text))
            return text;
        break;
    case ValueClass::timestamp:
        if (timestamptext(numberpart, text))
            return text;
        break;
    case ValueClass::text:
        return utf8text(withoutleadingzeros(numberpart));
    case ValueClass::number: {
        double number = 0;
        if (readnumber(numberpart, number))
            return number;
        break;
    }
    }
    // Does not fit its class: show what the meter sent, its unit apart.
    return utf8text(numberpart);
}

// The line most codes send: one group "(number)" or "(number*unit)" and
// nothing behind it, the number plain (see readplaindecimal) and the unit
// free of "(", ")", "*" and line feeds. Reads it in one pass as the general
// way below would; false for any other line, left to the general way.
bool readplainnumber(std::string_view groups, const ObisCode &entry, std::optional<TelegramField> &field)
{
    double number = 0;
    std::string_view unit;
    if (!readplaingroup(groups, number, unit))
        return false;
    field.emplace(TelegramField{entry.description, number, unittext(unit)});
    return true;
}

// The entry whose code is the text before the first "(" of line, and where
// that "(" is; nullptr when there is none. The codes of the table are 9 to
// 11 bytes and hold no "(", so only a "(" at 9, 10 or 11 can follow one: if
// the text before such a "(" is a code of the table, that "(" is the first.
// No scan of the line is needed.
const ObisCode *findlinecode(std::string_view line, std::size_t &open)
{
    for (std::size_t length = shortestobiscode; length <= longestobiscode && length < line.size(); ++length) {
        if (line[length] != '(')
            continue;
        if (const ObisCode *entry = findobiscode(line.substr(0, length))) {
            open = length;
            return entry;
        }
    }
    return nullptr;
}

// The general way, for any line of entry's code: the value is the last of
// its first two groups, cut at "*" into number part and unit. Sets field
// when the line has a group.
void readgroups(std::string_view groupstext, const ObisCode &entry, std::optional<TelegramField> &field)
{
    std::string_view groups[2];
    const int count = findgroups(groupstext, groups);
    if (count == 0)
        return;
    std::string_view value = groups[count - 1];
    if (count == 1 && entry.valueclass == ValueClass::timestamp && !value.empty())
        value.remove_suffix(lastcharactersize(value));  // the summer/winter letter

    if (entry.valueclass == ValueClass::identifier) {
        field.emplace(TelegramField{entry.description, convertvalue(entry.valueclass, value), QString()});
        return;
    }
    const SplitValue split = splitatstar(value);
    field.emplace(TelegramField{entry.description, convertvalue(entry.valueclass, split.numberpart),
                                unittext(split.unit)});
}

}  // namespace

std::optional<TelegramField> parsetelegramline(std::string_view line)
{
    // One field returned from every path, built in place.
    std::optional<TelegramField> field;
    // A line without "(" has no group and so gives nothing, code or not.
    std::size_t open = 0;
    const ObisCode *entry = findlinecode(line, open);
    if (!entry)
        return field;
    const std::string_view groupstext = line.substr(open);  // no "(" before open
    if (entry->valueclass != ValueClass::number || !readplainnumber(groupstext, *entry, field))
        readgroups(groupstext, *entry, field);
    return field;
}
