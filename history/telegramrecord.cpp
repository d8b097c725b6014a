#include "history/telegramrecord.h"

#include "history/schema.h"
#include "telegram/telegramjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Where each register stands in HistoryRegisters.
constexpr int importt1 = 0, importtotal = 4, exportt1 = 5, exporttotal = 9, gasregister = 10;

// The tariff of a register key "energy_import_tN"; 0 when key is none.
int tariffof(const QString &key, const QString &prefix)
{
    if (!key.startsWith(prefix))
        return 0;
    bool number = false;
    const int tariff = key.midRef(prefix.size()).toInt(&number);
    return number ? tariff : 0;
}

// Takes the energy registers of reading into registers; tariffs above 4
// only count towards the sum.
void takeenergy(const Reading &reading, HistoryRegisters &registers, double sums[2], bool summed[2])
{
    const QString key = readingkey(reading);
    for (int direction = 0; direction < 2; ++direction) {
        const QString prefix = direction == 0 ? QStringLiteral("energy_import_") : QStringLiteral("energy_export_");
        const int first = direction == 0 ? importt1 : exportt1;
        const int total = direction == 0 ? importtotal : exporttotal;
        if (key == prefix + QLatin1String("total")) {
            registers[std::size_t(total)] = reading.number;
            continue;
        }
        const int tariff = tariffof(key, prefix + QLatin1Char('t'));
        if (tariff < 1)
            continue;
        if (tariff <= 4)
            registers[std::size_t(first + tariff - 1)] = reading.number;
        sums[direction] += reading.number;
        summed[direction] = true;
    }
}

// The channel the gas columns come from; -1 when none.
int gaschannel(const FullTelegram &telegram)
{
    for (std::size_t at = 0; at < telegram.mbus.size(); ++at)
        if (telegram.mbus[at].hasreading && telegram.mbus[at].devicetype == 3)
            return telegram.mbus[at].channel;
    for (std::size_t at = 0; at < telegram.mbus.size(); ++at)
        if (telegram.mbus[at].hasreading && telegram.mbus[at].unit == QLatin1String("m3"))
            return telegram.mbus[at].channel;
    return -1;
}

// The same choice on the "mbus" list of telegramjson().
int gaschannel(const QJsonArray &mbus)
{
    for (const QJsonValue &entry : mbus)
        if (entry[QLatin1String("type")].toInt(-1) == 3 && entry[QLatin1String("value")].isDouble())
            return entry[QLatin1String("channel")].toInt();
    for (const QJsonValue &entry : mbus)
        if (entry[QLatin1String("unit")].toString() == QLatin1String("m3") && entry[QLatin1String("value")].isDouble())
            return entry[QLatin1String("channel")].toInt();
    return -1;
}

// Moves the first reading of each instants name that holds a number out of
// the "readings" of json into instants.
void takeinstants(QJsonObject &json, HistoryInstants &instants)
{
    QJsonObject readings = json.value(QLatin1String("readings")).toObject();
    bool taken = false;
    for (auto at = readings.begin(); at != readings.end();) {
        const QJsonObject reading = at.value().toObject();
        const QString name = reading.value(QLatin1String("name")).toString();
        std::size_t index = 0;
        while (index < historyinstantcount && name != QLatin1String(historyinstants[index]))
            ++index;
        const QJsonValue value = reading.value(QLatin1String("value"));
        if (index == historyinstantcount || instants[index] || !value.isDouble()) {
            ++at;
            continue;
        }
        instants[index] = value.toDouble();
        at = readings.erase(at);
        taken = true;
    }
    if (taken)
        json.insert(QLatin1String("readings"), readings);
}

bool iscolumnreading(const QString &name, int gas)
{
    static const QRegularExpression energy(QStringLiteral("^energy_(import|export)_(t[0-9]+|total)$"));
    return name == QLatin1String("timestamp") || name == QLatin1String("power_import")
        || name == QLatin1String("power_export") || energy.match(name).hasMatch()
        || (gas > 0 && name == QStringLiteral("mbus%1_value").arg(gas));
}

std::string otherskeyof(QJsonObject object)
{
    HistoryInstants instants;
    takeinstants(object, instants);
    QJsonArray mbus = object.value(QLatin1String("mbus")).toArray();
    const int gas = gaschannel(mbus);
    QJsonObject readings = object.value(QLatin1String("readings")).toObject();
    for (auto at = readings.begin(); at != readings.end();) {
        if (iscolumnreading(at.value().toObject().value(QLatin1String("name")).toString(), gas))
            at = readings.erase(at);
        else
            ++at;
    }
    for (int at = 0; at < mbus.size(); ++at) {
        QJsonObject entry = mbus.at(at).toObject();
        if (entry.value(QLatin1String("channel")).toInt() != gas)
            continue;
        entry.remove(QLatin1String("value"));
        entry.remove(QLatin1String("time"));
        mbus.replace(at, entry);
    }
    object.insert(QLatin1String("readings"), readings);
    object.insert(QLatin1String("mbus"), mbus);
    object.remove(QLatin1String("time"));
    object.remove(QLatin1String("crc"));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString identityof(const FullTelegram &telegram)
{
    for (const Reading &reading : telegram.readings)
        if (readingkey(reading) == QLatin1String("equipment_id") && reading.type == ValueType::text)
            return reading.text;
    return QString();
}

} // namespace

bool isstorable(const FullTelegram &telegram)
{
    return telegram.complete && telegram.crc != CrcStatus::bad;
}

TelegramRecord telegramrecord(const FullTelegram &telegram, const QString &name, const QDateTime &received)
{
    TelegramRecord record;
    record.identity = identityof(telegram);
    record.model = telegram.meter;
    record.name = !name.isEmpty()              ? name
        : !record.identity.isEmpty()           ? record.identity
        : !telegram.meter.isEmpty()            ? telegram.meter
                                               : QStringLiteral("meter");
    record.receivedms = received.toMSecsSinceEpoch();
    record.metertime = telegram.time.valid ? todatetime(telegram.time).toSecsSinceEpoch() : received.toSecsSinceEpoch();
    record.crc = telegram.crc == CrcStatus::ok ? "ok" : "absent";
    double sums[2] = {0, 0};
    bool summed[2] = {false, false};
    for (const Reading &reading : telegram.readings) {
        if (reading.type != ValueType::number)
            continue;
        const QString key = readingkey(reading);
        if (key == QLatin1String("power_import"))
            record.powerimport = reading.number;
        else if (key == QLatin1String("power_export"))
            record.powerexport = reading.number;
        else
            takeenergy(reading, record.registers, sums, summed);
    }
    if (!record.registers[importtotal] && summed[0])
        record.registers[importtotal] = sums[0];
    if (!record.registers[exporttotal] && summed[1])
        record.registers[exporttotal] = sums[1];
    const int gas = gaschannel(telegram);
    if (gas > 0) {
        const MbusChannel &channel = telegram.mbus[std::size_t(gas - 1)];
        record.registers[gasregister] = channel.value;
        if (channel.time.valid)
            record.registers[gastimeregister] = double(todatetime(channel.time).toSecsSinceEpoch());
    }
    QJsonObject json = telegramjson(telegram);
    takeinstants(json, record.instants);
    record.others = QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
    record.otherskey = otherskeyof(json);
    return record;
}

std::string otherskeyof(const std::string &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    return document.isObject() ? otherskeyof(document.object()) : std::string();
}

std::optional<double> netpower(const TelegramRecord &record)
{
    if (!record.powerimport && !record.powerexport)
        return std::nullopt;
    return record.powerimport.value_or(0) - record.powerexport.value_or(0);
}
