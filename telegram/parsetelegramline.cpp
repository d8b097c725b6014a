#include "telegram/parsetelegramline.h"

#include "telegram/hexbytes.h"
#include "telegram/metertime.h"
#include "telegram/obiscodes.h"
#include "telegram/readingline.h"
#include "telegram/readnumber.h"
#include "telegram/units.h"
#include "telegram/utf8.h"

namespace {

constexpr auto npos = std::string_view::npos;

// Where the last line feed in text is, or npos.
std::size_t lastlinefeed(std::string_view text)
{
    return text.rfind('\n');
}

// The inner texts of the first two groups of line as the window reads
// groups: only closed ones, and none that holds a line feed. Returns how
// many were found (0 to 2). The scan goes on behind each group; after a
// group holding a line feed, behind its last line feed.
int findgroups(std::string_view line, std::string_view (&groups)[2])
{
    int count = 0;
    GroupCursor cursor{line};
    GroupBounds group;
    while (count < 2 && nextgroup(cursor, group) && group.closed()) {
        // No later "(" has a ")" after it either once one has none.
        const std::string_view inner = innertext(line, group);
        const std::size_t linefeed = lastlinefeed(inner);
        if (linefeed != npos) {
            // Every "(" before that line feed has the same ")" behind it.
            cursor.from = group.open + 1 + linefeed + 1;
            continue;
        }
        groups[count++] = inner;
    }
    return count;
}

// A value text cut at "*": the number part before the first one, the unit
// up to the second one.
ValueWithUnit splitatstar(std::string_view value)
{
    ValueWithUnit split = splitunit(value);
    split.unit = split.unit.substr(0, findbyte(split.unit, '*'));
    return split;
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

// YYMMDDhhmmss (or YYMMDDhhmms) as "DD-MM-20YY hh:mm:ss"; false when it is
// shorter, holds a non-digit among its first twelve characters, or names no
// real date and time.
bool timestamptext(std::string_view number, QString &text)
{
    MeterClock clock;
    if (!readmeterclock(number.substr(0, 12), clock) || !isrealclock(clock))
        return false;
    text = daymonthyeartext(clock);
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

// Sets text to share shared's characters. QString's copy assignment is a
// call into the library, its copy and its move are inline: some 140
// instructions fewer a walk of the benchmark's telegram (callgrind).
void sharetext(QString &text, const QString &shared)
{
    text = QString(shared);
}

// The line most codes send: one group "(number)" or "(number*unit)" and
// nothing behind it, the number plain (see readplaindecimal) and the unit
// free of "(", ")", "*" and line feeds. Reads it in one pass as the general
// way below would; false, field untouched, for any other line, left to the
// general way.
bool readplainnumber(std::string_view groups, const ObisCode &entry, TelegramField &field)
{
    double number = 0;
    std::string_view unit;
    if (!readplaingroup(groups, number, unit))
        return false;
    sharetext(field.description, entry.description);
    field.value = number;
    field.unit = sentunittext(unit);
    return true;
}

// The general way, for any line of entry's code: the value is the last of
// its first two groups, cut at "*" into number part and unit. Sets field
// when the line has a group; false, field untouched, when it has none.
bool readgroups(std::string_view groupstext, const ObisCode &entry, TelegramField &field)
{
    std::string_view groups[2];
    const int count = findgroups(groupstext, groups);
    if (count == 0)
        return false;
    std::string_view value = groups[count - 1];
    if (count == 1 && entry.valueclass == ValueClass::timestamp && !value.empty())
        value.remove_suffix(lastcharactersize(value));  // the summer/winter letter

    sharetext(field.description, entry.description);
    if (entry.valueclass == ValueClass::identifier) {
        field.value = convertvalue(entry.valueclass, value);
        field.unit = QString();
        return true;
    }
    const ValueWithUnit split = splitatstar(value);
    field.value = convertvalue(entry.valueclass, split.value);
    field.unit = sentunittext(split.unit);
    return true;
}

}  // namespace

bool decodetelegramline(std::string_view line, TelegramField &field)
{
    // A line without "(" has no group and so gives nothing, code or not.
    std::size_t open = 0;
    const ObisCode *entry = findlinecode(line, open);
    if (!entry)
        return false;
    const std::string_view groups(line.data() + open, line.size() - open);
    if (entry->valueclass == ValueClass::number && readplainnumber(groups, *entry, field))
        return true;
    return readgroups(groups, *entry, field);
}

std::optional<TelegramField> parsetelegramline(std::string_view line)
{
    std::optional<TelegramField> field(std::in_place);
    if (!decodetelegramline(line, *field))
        field.reset();
    return field;
}
