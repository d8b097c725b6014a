#include "tools/p1bridge/livetelegram.h"

#include "telegram/asciidigits.h"
#include "telegram/crc16.h"
#include "telegram/metertime.h"
#include "telegram/obisregistry.h"
#include "telegram/readingline.h"

#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Digits of a plain decimal number as a telegram writes it.
struct NumberShape {
    int integers = 0;
    int decimals = 0;
    bool point = false;
};

enum Quantity { consumption, production, voltage, current };

// The readings the live telegram writes, by the registry's keys of their
// codes (obisregistry).
struct PhaseCode {
    const char *key;
    int phase;
    Quantity quantity;
};

const PhaseCode phasecodes[] = {
    {"power_import_l1", 0, consumption}, {"power_import_l2", 1, consumption}, {"power_import_l3", 2, consumption},
    {"power_export_l1", 0, production},  {"power_export_l2", 1, production},  {"power_export_l3", 2, production},
    {"voltage_l1", 0, voltage},          {"voltage_l2", 1, voltage},          {"voltage_l3", 2, voltage},
    {"current_l1", 0, current},          {"current_l2", 1, current},          {"current_l3", 2, current},
};

struct RegisterCode {
    const char *key;
    int direction;
    int tariff;
};

const RegisterCode registercodes[] = {
    {"energy_import_t1", 0, 1},
    {"energy_import_t2", 0, 2},
    {"energy_export_t1", 1, 1},
    {"energy_export_t2", 1, 2},
};

const char *const totalkeys[2] = {"power_import", "power_export"};

