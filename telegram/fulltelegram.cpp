#include "telegram/fulltelegram.h"

#include "telegram/crc16.h"
#include "telegram/readingvalue.h"
#include "telegram/telegramlines.h"
#include "telegram/utf8.h"

#include <cstring>
#include <string>

namespace {

constexpr auto npos = std::string_view::npos;

// Where the telegram begins: the first "/" that begins a line.
std::size_t telegramstart(std::string_view text)
{
    if (!text.empty() && text[0] == '/')
        return 0;
    std::size_t from = 0;
    while (from < text.size()) {
        const void *found = std::memchr(text.data() + from, '\n', text.size() - from);
        if (!found)
            return npos;
        const std::size_t linefeed = static_cast<std::size_t>(static_cast<const char *>(found) - text.data());
        if (linefeed + 1 < text.size() && text[linefeed + 1] == '/')
            return linefeed + 1;
        from = linefeed + 1;
    }
    return npos;
}

// Checks the closing line "!CRC" of text, which begins with "/" and whose
// "!" is at bang.
void checkcrc(std::string_view text, std::size_t bang, std::string_view closingline, FullTelegram &telegram)
{
    const std::string_view digits = closingline.substr(1);
    if (digits.empty()) {
        telegram.crc = CrcStatus::absent;
        return;
    }
    telegram.crccomputed = crc16arc(text.substr(0, bang + 1));
    const bool read = readsentcrc(digits, telegram.crcsent);
    telegram.crc = read && telegram.crcsent == telegram.crccomputed ? CrcStatus::ok : CrcStatus::bad;
}

void decodeline(std::string_view line, Reading &reading, ReadingTexts &kept)
{
    // Nearly every line is a known code written as the registry writes it.
    std::size_t open = 0;
    if (const ObisDefinition *definition = findlinedefinition(line, open)) {
        reading.isobis = true;
        reading.id = definition->id;
        reading.definition = definition;
        reading.kind = definition->kind;
        decodevalue(line.substr(open), *definition, reading, kept);
        return;
    }
    const ReadingLine split = splitreadingline(line);
    reading.isobis = split.isobis;
    if (split.isobis) {
        reading.id = split.id;
        reading.definition = findobisdefinition(split.id);
    } else {
        reading.rawcode = utf8text(split.code);
    }
    if (!reading.definition) {
        keepgroups(split.groups, reading);
        return;
    }
    reading.kind = reading.definition->kind;
    decodevalue(split.groups, *reading.definition, reading, kept);
}

// The last reading of an M-Bus device: 24.2.1 (temperature converted) or
// the DSMR 2.2/3.0 24.3.0, which are preferred, or the Belgian 24.2.3.
enum class DeviceValue { none, preferred, unconverted };

DeviceValue devicevalue(ObisId id)
{
    if (id.c != 24)
        return DeviceValue::none;
    if ((id.d == 2 && id.e == 1) || (id.d == 3 && id.e == 0))
        return DeviceValue::preferred;
    if (id.d == 2 && id.e == 3)
        return DeviceValue::unconverted;
    return DeviceValue::none;
}

bool isdevicetype(ObisId id)
{
    return id.c == 24 && id.d == 1 && id.e == 0;
}

bool isequipmentid(ObisId id)
{
    return id.c == 96 && id.d == 1;
}

// The unit of a medium's readings, for a reading sent without one.
QString mediumunit(int devicetype)
{
    switch (devicetype) {
    case 2: return QStringLiteral("kWh");
    case 3: case 6: case 7: case 21: case 22: case 23: return QStringLiteral("m3");
    case 4: case 10: case 11: case 12: case 13: return QStringLiteral("GJ");
    default: return QString();
    }
}

ReadingKind mediumkind(int devicetype, const QString &unit)
{
    if (devicetype == 3)
        return ReadingKind::gas;
    if (devicetype == 2)
        return ReadingKind::energy;
    if (devicetype >= 0)
        return ReadingKind::other;
    if (unit.isEmpty() || unit == QLatin1String("m3"))
        return ReadingKind::gas;  // no type sent: most such devices are gas meters
    return unit == QLatin1String("kWh") ? ReadingKind::energy : ReadingKind::other;
}

// An empty channel's reading: zero at no valid time.
bool isplaceholder(const Reading &reading)
{
    return reading.type != ValueType::number || (reading.number == 0 && !reading.time.valid);
}

void collectdevices(FullTelegram &telegram)
{
    for (const Reading &reading : telegram.readings) {
        if (!reading.definition || reading.definition->channel == 0)
            continue;
        MbusChannel &channel = telegram.mbus[static_cast<std::size_t>(reading.definition->channel - 1)];
        channel.present = true;
        const bool wholetype = reading.type == ValueType::number && reading.number >= 0 && reading.number <= 255
                               && reading.number == static_cast<int>(reading.number);
        if (isdevicetype(reading.id) && wholetype)
            channel.devicetype = static_cast<int>(reading.number);
        else if (isequipmentid(reading.id) && reading.type == ValueType::text)
            channel.equipmentid = reading.text;
    }
}

void collectdevicevalues(FullTelegram &telegram)
{
    std::array<bool, 4> preferred = {};
    for (Reading &reading : telegram.readings) {
        const DeviceValue which = reading.definition ? devicevalue(reading.id) : DeviceValue::none;
        if (which == DeviceValue::none || reading.definition->channel == 0)
            continue;
        const std::size_t index = static_cast<std::size_t>(reading.definition->channel - 1);
        MbusChannel &channel = telegram.mbus[index];
        if (reading.unit.isEmpty() && (reading.type == ValueType::number || reading.type == ValueType::empty))
            reading.unit = mediumunit(channel.devicetype);
        reading.kind = mediumkind(channel.devicetype, reading.unit);
        if (isplaceholder(reading) || (preferred[index] && which != DeviceValue::preferred))
            continue;
        preferred[index] = which == DeviceValue::preferred;
        channel.hasreading = true;
        channel.value = reading.number;
        channel.unit = reading.unit;
        channel.time = reading.time;
    }
}

void addline(std::string_view line, FullTelegram &telegram, ReadingTexts &kept)
{
    std::vector<Reading> &readings = telegram.readings;
    if (line[0] == '(') {
        if (readings.empty()) {
            readings.emplace_back();  // continues nothing: kept as a line without code
            keepgroups(line, readings.back());
        } else {
            continuereading(line, readings.back());
        }
        return;
    }
    readings.emplace_back();
    Reading &reading = readings.back();
    decodeline(line, reading, kept);
}

// Whether line leaves its last group open: a "(" with no ")" after it.
bool leavesgroupopen(std::string_view line)
{
    if (line.back() == ')')
        return false;
    const std::size_t open = line.rfind('(');
    return open != npos && line.find(')', open) == npos;
}

// Whether line stands on its own rather than carrying on a value left open:
// the closing "!" line, the next telegram's "/" line, a line of groups, or a
// reading line (a code, then its groups).
bool standsalone(std::string_view line)
{
    if (line[0] == '!' || line[0] == '/' || line[0] == '(')
        return true;
    const ReadingLine split = splitreadingline(line);
    return split.isobis && !split.groups.empty();
}

// Joins line, which leaves a group open, with the lines after it that carry
// its value on (a long message sent over several lines), up to the first
// that holds a ")", and moves cursor past them. Only lines that end in a
// line feed are joined: the end of text leaves the telegram cut short. The
// joined line is kept in joined, no longer than text.
std::string_view joinvalue(LineCursor &cursor, std::string_view line, std::string &joined)
{
    joined.assign(line.data(), line.size());
    for (;;) {
        LineCursor ahead = cursor;
        std::string_view next;
        bool ended = false;
        if (!nextline(ahead, next, ended) || !ended)
            break;
        if (!next.empty() && standsalone(next))
            break;
        joined.append(next.data(), next.size());
        cursor = ahead;
        if (findbyte(next, ')') != npos)
            break;
    }
    return joined;
}

// The time of the first 0-0:1.0.0 line.
MeterTime telegramtime(const FullTelegram &telegram)
{
    for (const Reading &reading : telegram.readings) {
        if (reading.type == ValueType::time)
            return reading.time;
    }
    return MeterTime();
}

}  // namespace

