#include "telegram/parsetelegramline.h"

#include "telegram/hexbytes.h"
#include "telegram/obiscodes.h"
#include "telegram/readnumber.h"
#include "telegram/utf8.h"

#include <QDate>
#include <QTime>


namespace {

constexpr auto npos = std::string_view::npos;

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
        const std::size_t linefeed = inner.rfind('\n');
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

// A value text cut at "*": the number part before the first one, the unit
// up to the second one.
struct SplitValue {
    std::string_view numberpart;
    std::string_view unit;
};

SplitValue splitatstar(std::string_view value)
{
    const std::size_t star = value.find('*');
    if (star == npos)
        return {value, {}};
    const std::string_view unit = value.substr(star + 1);
    return {value.substr(0, star), unit.substr(0, unit.find('*'))};
}

// The unit as text; the usual ones share one text each.
QString unittext(std::string_view unit)
{
    if (unit.empty())
        return QString();
    if (unit == "kWh")
        return QStringLiteral("kWh");
    if (unit == "kW")
        return QStringLiteral("kW");
    if (unit == "V")
        return QStringLiteral("V");
    if (unit == "A")
        return QStringLiteral("A");
    if (unit == "m3")
        return QStringLiteral("m3");
    return utf8text(unit);
}

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// Hexadecimal pairs as UTF-8 text; false when they are not that.
bool identifiertext(std::string_view hex, QString &text)
{
    if (hex.size() % 2 != 0)
        return false;
    char shortbytes[128];
    QByteArray longbytes;
    char *bytes = shortbytes;
    if (hex.size() / 2 > sizeof shortbytes) {
        longbytes.resize(static_cast<int>(hex.size() / 2));
        bytes = longbytes.data();
    }
    if (!decodehex(hex, bytes))
        return false;
    const std::string_view decoded(bytes, hex.size() / 2);
    if (!isutf8(decoded))
        return false;
    text = utf8text(decoded);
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

}  // namespace

std::optional<TelegramField> parsetelegramline(std::string_view line)
{
    const ObisCode *entry = findobiscode(line.substr(0, line.find('(')));
    if (!entry)
        return std::nullopt;

    std::string_view groups[2];
    const int count = findgroups(line, groups);
    if (count == 0)
        return std::nullopt;
    std::string_view value = groups[count - 1];
    if (count == 1 && entry->valueclass == ValueClass::timestamp && !value.empty())
        value.remove_suffix(lastcharactersize(value));  // the summer/winter letter

    if (entry->valueclass == ValueClass::identifier)
        return TelegramField{entry->description, convertvalue(entry->valueclass, value), QString()};
    const SplitValue split = splitatstar(value);
    return TelegramField{entry->description, convertvalue(entry->valueclass, split.numberpart),
                         unittext(split.unit)};
}