std::string_view bytesof(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The registry's entry of the code line begins with, written as the
// registry writes it; nullptr for any other line.
const ObisDefinition *definitionof(const QByteArray &line)
{
    return findobisdefinition(splitreadingline(bytesof(line)).code);
}

bool haskey(const ObisDefinition *definition, const char *key)
{
    return definition && definition->key == QLatin1String(key);
}

const PhaseCode *phasecode(const ObisDefinition *definition)
{
    for (const PhaseCode &entry : phasecodes)
        if (haskey(definition, entry.key))
            return &entry;
    return nullptr;
}

const RegisterCode *registercode(const ObisDefinition *definition)
{
    for (const RegisterCode &entry : registercodes)
        if (haskey(definition, entry.key))
            return &entry;
    return nullptr;
}

int totaldirection(const ObisDefinition *definition)
{
    for (int direction = 0; direction < 2; ++direction)
        if (haskey(definition, totalkeys[direction]))
            return direction;
    return -1;
}

// Whether definition is that of an M-Bus device's object C.D.E.
bool isdevicecode(const ObisDefinition *definition, int c, int d, int e)
{
    return definition && definition->channel > 0 && definition->id.c == c && definition->id.d == d
           && definition->id.e == e;
}

// A device's last reading, temperature converted (24.2.1) or not (24.2.3).
bool isgasreading(const ObisDefinition *definition)
{
    return isdevicecode(definition, 24, 2, 1) || isdevicecode(definition, 24, 2, 3);
}

std::optional<NumberShape> shapeof(const QByteArray &text)
{
    NumberShape shape;
    for (char c : text) {
        if (c == '.' && !shape.point)
            shape.point = true;
        else if (isasciidigit(c))
            ++(shape.point ? shape.decimals : shape.integers);
        else
            return std::nullopt;
    }
    const int digits = shape.integers + shape.decimals;
    if (digits == 0 || digits > 18)
        return std::nullopt;
    return shape;
}

qint64 power10(int exponent)
{
    qint64 result = 1;
    while (exponent-- > 0)
        result *= 10;
    return result;
}

QByteArray writeunits(qint64 units, const NumberShape &shape)
{
    QByteArray text = QByteArray::number(units).rightJustified(shape.integers + shape.decimals, '0');
    if (shape.point)
        text.insert(shape.integers, '.');
    return text;
}

// value written in the shape of text, rounded and held to what it can show;
// empty when text is no plain decimal number.
QByteArray measured(const QByteArray &text, double value)
{
    const std::optional<NumberShape> shape = shapeof(text);
    if (!shape)
        return {};
    const qint64 largest = power10(shape->integers + shape->decimals) - 1;
    const double units = std::round(value * power10(shape->decimals));
    return writeunits(units > 0 ? std::min<qint64>(units, largest) : 0, *shape);
}

// value as text shows it after rounding to its decimals; value itself when
// text is no plain decimal number.
double shown(const QByteArray &text, double value)
{
    const QByteArray written = measured(text, value);
    return written.isEmpty() ? value : written.toDouble();
}

// The register reading text counted on by added, in its shape, wrapping
// round past its largest value; empty when text is no plain decimal number.
QByteArray counted(const QByteArray &text, double added)
{
    const std::optional<NumberShape> shape = shapeof(text);
    if (!shape)
        return {};
    const qint64 modulus = power10(shape->integers + shape->decimals);
    qint64 units = 0;
    for (char c : text)
        if (c != '.')
            units = units * 10 + (c - '0');
    double more = std::floor(added * power10(shape->decimals) + 1e-6);
    more = more > 0 ? std::fmod(more, double(modulus)) : 0;
    return writeunits((units + qint64(more)) % modulus, *shape);
}

// time in the form of the timestamp text: YYMMDDhhmmss, with S or W when
// text ends in one; empty when text is no such timestamp.
QByteArray timestamp(const QByteArray &text, const QDateTime &time)
{
    const bool letter = text.size() == 13 && (text[12] == 'S' || text[12] == 'W');
    MeterClock digits;
    if ((text.size() != 12 && !letter) || !readmeterclock(bytesof(text).substr(0, 12), digits))
        return {};
    return metertimetext(time, letter);
}

// The closed groups of line, up to the first "(" without a ")" after it.
QVector<GroupBounds> groupsof(const QByteArray &line)
{
    QVector<GroupBounds> groups;
    GroupCursor cursor{bytesof(line)};
    GroupBounds group;
    while (nextgroup(cursor, group) && group.closed())
        groups.push_back(group);
    return groups;
}

QByteArray innerof(const QByteArray &line, const GroupBounds &group)
{
    const std::string_view inner = innertext(bytesof(line), group);
    return QByteArray(inner.data(), static_cast<int>(inner.size()));
}

// The number of a value text, before its "*".
QByteArray numberof(const QByteArray &inner)
{
    const std::string_view number = splitunit(bytesof(inner)).value;
    return QByteArray(number.data(), static_cast<int>(number.size()));
}

bool ingasunit(const QByteArray &inner)
{
    const std::string_view unit = splitunit(bytesof(inner)).unit;
    return QByteArray(unit.data(), static_cast<int>(unit.size())).toLower() == "m3";
}

// Puts replacement in place of the number of group in line, when it is one
// of the same length.
void replacenumber(QByteArray &line, const GroupBounds &group, const QByteArray &replacement)
{
    const QByteArray number = numberof(innerof(line, group));
    if (!replacement.isEmpty() && replacement.size() == number.size())
        line.replace(static_cast<int>(group.open + 1), number.size(), replacement);
}

void replacetimestamp(QByteArray &line, const GroupBounds &group, const QDateTime &time)
{
    const QByteArray inner = innerof(line, group);
    const QByteArray written = timestamp(inner, time);
    if (!written.isEmpty())
        line.replace(static_cast<int>(group.open + 1), inner.size(), written);
}

// What the sample shows of the phases, and the power values of the phases
// as the live telegram writes them.
struct PhaseView {
    bool shown[3] = {false, false, false};
    bool anyshown = false;
    double power[2][3] = {};  // by direction and phase, in kW
    bool belgian = false;     // the meter numbers its tariffs as Belgian meters do
};

// A Belgian meter shows its version on this line; Dutch meters have none.
const char *const belgianversionkey = "be_version_info";

// The rate that tariff (1 or 2) counts: on a Dutch meter tariff 1 is the low
// rate, on a Belgian meter it is the normal (day) rate.
MeterRate tariffrate(int tariff, bool belgian)
{
    return (tariff == 1) == belgian ? normalrate : lowrate;
}

// The tariff that counts rate, as the meter numbers them.
int tariffof(MeterRate rate, bool belgian)
{
    return tariffrate(1, belgian) == rate ? 1 : 2;
}

PhaseView phaseview(const QList<QByteArray> &lines, const MeterState &meter)
{
    PhaseView view;
    for (int phase = 0; phase < 3; ++phase) {
        view.power[consumption][phase] = meter.phases[phase].consumption;
        view.power[production][phase] = meter.phases[phase].production;
    }
    for (const QByteArray &line : lines) {
        const ObisDefinition *definition = definitionof(line);
        if (haskey(definition, belgianversionkey))
            view.belgian = true;
        const PhaseCode *entry = phasecode(definition);
        if (!entry)
            continue;
        view.shown[entry->phase] = view.anyshown = true;
        const QVector<GroupBounds> groups = groupsof(line);
        if ((entry->quantity == consumption || entry->quantity == production) && !groups.isEmpty()) {
            double &power = view.power[entry->quantity][entry->phase];
            power = shown(numberof(innerof(line, groups.front())), power);
        }
    }
    return view;
}

bool counts(const PhaseView &view, int phase)
{
    return !view.anyshown || view.shown[phase];
}

double phasevalue(const MeterState &meter, const PhaseView &view, const PhaseCode &entry)
{
    switch (entry.quantity) {
    case consumption:
    case production:
        return view.power[entry.quantity][entry.phase];
    case voltage:
        return meter.phases[entry.phase].voltage;
    case current:
        return meter.phases[entry.phase].current;
    }
    return 0;
}

double totalpower(const PhaseView &view, int direction)
{
    double total = 0;
    for (int phase = 0; phase < 3; ++phase)
        if (counts(view, phase))
            total += view.power[direction][phase];
    return total;
}

double countedenergy(const MeterState &meter, const PhaseView &view, const RegisterCode &entry)
{
    double energy = 0;
    for (int phase = 0; phase < 3; ++phase)
        if (counts(view, phase))
            energy += meter.energy[tariffrate(entry.tariff, view.belgian)][entry.direction][phase];
    return energy;
}

// line (without its line end) with meter's readings. gasnext says whether
// the line holds the gas reading that an older meter's 0-n:24.3.0 line puts
// on the next line; it is set for the line that follows.
QByteArray liveline(QByteArray line, const MeterState &meter, const PhaseView &view, bool &gasnext)
{
    const bool gasreading = gasnext;
    gasnext = false;
    const ObisDefinition *definition = definitionof(line);
    const QVector<GroupBounds> groups = groupsof(line);
    if (groups.isEmpty())
        return line;
    const GroupBounds &first = groups.front();
    const QByteArray firstnumber = numberof(innerof(line, first));

    if (gasreading && line.startsWith('(') && groups.size() == 1) {
        replacenumber(line, first, counted(firstnumber, meter.gas));
    } else if (haskey(definition, "timestamp")) {
        replacetimestamp(line, first, meter.time);
    } else if (haskey(definition, "tariff_indicator")) {
        replacenumber(line, first, measured(firstnumber, tariffof(meter.rate, view.belgian)));
    } else if (const RegisterCode *energyregister = registercode(definition)) {
        replacenumber(line, first, counted(firstnumber, countedenergy(meter, view, *energyregister)));
    } else if (const PhaseCode *phasereading = phasecode(definition)) {
        replacenumber(line, first, measured(firstnumber, phasevalue(meter, view, *phasereading)));
    } else if (totaldirection(definition) >= 0) {
        replacenumber(line, first, measured(firstnumber, totalpower(view, totaldirection(definition))));
    } else if (haskey(definition, "demand_import_current")) {
        replacenumber(line, first, measured(firstnumber, quarteraverage(meter)));
    } else if (haskey(definition, "demand_import_month_max") && groups.size() > 1) {
        const GroupBounds &reading = groups.back();
        replacenumber(line, reading, measured(numberof(innerof(line, reading)), meter.monthpeak));
        replacetimestamp(line, first, meter.monthpeaktime.isValid() ? meter.monthpeaktime : meter.quarter);
    } else if (isgasreading(definition)) {
        const GroupBounds &reading = groups.back();
        if (ingasunit(innerof(line, reading))) {
            replacenumber(line, reading, counted(numberof(innerof(line, reading)), meter.gas));
            if (groups.size() > 1)
                replacetimestamp(line, first, meter.gastime);
        }
    } else if (isdevicecode(definition, 24, 3, 0)) {
        for (const GroupBounds &group : groups)
            gasnext = gasnext || innerof(line, group) == "m3";
        if (gasnext)
            replacetimestamp(line, first, meter.gastime);
    }
    return line;
}

// Writes the CRC16/ARC of telegram from start to its "!" at bang over the
// four hex digits behind it, in lower case when lower says so.
void writechecksum(QByteArray &telegram, int start, int bang, bool lower)
{
    const std::string_view checked(telegram.constData() + start, static_cast<std::size_t>(bang - start + 1));
    const std::string hex = crctext(crc16arc(checked), lower);
    telegram.replace(bang + 1, 4, QByteArray::fromStdString(hex));
}

}