QString crcstatusname(CrcStatus status)
{
    switch (status) {
    case CrcStatus::ok: return QStringLiteral("ok");
    case CrcStatus::bad: return QStringLiteral("bad");
    case CrcStatus::absent: break;
    }
    return QStringLiteral("absent");
}

QString readingcode(const Reading &reading)
{
    if (reading.definition)
        return reading.definition->code;
    return reading.isobis ? obistext(reading.id) : reading.rawcode;
}

QString readingkey(const Reading &reading)
{
    if (reading.definition)
        return reading.definition->key;
    if (!reading.isobis)
        return QString();
    const ObisId id = reading.id;
    return QStringLiteral("obis_%1_%2_%3_%4_%5").arg(id.a).arg(id.b).arg(id.c).arg(id.d).arg(id.e);
}

QString readingname(const Reading &reading)
{
    return reading.definition ? reading.definition->name : readingcode(reading);
}

QString mediumname(int devicetype)
{
    switch (devicetype) {
    case -1: return QString();
    case 1: return QStringLiteral("oil");
    case 2: return QStringLiteral("electricity");
    case 3: return QStringLiteral("gas");
    case 4: case 12: return QStringLiteral("heat");
    case 5: return QStringLiteral("steam");
    case 6: return QStringLiteral("warm water");
    case 7: return QStringLiteral("water");
    case 8: return QStringLiteral("heat cost allocator");
    case 9: return QStringLiteral("compressed air");
    case 10: case 11: return QStringLiteral("cooling");
    case 13: return QStringLiteral("heat and cooling");
    case 14: return QStringLiteral("bus component");
    case 21: return QStringLiteral("hot water");
    case 22: return QStringLiteral("cold water");
    case 23: return QStringLiteral("hot and cold water");
    default: return QStringLiteral("other");
    }
}

