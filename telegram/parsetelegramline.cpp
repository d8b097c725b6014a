#include "telegram/parsetelegramline.h"

#include "telegram/hexbytes.h"
#include "telegram/metertime.h"
#include "telegram/obiscodes.h"
#include "telegram/readingline.h"
#include "telegram/readnumber.h"
#include "telegram/units.h"
#include "telegram/utf8.h"

#include <cstring>

namespace {

constexpr auto npos = std::string_view::npos;

// Where the last line feed in text is, or npos. memrchr looks at many bytes
// at once, where rfind takes one at a time: some 250 instructions fewer a
// walk of the benchmark's DSMR 5.0 telegram (callgrind), most on its
// identifiers.
std::size_t lastlinefeed(std::string_view text)
{
    const void *found = text.empty() ? nullptr : memrchr(text.data(), '\n', text.size());
    return found ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data()) : npos;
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

}  // namespace

FieldValue classvalue(ValueClass valueclass, std::string_view numberpart)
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

namespace {

// The general way, for any line of a code: the value is the last of its
// first two groups, cut at "*" into number part and unit (an identifier
// keeps all of it, without a unit). False, parts untouched, when the line
// has no group.
bool cutgroups(std::string_view groupstext, ValueClass valueclass, TelegramLineParts &parts)
{
    std::string_view groups[2];
    const int count = findgroups(groupstext, groups);
    if (count == 0)
        return false;
    std::string_view value = groups[count - 1];
    if (count == 1 && valueclass == ValueClass::timestamp && !value.empty())
        value.remove_suffix(lastcharactersize(value));  // the summer/winter letter

    parts.plainnumber = false;
    if (valueclass == ValueClass::identifier) {
        parts.value = value;
        parts.unit = std::string_view();
        return true;
    }
    const ValueWithUnit split = splitatstar(value);
    parts.value = split.value;
    parts.unit = split.unit;
    return true;
}

// Sets text to share shared's characters. QString's copy assignment is a
// call into the library, its copy and its move are inline: some 140
// instructions fewer a walk of the benchmark's telegram (callgrind).
void sharetext(QString &text, const QString &shared)
{
    text = QString(shared);
}

}  // namespace

bool cuttelegramline(std::string_view line, TelegramLineParts &parts)
{
    // A line without "(" has no group and so gives nothing, code or not.
    std::size_t open = 0;
    const ObisCode *entry = findlinecode(line, open);
    if (!entry)
        return false;
    const std::string_view groups(line.data() + open, line.size() - open);
    // The line most codes send, one group "(number)" or "(number*unit)" and
    // nothing behind it, the number plain (see readplaingroup), is read in
    // one pass as the general way would.
    if (entry->valueclass == ValueClass::number && readplaingroup(groups, parts.number, parts.unit)) {
        parts.entry = entry;
        parts.plainnumber = true;
        return true;
    }
    if (!cutgroups(groups, entry->valueclass, parts))
        return false;
    parts.entry = entry;
    return true;
}

bool decodetelegramline(std::string_view line, TelegramField &field)
{
    TelegramLineParts parts;
    if (!cuttelegramline(line, parts))
        return false;
    sharetext(field.description, parts.entry->description);
    if (parts.plainnumber)
        field.value = parts.number;
    else
        field.value = classvalue(parts.entry->valueclass, parts.value);
    field.unit = sentunittext(parts.unit);
    return true;
}

std::optional<TelegramField> parsetelegramline(std::string_view line)
{
    std::optional<TelegramField> field(std::in_place);
    if (!decodetelegramline(line, *field))
        field.reset();
    return field;
}