QByteArray livetelegram(const QByteArray &sample, const MeterState &meter)
{
    QList<QByteArray> lines = sample.split('\n');
    QList<bool> endsincr;
    for (QByteArray &line : lines) {
        endsincr.append(line.endsWith('\r'));
        if (endsincr.back())
            line.chop(1);
    }
    const PhaseView view = phaseview(lines, meter);

    QByteArray telegram;
    telegram.reserve(sample.size());
    int start = -1;
    int bang = -1;
    bool checksum = false;
    bool lower = false;
    bool gasnext = false;
    for (int index = 0; index < lines.size(); ++index) {
        const QByteArray &line = lines[index];
        if (start < 0 && line.startsWith('/')) {
            start = telegram.size();
        } else if (start >= 0 && bang < 0 && line.startsWith('!')) {
            bang = telegram.size();
            const QByteArray hex = line.mid(1);
            std::uint16_t sent = 0;
            checksum = hex.size() == 4 && readsentcrc(bytesof(hex), sent);
            lower = hex != hex.toUpper();
        }
        telegram += liveline(line, meter, view, gasnext);
        if (endsincr[index])
            telegram += '\r';
        if (index + 1 < lines.size())
            telegram += '\n';
    }
    if (checksum)
        writechecksum(telegram, start, bang, lower);
    return telegram;
}