FullTelegram decodetelegram(std::string_view text, const MeterZone &zone)
{
    return TelegramDecoder(zone).decode(text);
}

TelegramDecoder::TelegramDecoder(const MeterZone &zone) : meters(utf8text), readings(zone)
{
}

FullTelegram TelegramDecoder::decode(std::string_view text)
{
    FullTelegram telegram;
    for (std::size_t i = 0; i < telegram.mbus.size(); ++i)
        telegram.mbus[i].channel = static_cast<int>(i + 1);
    const std::size_t start = telegramstart(text);
    if (start == npos)
        return telegram;
    text.remove_prefix(start);

    LineCursor cursor = linesof(text, LineEnds::lf);
    std::string_view line;
    bool ended = false;
    nextline(cursor, line, ended);
    telegram.meter = meters.text(line.substr(1));
    telegram.readings.reserve(48);
    std::string joined;
    while (ended && nextline(cursor, line, ended)) {
        if (line.empty())
            continue;
        if (line[0] == '!') {
            telegram.complete = true;
            checkcrc(text, static_cast<std::size_t>(line.data() - text.data()), line, telegram);
            break;
        }
        if (!ended || line[0] == '/')
            break;  // cut short: by the end of text, or by the next telegram
        addline(leavesgroupopen(line) ? joinvalue(cursor, line, joined) : line, telegram, readings);
    }
    telegram.time = telegramtime(telegram);
    collectdevices(telegram);
    collectdevicevalues(telegram);
    return telegram;
}
