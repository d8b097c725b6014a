#include "telegram/readingvalue.h"

#include "telegram/hexbytes.h"
#include "telegram/readingline.h"
#include "telegram/readnumber.h"
#include "telegram/units.h"
#include "telegram/utf8.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr auto npos = std::string_view::npos;
constexpr double notanumber = std::numeric_limits<double>::quiet_NaN();

// The inner text of the next group as the full decoder reads groups: an
// unclosed group runs to the end of the line, and "((x))", sent by some
// meters, is the group x. False when no group is left.
bool nextinner(GroupCursor &cursor, std::string_view &inner)
{
    GroupBounds group;
    if (!nextgroup(cursor, group))
        return false;
    inner = innertext(cursor.text, group);
    const std::string_view text = cursor.text;
    if (group.closed() && !inner.empty() && inner[0] == '(' && cursor.from < text.size()
        && text[cursor.from] == ')') {
        inner.remove_prefix(1);
        ++cursor.from;
    }
    return true;
}

// The first groups of a line, and how many it has in all.
struct FirstGroups {
    static constexpr int kept = 6;
    std::array<std::string_view, kept> inner;
    std::string_view last;
    int count = 0;
};

// The one or two groups of a plain line, "(a)" or "(a)(b)" with nothing
// else: count of them into first; false for any other line.
bool plaingroups(std::string_view groups, int count, FirstGroups &first)
{
    if (groups.size() < 2 || groups.back() != ')' || groups[1] == '(')
        return false;
    const std::size_t close = findbyte(groups, ')');
    if (count == 1) {
        if (close != groups.size() - 1)
            return false;
        first.inner[0] = groups.substr(1, close - 1);
    } else {
        const std::size_t open = close + 1;
        if (open + 1 >= groups.size() || groups[open] != '(' || groups[open + 1] == '(')
            return false;
        const std::string_view second = groups.substr(open + 1, groups.size() - open - 2);
        if (findbyte(second, ')') != npos)
            return false;
        first.inner[0] = groups.substr(1, close - 1);
        first.inner[1] = second;
    }
    first.count = count;
    first.last = first.inner[static_cast<std::size_t>(count - 1)];
    return true;
}

FirstGroups firstgroups(std::string_view groups, int expected)
{
    FirstGroups first;
    if (expected <= 2 && plaingroups(groups, expected, first))
        return first;
    GroupCursor cursor{groups};
    std::string_view inner;
    while (nextinner(cursor, inner)) {
        if (first.count < FirstGroups::kept)
            first.inner[static_cast<std::size_t>(first.count)] = inner;
        first.last = inner;
        ++first.count;
    }
    return first;
}

void appendgroups(std::string_view groups, QStringList &list)
{
    GroupCursor cursor{groups};
    std::string_view inner;
    while (nextinner(cursor, inner))
        list << utf8text(inner);
}

// The number text in unit, which becomes defaultunit when the number
// converts to it by moving its decimal point (Wh to kWh, kV to V: see
// unitshift); converted so, in the text, it is read once and so free of
// the error a division would add. False, number and unit unchanged, when
// text is no number.
bool readinunit(std::string_view text, const QString &defaultunit, double &number, QString &unit)
{
    int shift = 0;
    if (!unitshift(unit, defaultunit, shift))
        return readnumber(text, number);
    if (!readshiftednumber(text, shift, number))
        return false;
    unit = defaultunit;
    return true;
}

// A number with an optional "*unit"; the unit defaults to defaultunit, and
// a value in a unit that converts to defaultunit is converted to it.
// False when the part before "*" is no number; unit is set all the same.
bool readquantity(std::string_view inner, const QString &defaultunit, double &number, QString &unit)
{
    const ValueWithUnit split = splitunit(inner);
    QString sent = split.unit.empty() ? defaultunit : unittext(split.unit);
    unit.swap(sent);
    return readinunit(split.value, defaultunit, number, unit);
}

// A number with its unit, or the text of what is not a number.
void readnumbervalue(std::string_view inner, const QString &defaultunit, Reading &reading)
{
    if (inner.empty()) {
        reading.type = ValueType::empty;
        return;
    }
    double number = 0;
    if (readquantity(inner, defaultunit, number, reading.unit)) {
        reading.type = ValueType::number;
        reading.number = number;
        return;
    }
    reading.type = ValueType::text;
    reading.text = utf8text(splitunit(inner).value);
}

