/*
 * Turns parts of a parsed telegram into text, chosen by a field name. A name is one of five fixed
 * words, an OBIS code or a key of the registry; fieldtext() finds the matching member, channel or
 * reading and has the small formatters write it out. isfield() accepts the same three kinds
 * without a telegram, so the two must change together. Pointers returned by the lookups point into
 * the telegram passed in, which must outlive them.
 */
#include "telegram/telegramfields.h"

#include <charconv>
#include <cmath>

namespace {

const QString gasfield = QStringLiteral("gas");
const QString gastimefield = QStringLiteral("gas_time");
const QString timefield = QStringLiteral("time");
const QString meterfield = QStringLiteral("meter");
const QString crcfield = QStringLiteral("crc");

bool readobisid(const QString &field, ObisId &id)
{
    const QByteArray code = field.toLatin1();
    return readobisid(std::string_view(code.constData(), static_cast<std::size_t>(code.size())), id);
}

bool isregistrykey(const QString &field)
{
    for (const ObisDefinition &definition : obisdefinitions()) {
        if (definition.key == field)
            return true;
    }
    return false;
}

// A time as text: ISO 8601, or what was sent when it is not valid.
QString timetext(const MeterTime &time)
{
    return time.valid ? isotext(time) : time.raw;
}

// The shortest digits that read back as number, without exponent:
// "4512.337", "15", "0.00001"; empty for NaN.
QString numbertext(double number)
{
    // Infinity gives an empty text too, not only NaN.
    if (!std::isfinite(number))
        return QString();
    char digits[400];  // the longest double written out in full is 325 characters
    // The buffer has room for any finite double in this form, so written.ec needs no test.
    const auto written = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed);
    return QString::fromLatin1(digits, static_cast<int>(written.ptr - digits));
}

QString failurestext(const QVector<PowerFailure> &failures)
{
    QStringList entries;
    // Ends X and Y with 240 and 301 seconds give "X 240; Y 301"; an empty list gives an empty
    // text.
    for (const PowerFailure &failure : failures)
        entries << timetext(failure.end) + QLatin1Char(' ') + numbertext(failure.seconds);
    return entries.join(QStringLiteral("; "));
}

QString peakstext(const QVector<DemandPeak> &peaks)
{
    QStringList entries;
    for (const DemandPeak &peak : peaks) {
        entries << timetext(peak.period) + QLatin1Char(' ') + timetext(peak.time) + QLatin1Char(' ')
                       + numbertext(peak.value);
    }
    return entries.join(QStringLiteral("; "));
}

QString groupstext(const QStringList &groups)
{
    QString text;
    // An empty group still shows: "a" and "" become "(a)()".
    for (const QString &group : groups)
        text += QLatin1Char('(') + group + QLatin1Char(')');
    return text;
}

const Reading *findreadingbykey(const FullTelegram &telegram, const QString &key)
{
    for (const Reading &reading : telegram.readings) {
        // The definition pointer may be null, so it is tested before its key is read. The first
        // match wins.
        if (reading.definition && reading.definition->key == key)
            return &reading;
    }
    return nullptr;
}

}  // namespace

QStringList mainfields()
{
    // Gas goes by name because gaschannel() picks its channel from each telegram, so no fixed code
    // stands for it.
    return {QStringLiteral("1-0:1.8.1"), QStringLiteral("1-0:1.8.2"), QStringLiteral("1-0:2.8.1"),
            QStringLiteral("1-0:2.8.2"), QStringLiteral("0-0:96.14.0"), QStringLiteral("1-0:1.7.0"),
            QStringLiteral("1-0:2.7.0"), gasfield};
}

// Tells only that the name can be asked for, not that a given telegram holds a value for it.
bool isfield(const QString &field)
{
    if (field == gasfield || field == gastimefield || field == timefield || field == meterfield || field == crcfield)
        return true;
    ObisId id;
    return readobisid(field, id) || isregistrykey(field);
}

QString fieldtext(const FullTelegram &telegram, const QString &field)
{
    if (field == gasfield || field == gastimefield) {
        // Both gas fields use the same choice of channel, so value and time belong together.
        const MbusChannel *channel = gaschannel(telegram);
        if (!channel)
            return QString();
        return field == gasfield ? numbertext(channel->value) : timetext(channel->time);
    }
    if (field == timefield)
        return timetext(telegram.time);
    if (field == meterfield)
        return telegram.meter;
    if (field == crcfield)
        return crcstatusname(telegram.crc);
    ObisId id;
    // A field that reads as an OBIS code is looked up by code alone; its key is not tried when no
    // reading has that code.
    const Reading *reading = readobisid(field, id) ? findreading(telegram, id) : findreadingbykey(telegram, field);
    return reading ? readingvaluetext(*reading) : QString();
}

QString readingvaluetext(const Reading &reading)
{
    // Without a default, compilers can warn when a new ValueType lacks a case. Groups leave the
    // switch for the return below it.
    switch (reading.type) {
    case ValueType::empty: return QString();
    case ValueType::number: return numbertext(reading.number);
    case ValueType::text: return reading.text;
    case ValueType::time: return timetext(reading.time);
    case ValueType::numberpair: return numbertext(reading.number) + QLatin1Char(' ') + numbertext(reading.second);
    case ValueType::powerfailures: return failurestext(reading.powerfailures);
    case ValueType::demandpeaks: return peakstext(reading.demandpeaks);
    case ValueType::groups: break;
    }
    return groupstext(reading.groups);
}

const Reading *findreading(const FullTelegram &telegram, ObisId id)
{
    for (const Reading &reading : telegram.readings) {
        // Readings without isobis are passed over whatever their id holds; of several with the
        // same id, the first is returned.
        if (reading.isobis && reading.id == id)
            return &reading;
    }
    return nullptr;
}

const MbusChannel *gaschannel(const FullTelegram &telegram)
{
    for (const MbusChannel &channel : telegram.mbus) {
        if (!channel.hasreading)
            continue;
        // A channel with a negative device type passes on its unit: empty or "m3" will do. One
        // with a known type other than 3 does not, even when it counts in m3.
        const bool untyped = channel.devicetype < 0
                             && (channel.unit.isEmpty() || channel.unit == QLatin1String("m3"));
        // The order of telegram.mbus decides, so an untyped channel ahead of one of type 3 is the
        // one returned.
        if (channel.devicetype == 3 || untyped)
            return &channel;
    }
    return nullptr;
}
