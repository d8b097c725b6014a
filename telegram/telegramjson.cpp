/*
 * Builds the JSON form of a decoded telegram out of small helpers. telegramjson walks the
 * readings, giving each a free key from memberkey and an object from readingjson, then lists the
 * M-Bus channels that have a reading, and adds the telegram's own members last. Numbers pass
 * through jsonnumber and times through settime, so a missing number or time looks the same
 * wherever it occurs. Nothing is kept between calls.
 */
#include "telegram/telegramjson.h"

#include <QJsonArray>

#include <cmath>

namespace {

// JSON has no NaN or infinity, so both become an explicit null.
QJsonValue jsonnumber(double number)
{
    return std::isfinite(number) ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
}

// Sets object[name] to the time as ISO 8601, or null with its text as
// object[name + "_raw"] when the meter sent one.
void settime(QJsonObject &object, const QString &name, const MeterTime &time)
{
    if (time.valid) {
        object.insert(name, isotext(time));
        return;
    }
    object.insert(name, QJsonValue::Null);
    if (!time.raw.isEmpty())
        object.insert(name + QStringLiteral("_raw"), time.raw);
}

QJsonArray failuresjson(const QVector<PowerFailure> &failures)
{
    QJsonArray list;
    for (const PowerFailure &failure : failures) {
        QJsonObject entry;
        settime(entry, QStringLiteral("end"), failure.end);
        entry.insert(QStringLiteral("duration"), jsonnumber(failure.seconds));
        list.append(entry);
    }
    return list;
}

QJsonArray peaksjson(const QVector<DemandPeak> &peaks)
{
    QJsonArray list;
    for (const DemandPeak &peak : peaks) {
        QJsonObject entry;
        settime(entry, QStringLiteral("period"), peak.period);
        settime(entry, QStringLiteral("time"), peak.time);
        entry.insert(QStringLiteral("value"), jsonnumber(peak.value));
        if (!peak.unit.isEmpty())
            entry.insert(QStringLiteral("unit"), peak.unit);
        list.append(entry);
    }
    return list;
}

// Writes the "value" member, which is present for each type listed here. A time goes through
// settime, so an invalid one leaves a null "value" and its text in "value_raw". Kept groups give
// null because readingjson adds them as "groups".
void setvalue(QJsonObject &object, const Reading &reading)
{
    const QString value = QStringLiteral("value");
    switch (reading.type) {
    case ValueType::empty:
    case ValueType::groups: object.insert(value, QJsonValue::Null); break;
    case ValueType::number: object.insert(value, jsonnumber(reading.number)); break;
    case ValueType::text: object.insert(value, reading.text); break;
    case ValueType::time: settime(object, value, reading.time); break;
    case ValueType::numberpair:
        object.insert(value, QJsonArray{jsonnumber(reading.number), jsonnumber(reading.second)});
        break;
    case ValueType::powerfailures: object.insert(value, failuresjson(reading.powerfailures)); break;
    case ValueType::demandpeaks: object.insert(value, peaksjson(reading.demandpeaks)); break;
    }
}

// Only these two formats carry a time beside their value. A reading without a definition, or of
// another format, gets no "time" member at all rather than a null one.
bool hascapturetime(const Reading &reading)
{
    if (!reading.definition)
        return false;
    const ValueFormat format = reading.definition->format;
    return format == ValueFormat::timednumber || format == ValueFormat::legacymbus;
}

QJsonObject mbusjson(const MbusChannel &channel)
{
    QJsonObject object{{QStringLiteral("channel"), channel.channel},
                       {QStringLiteral("id"), channel.equipmentid},
                       {QStringLiteral("value"), jsonnumber(channel.value)}};
    // A negative device type stands for none sent; both members stay present as null, so entries
    // keep the same shape.
    if (channel.devicetype >= 0) {
        object.insert(QStringLiteral("type"), channel.devicetype);
        object.insert(QStringLiteral("medium"), mediumname(channel.devicetype));
    } else {
        object.insert(QStringLiteral("type"), QJsonValue::Null);
        object.insert(QStringLiteral("medium"), QJsonValue::Null);
    }
    object.insert(QStringLiteral("unit"), channel.unit);
    settime(object, QStringLiteral("time"), channel.time);
    return object;
}

// The key of the member of readings for the reading with code: the code, or
// "code#N" for its Nth time.
QString memberkey(const QJsonObject &readings, const QString &code)
{
    // Inserting under a key already present would replace the earlier reading, so a repeated code
    // needs a key of its own.
    if (!readings.contains(code))
        return code;
    // With "1-0:1.8.1" and "1-0:1.8.1#2" taken, a third reading of that code finds n = 2 in use
    // and gets "1-0:1.8.1#3".
    for (int n = 2;; ++n) {
        const QString key = code + QLatin1Char('#') + QString::number(n);
        if (!readings.contains(key))
            return key;
    }
}

}  // namespace

QJsonObject readingjson(const Reading &reading)
{
    QJsonObject object;
    const QString key = readingkey(reading);
    if (!key.isEmpty())
        object.insert(QStringLiteral("name"), key);
    setvalue(object, reading);
    if (!reading.unit.isEmpty())
        object.insert(QStringLiteral("unit"), reading.unit);
    if (hascapturetime(reading))
        settime(object, QStringLiteral("time"), reading.time);
    if (!reading.groups.isEmpty())
        object.insert(QStringLiteral("groups"), QJsonArray::fromStringList(reading.groups));
    return object;
}

QJsonObject telegramjson(const FullTelegram &telegram)
{
    QJsonObject readings;
    for (const Reading &reading : telegram.readings)
        readings.insert(memberkey(readings, readingcode(reading)), readingjson(reading));
    QJsonArray mbus;
    for (const MbusChannel &channel : telegram.mbus) {
        // Channels without a reading are skipped, so a position in the list is not the channel
        // number; "channel" tells that.
        if (channel.hasreading)
            mbus.append(mbusjson(channel));
    }
    QJsonObject object{{QStringLiteral("meter"), telegram.meter},
                       {QStringLiteral("crc"), crcstatusname(telegram.crc)},
                       {QStringLiteral("readings"), readings},
                       {QStringLiteral("mbus"), mbus}};
    // Added after the initialiser list because settime may insert two members, "time" and
    // "time_raw".
    settime(object, QStringLiteral("time"), telegram.time);
    return object;
}