bool iscontrol(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// An equipment identifier: the text its hexadecimal pairs encode when that
// is printable UTF-8; otherwise (all zeros, digits that are no hex, binary)
// the identifier as sent.
QString identifiertext(std::string_view hex)
{
    const DecodedHex decoded(hex);
    if (!decoded.valid())
        return utf8text(hex);
    const std::string_view bytes = decoded.bytes();
    const bool printable =
        std::none_of(bytes.begin(), bytes.end(), [](char c) { return iscontrol(static_cast<unsigned char>(c)); });
    return printable && isutf8(bytes) ? utf8text(bytes) : utf8text(hex);
}

// A message: the text its hexadecimal pairs encode, control characters
// included; invalid UTF-8 replaced, the hex then kept in groups. Text that
// is no hex is taken as it is.
void readmessage(std::string_view hex, Reading &reading)
{
    reading.type = hex.empty() ? ValueType::empty : ValueType::text;
    const DecodedHex decoded(hex);
    if (!decoded.valid()) {
        reading.text = utf8text(hex);
        return;
    }
    reading.text = utf8text(decoded.bytes());
    if (!isutf8(decoded.bytes()))
        reading.groups << utf8text(hex);
}

// Seconds since 1970 of a valid time, for ordering.
qint64 utcseconds(const MeterTime &time)
{
    return (time.date.toJulianDay() - 2440588) * 86400 + time.time.msecsSinceStartOfDay() / 1000
           - time.offsetseconds;
}

// Whether a failure goes before another: newest first, those without a
// valid end after the others.
bool goesbefore(const PowerFailure &a, const PowerFailure &b)
{
    if (a.end.valid != b.end.valid)
        return a.end.valid;
    return a.end.valid && utcseconds(a.end) > utcseconds(b.end);
}

// Sorts failures stably by goesbefore; the log holds ten at most, so an
// insertion sort in place does.
void sortfailures(QVector<PowerFailure> &failures)
{
    for (int i = 1; i < failures.size(); ++i) {
        for (int j = i; j > 0 && goesbefore(failures[j], failures[j - 1]); --j)
            std::swap(failures[j], failures[j - 1]);
    }
}

// (count)(logged code)(end)(duration*s)... Only the pairs present are read;
// the groups are kept too when they do not match the count.
void readpowerfailures(std::string_view groups, const ObisDefinition &definition, Reading &reading,
                       MeterTimeReader &times)
{
    reading.type = ValueType::powerfailures;
    reading.unit = definition.unit;
    GroupCursor cursor{groups};
    std::string_view inner;
    std::string_view end;
    double declared = -1;
    int index = 0;
    while (nextinner(cursor, inner)) {
        if (index == 0) {
            if (!readnumber(inner, declared))
                declared = -1;
        } else if (index % 2 == 0) {
            end = inner;
        } else if (index > 1) {
            PowerFailure failure;
            failure.end = times.read(end);
            QString unit;
            if (!readquantity(inner, definition.unit, failure.seconds, unit))
                failure.seconds = notanumber;
            reading.powerfailures.push_back(failure);
        }
        ++index;
    }
    const bool fits = index >= 2 && index % 2 == 0
                      && declared == static_cast<double>(reading.powerfailures.size());
    if (!fits)
        appendgroups(groups, reading.groups);
    sortfailures(reading.powerfailures);
}

// (count)(code)(code)(period)(time)(value*unit)... as sent. A line of
// another layout (no count first) keeps its groups only.
void readdemandpeaks(std::string_view groups, const ObisDefinition &definition, Reading &reading,
                     MeterTimeReader &times)
{
    const FirstGroups first = firstgroups(groups, 3);
    double declared = 0;
    if (first.count < 3 || !readnumber(first.inner[0], declared)) {
        reading.type = ValueType::groups;
        appendgroups(groups, reading.groups);
        return;
    }
    reading.type = ValueType::demandpeaks;
    reading.unit = definition.unit;
    GroupCursor cursor{groups};
    std::string_view inner;
    std::string_view period;
    std::string_view time;
    int index = 0;
    while (nextinner(cursor, inner)) {
        const int place = index >= 3 ? (index - 3) % 3 : -1;
        if (place == 0) {
            period = inner;
        } else if (place == 1) {
            time = inner;
        } else if (place == 2) {
            DemandPeak peak;
            peak.period = times.read(period);
            peak.time = times.read(time);
            if (!readquantity(inner, definition.unit, peak.value, peak.unit))
                peak.value = notanumber;
            reading.demandpeaks.push_back(peak);
        }
        ++index;
    }
    if ((index - 3) % 3 != 0 || declared != static_cast<double>(reading.demandpeaks.size()))
        appendgroups(groups, reading.groups);
}

// (value*unit)(value*unit); groups only when that is not what came.
void readnumberpair(std::string_view groups, const FirstGroups &first, const ObisDefinition &definition,
                    Reading &reading)
{
    if (first.count != 2)
        return;  // the groups are kept already
    QString secondunit;
    if (readquantity(first.inner[0], definition.unit, reading.number, reading.unit)
        && readquantity(first.inner[1], definition.unit, reading.second, secondunit)) {
        reading.type = ValueType::numberpair;
        return;
    }
    reading.type = ValueType::groups;
    reading.unit.clear();
    appendgroups(groups, reading.groups);
}

// Formats with a fixed number of groups: how many a line should have.
int expectedgroups(ValueFormat format)
{
    switch (format) {
    case ValueFormat::timednumber:
    case ValueFormat::numberpair: return 2;
    case ValueFormat::legacymbus: return 6;
    default: return 1;
    }
}


// The line most codes send, one group "(number)" or "(number*unit)" with
// nothing else, read in one pass; false, reading untouched, for any other.
bool readplainnumber(std::string_view groups, const QString &defaultunit, Reading &reading)
{
    double number = 0;
    std::string_view unit;
    if (!readplaingroup(groups, number, unit))
        return false;
    QString sent = unit.empty() ? defaultunit : unittext(unit);
    int shift = 0;
    if (unitshift(sent, defaultunit, shift)) {
        // "(number*unit)": the number's text is all before the "*".
        const std::string_view text = groups.substr(1, groups.size() - unit.size() - 3);
        if (!readshiftednumber(text, shift, number))
            return false;
        sent = defaultunit;
    }
    reading.unit.swap(sent);
    reading.type = ValueType::number;
    reading.number = number;
    return true;
}

}  // namespace

