#include "tools/p1bridge/livetelegram.h"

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

// The parenthesised values of a line: start and length of each inner text.
struct Group {
    int start = 0;
    int length = 0;
};

enum Quantity { consumption, production, voltage, current };

struct PhaseCode {
    const char *code;
    int phase;
    Quantity quantity;
};

const PhaseCode phasecodes[] = {
    {"1-0:21.7.0", 0, consumption}, {"1-0:41.7.0", 1, consumption}, {"1-0:61.7.0", 2, consumption},
    {"1-0:22.7.0", 0, production},  {"1-0:42.7.0", 1, production},  {"1-0:62.7.0", 2, production},
    {"1-0:32.7.0", 0, voltage},     {"1-0:52.7.0", 1, voltage},     {"1-0:72.7.0", 2, voltage},
    {"1-0:31.7.0", 0, current},     {"1-0:51.7.0", 1, current},     {"1-0:71.7.0", 2, current},
};

struct RegisterCode {
    const char *code;
    int direction;
    int tariff;
};

const RegisterCode registercodes[] = {
    {"1-0:1.8.1", 0, 1}, {"1-0:1.8.2", 0, 2}, {"1-0:2.8.1", 1, 1}, {"1-0:2.8.2", 1, 2},
};

const char *const totalcodes[2] = {"1-0:1.7.0", "1-0:2.7.0"};

const PhaseCode *phasecode(const QByteArray &code)
{
    for (const PhaseCode &entry : phasecodes)
        if (code == entry.code)
            return &entry;
    return nullptr;
}

const RegisterCode *registercode(const QByteArray &code)
{
    for (const RegisterCode &entry : registercodes)
        if (code == entry.code)
            return &entry;
    return nullptr;
}

int totaldirection(const QByteArray &code)
{
    for (int direction = 0; direction < 2; ++direction)
        if (code == totalcodes[direction])
            return direction;
    return -1;
}

bool isdecimal(char c)
{
    return c >= '0' && c <= '9';
}

// Whether code is 0-n:<tail> for a channel n.
bool ischannelcode(const QByteArray &code, const char *tail)
{
    if (!code.startsWith("0-"))
        return false;
    int at = 2;
    while (at < code.size() && isdecimal(code[at]))
        ++at;
    return at > 2 && code.mid(at) == tail;
}

bool isgasreading(const QByteArray &code)
{
    return ischannelcode(code, ":24.2.1") || ischannelcode(code, ":24.2.3");
}

std::optional<NumberShape> shapeof(const QByteArray &text)
{
    NumberShape shape;
    for (char c : text) {
        if (c == '.' && !shape.point)
            shape.point = true;
        else if (isdecimal(c))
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
    if (text.size() != 12 && !letter)
        return {};
    if (!std::all_of(text.begin(), text.begin() + 12, isdecimal))
        return {};
    const QDate date = time.date();
    const QTime clock = time.time();
    QByteArray written = QString::asprintf("%02d%02d%02d%02d%02d%02d", date.year() % 100,
                                           date.month(), date.day(), clock.hour(),
                                           clock.minute(), clock.second())
                             .toLatin1();
    if (letter)
        written += time.isDaylightTime() ? 'S' : 'W';
    return written;
}

QVector<Group> groupsof(const QByteArray &line)
{
    QVector<Group> groups;
    int from = 0;
    for (;;) {
        const int open = line.indexOf('(', from);
        if (open < 0)
            break;
        const int close = line.indexOf(')', open + 1);
        if (close < 0)
            break;
        groups.push_back({open + 1, close - open - 1});
        from = close + 1;
    }
    return groups;
}

QByteArray codeof(const QByteArray &line)
{
    const int open = line.indexOf('(');
    return open < 0 ? line : line.left(open);
}

QByteArray innerof(const QByteArray &line, const Group &group)
{
    return line.mid(group.start, group.length);
}

// The number of a value text, before its "*".
QByteArray numberof(const QByteArray &inner)
{
    const int star = inner.indexOf('*');
    return star < 0 ? inner : inner.left(star);
}

bool ingasunit(const QByteArray &inner)
{
    const int star = inner.indexOf('*');
    return star >= 0 && inner.mid(star + 1).toLower() == "m3";
}

// Puts replacement in place of the number of group in line, when it is one
// of the same length.
void replacenumber(QByteArray &line, const Group &group, const QByteArray &replacement)
{
    const QByteArray number = numberof(innerof(line, group));
    if (!replacement.isEmpty() && replacement.size() == number.size())
        line.replace(group.start, number.size(), replacement);
}

void replacetimestamp(QByteArray &line, const Group &group, const QDateTime &time)
{
    const QByteArray inner = innerof(line, group);
    const QByteArray written = timestamp(inner, time);
    if (!written.isEmpty())
        line.replace(group.start, inner.size(), written);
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
const char *const belgianversioncode = "0-0:96.1.4";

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
        if (codeof(line) == belgianversioncode)
            view.belgian = true;
        const PhaseCode *entry = phasecode(codeof(line));
        if (!entry)
            continue;
        view.shown[entry->phase] = view.anyshown = true;
        const QVector<Group> groups = groupsof(line);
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
    const QByteArray code = codeof(line);
    const QVector<Group> groups = groupsof(line);
    if (groups.isEmpty())
        return line;
    const Group &first = groups.front();
    const QByteArray firstnumber = numberof(innerof(line, first));

    if (gasreading && line.startsWith('(') && groups.size() == 1) {
        replacenumber(line, first, counted(firstnumber, meter.gas));
    } else if (code == "0-0:1.0.0") {
        replacetimestamp(line, first, meter.time);
    } else if (code == "0-0:96.14.0") {
        replacenumber(line, first, measured(firstnumber, tariffof(meter.rate, view.belgian)));
    } else if (const RegisterCode *energyregister = registercode(code)) {
        replacenumber(line, first, counted(firstnumber, countedenergy(meter, view, *energyregister)));
    } else if (const PhaseCode *phasereading = phasecode(code)) {
        replacenumber(line, first, measured(firstnumber, phasevalue(meter, view, *phasereading)));
    } else if (totaldirection(code) >= 0) {
        replacenumber(line, first, measured(firstnumber, totalpower(view, totaldirection(code))));
    } else if (isgasreading(code)) {
        const Group &reading = groups.back();
        if (ingasunit(innerof(line, reading))) {
            replacenumber(line, reading, counted(numberof(innerof(line, reading)), meter.gas));
            if (groups.size() > 1)
                replacetimestamp(line, first, meter.time);
        }
    } else if (ischannelcode(code, ":24.3.0")) {
        for (const Group &group : groups)
            gasnext = gasnext || innerof(line, group) == "m3";
        if (gasnext)
            replacetimestamp(line, first, meter.time);
    }
    return line;
}

quint16 crc16arc(const char *bytes, int length)
{
    quint16 crc = 0;
    for (int at = 0; at < length; ++at) {
        crc ^= quint8(bytes[at]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

bool ishexdigits(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isdecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// Writes the CRC16/ARC of telegram from start to its "!" at bang over the
// four hex digits behind it, in lower case when lower says so.
void writechecksum(QByteArray &telegram, int start, int bang, bool lower)
{
    const quint16 crc = crc16arc(telegram.constData() + start, bang - start + 1);
    QByteArray hex = QByteArray::number(crc, 16).rightJustified(4, '0');
    telegram.replace(bang + 1, 4, lower ? hex.toLower() : hex.toUpper());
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
            checksum = hex.size() == 4 && ishexdigits(hex);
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