ReadingTexts::ReadingTexts(const MeterZone &zone) : times(zone), texts(utf8text), identifiers(identifiertext)
{
}

void decodevalue(std::string_view groups, const ObisDefinition &definition, Reading &reading, ReadingTexts &kept)
{
    if (definition.format == ValueFormat::number && readplainnumber(groups, definition.unit, reading))
        return;
    if (definition.format == ValueFormat::powerfailurelog) {
        readpowerfailures(groups, definition, reading, kept.times);
        return;
    }
    if (definition.format == ValueFormat::demandhistory) {
        readdemandpeaks(groups, definition, reading, kept.times);
        return;
    }
    const int expected = expectedgroups(definition.format);
    const FirstGroups first = firstgroups(groups, expected);
    if (first.count != expected)
        appendgroups(groups, reading.groups);
    if (first.count == 0) {
        reading.type = ValueType::empty;
        return;
    }
    const std::string_view last = first.last;
    switch (definition.format) {
    case ValueFormat::number:
        readnumbervalue(last, definition.unit, reading);
        break;
    case ValueFormat::text:
        reading.type = last.empty() ? ValueType::empty : ValueType::text;
        reading.text = kept.texts.text(last);
        break;
    case ValueFormat::identifier:
        reading.type = last.empty() ? ValueType::empty : ValueType::text;
        reading.text = kept.identifiers.text(last);
        break;
    case ValueFormat::message:
        readmessage(last, reading);
        break;
    case ValueFormat::timestamp:
        reading.type = ValueType::time;
        reading.time = kept.times.read(last);
        break;
    case ValueFormat::timednumber:
        if (first.count >= 2 && first.count <= FirstGroups::kept)
            reading.time = kept.times.read(first.inner[static_cast<std::size_t>(first.count - 2)]);
        readnumbervalue(last, definition.unit, reading);
        break;
    case ValueFormat::legacymbus:
        // The value follows on the next line; the unit is the sixth group.
        reading.time = kept.times.read(first.inner[0]);
        reading.unit = first.count >= 6 ? unittext(first.inner[5]) : definition.unit;
        break;
    case ValueFormat::numberpair:
        reading.type = ValueType::groups;
        readnumberpair(groups, first, definition, reading);
        break;
    case ValueFormat::powerfailurelog:
    case ValueFormat::demandhistory:
        break;  // read above
    }
}

void keepgroups(std::string_view groups, Reading &reading)
{
    appendgroups(groups, reading.groups);
    reading.type = reading.groups.isEmpty() ? ValueType::empty : ValueType::groups;
}

void continuereading(std::string_view groups, Reading &reading)
{
    const bool awaitsvalue = reading.definition && reading.definition->format == ValueFormat::legacymbus
                             && reading.type == ValueType::empty;
    if (!awaitsvalue) {
        appendgroups(groups, reading.groups);
        if (reading.type == ValueType::empty)
            reading.type = ValueType::groups;
        return;
    }
    const FirstGroups first = firstgroups(groups, 1);
    if (first.count != 1)
        appendgroups(groups, reading.groups);
    const QString unit = reading.unit;  // from the line before
    if (first.count > 0)
        readnumbervalue(first.inner[0], unit, reading);
}
