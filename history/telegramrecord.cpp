/*
 * Splits a decoded telegram into the columns of a history row and a byte key of what else it
 * holds, so that two telegrams can be compared without building JSON. telegramrecord() sends each
 * reading either to a column or to the key, adds the M-Bus channels, and moves the telegram into
 * the record last, from where recordothers() can write the JSON later. othersjsonkey() draws the
 * line between columns and the rest a second time, on stored JSON, so a change to what counts as a
 * column has to be made on both sides.
 */
#include "history/telegramrecord.h"

#include "history/schema.h"
#include "telegram/telegramjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Where each register stands in HistoryRegisters.
constexpr int importt1 = 0, importtotal = 4, exportt1 = 5, exporttotal = 9, gasregister = 10;

// The tariff of a register key "energy_import_tN" after its prefix; 0 when
// it is none.
int tariffof(QStringView rest)
{
    if (rest.size() < 2 || rest.front() != QLatin1Char('t'))
        return 0;
    int tariff = 0;
    for (QChar digit : rest.mid(1)) {
        // Checked before each step, the bound keeps the number from overflowing: 1000 may still
        // grow to 10009, and the digit after that is refused.
        if (!digit.isDigit() || tariff > 1000)
            return 0;
        tariff = tariff * 10 + digit.digitValue();
    }
    return tariff;
}

// Whether key names an energy register ("energy_import_t1",
// "energy_export_total"); direction 0 import, 1 export, and the tariff (0
// for the total).
bool energyregister(QStringView key, int &direction, int &tariff, bool &total)
{
    static const QLatin1String importprefix("energy_import_"), exportprefix("energy_export_");
    if (key.startsWith(importprefix))
        direction = 0;
    else if (key.startsWith(exportprefix))
        direction = 1;
    else
        return false;
    // Both prefixes are 14 characters long, so the length of one serves for either; a prefix of
    // another length would need its own cut.
    const QStringView rest = key.mid(importprefix.size());
    total = rest == QLatin1String("total");
    tariff = total ? 0 : tariffof(rest);
    // "energy_import_t0" yields tariff 0 and so is no energy register.
    return total || tariff > 0;
}

// The channel the gas columns come from; -1 when none.
int gaschannel(const FullTelegram &telegram)
{
    // Two passes let device type 3 win over an earlier channel in m3: with channel 1 of type 7 in
    // m3 and channel 2 of type 3, both with readings, the result is 2.
    for (std::size_t at = 0; at < telegram.mbus.size(); ++at)
        if (telegram.mbus[at].hasreading && telegram.mbus[at].devicetype == 3)
            return telegram.mbus[at].channel;
    for (std::size_t at = 0; at < telegram.mbus.size(); ++at)
        if (telegram.mbus[at].hasreading && telegram.mbus[at].unit == QLatin1String("m3"))
            return telegram.mbus[at].channel;
    return -1;
}

// The instants column of key; historyinstantcount when none.
std::size_t instantof(const QString &key)
{
    // Most keys are none: those that start otherwise are passed at once.
    const QChar first = key.isEmpty() ? QChar() : key.front();
    // A name added to historyinstants that begins with another letter is not found until its
    // letter is added here. An empty key becomes a null character and leaves here too.
    if (first != QLatin1Char('v') && first != QLatin1Char('c') && first != QLatin1Char('p') && first != QLatin1Char('d'))
        return historyinstantcount;
    std::size_t index = 0;
    while (index < historyinstantcount && key != QLatin1String(historyinstants[index]))
        ++index;
    return index;
}

// The key of what a telegram holds besides the columns, written as it
// goes: fields apart by unit separators, numbers in their exact bits.
class KeyWriter {
public:
    void text(const QString &value)
    {
        key.append(reinterpret_cast<const char *>(value.utf16()), std::size_t(value.size()) * sizeof(QChar));
        key.push_back('\x1f');
    }
    // Compared by its bits, a NaN equals the same NaN and 0.0 differs from -0.0, unlike with ==.
    // The bytes are in the machine's own order, so keys are for comparing on one machine, not for
    // exchange.
    void number(double value)
    {
        key.append(reinterpret_cast<const char *>(&value), sizeof value);
        key.push_back('\x1f');
    }
    void integer(std::int64_t value)
    {
        key.append(reinterpret_cast<const char *>(&value), sizeof value);
        key.push_back('\x1f');
    }
    void end() { key.push_back('\x1e'); }

    std::string key;
};

void writereading(KeyWriter &key, const Reading &reading)
{
    // Packs the five parts into one integer, eight bits each for b to e: 1, 0, 1, 7, 0 give
    // 0x100010700. The parts stay apart as long as b to e are below 256.
    if (reading.isobis)
        key.integer((std::int64_t(reading.id.a) << 32) | (std::int64_t(reading.id.b) << 24)
                    | (std::int64_t(reading.id.c) << 16) | (std::int64_t(reading.id.d) << 8) | reading.id.e);
    else
        key.text(reading.rawcode);
    key.integer(int(reading.type));
    key.number(reading.number);
    key.number(reading.second);
    key.text(reading.text);
    key.text(reading.unit);
    key.text(reading.time.raw);
    for (const PowerFailure &failure : reading.powerfailures) {
        key.text(failure.end.raw);
        key.number(failure.seconds);
    }
    for (const DemandPeak &peak : reading.demandpeaks) {
        key.text(peak.period.raw);
        key.text(peak.time.raw);
        key.number(peak.value);
        key.text(peak.unit);
    }
    for (const QString &group : reading.groups)
        key.text(group);
    key.end();
}

// Moves the first reading of each instants name that holds a number out of
// the "readings" of json.
void dropinstants(QJsonObject &json)
{
    // This is a copy, so the shortened object is put back at the end. That is skipped when nothing
    // was taken, which also keeps json without "readings" from gaining an empty one.
    QJsonObject readings = json.value(QLatin1String("readings")).toObject();
    std::array<bool, historyinstantcount> taken{};
    bool any = false;
    for (auto at = readings.begin(); at != readings.end();) {
        const QJsonObject reading = at.value().toObject();
        const std::size_t index = instantof(reading.value(QLatin1String("name")).toString());
        // A column holds one number, so a repeated name or a value that is no number stays in the
        // JSON.
        if (index == historyinstantcount || taken[index] || !reading.value(QLatin1String("value")).isDouble()) {
            ++at;
            continue;
        }
        taken[index] = true;
        // erase() returns the entry after the removed one, so the iterator must not be advanced
        // again.
        at = readings.erase(at);
        any = true;
    }
    if (any)
        json.insert(QLatin1String("readings"), readings);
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

// Instants are not tested here: dropinstants() has run before, and those it left have no column
// and must stay in the comparison.
bool iscolumnreading(const QString &name, int gas)
{
    int direction = 0, tariff = 0;
    bool total = false;
    return name == QLatin1String("timestamp") || name == QLatin1String("power_import")
        || name == QLatin1String("power_export") || energyregister(name, direction, tariff, total)
        || (gas > 0 && name == QStringLiteral("mbus%1_value").arg(gas));
}

QString identityof(const FullTelegram &telegram)
{
    for (const Reading &reading : telegram.readings)
        if (reading.type == ValueType::text && readingkey(reading) == QLatin1String("equipment_id"))
            return reading.text;
    return QString();
}

} // namespace

bool isstorable(const FullTelegram &telegram)
{
    return telegram.complete && telegram.crc != CrcStatus::bad;
}

TelegramRecord telegramrecord(FullTelegram telegram, const QString &name, std::int64_t receivedms)
{
    TelegramRecord record;
    record.identity = identityof(telegram);
    record.model = telegram.meter;
    record.name = !name.isEmpty()              ? name
        : !record.identity.isEmpty()           ? record.identity
        : !telegram.meter.isEmpty()            ? telegram.meter
                                               : QStringLiteral("meter");
    record.receivedms = receivedms;
    // Without a time of its own, the second it came in (rounded down).
    record.metertime = telegram.time.valid ? todatetime(telegram.time).toSecsSinceEpoch()
                                           : (receivedms - ((receivedms % 1000) + 1000) % 1000) / 1000;
    // A bad checksum would be written as "absent" too, so isstorable() has to be asked before a
    // record is made.
    record.crc = telegram.crc == CrcStatus::ok ? "ok" : "absent";
    const int gas = gaschannel(telegram);
    const QString gaskey = gas > 0 ? QStringLiteral("mbus%1_value").arg(gas) : QString();
    // Index 0 is import and 1 is export. summed tells tariffs that add up to 0 from no tariffs at
    // all.
    double sums[2] = {0, 0};
    bool summed[2] = {false, false};
    KeyWriter key;
    // A changed identification line thereby counts as a change of the others.
    key.text(telegram.meter);
    for (const Reading &reading : telegram.readings) {
        const QString readingname = readingkey(reading);
        int direction = 0, tariff = 0;
        bool total = false;
        // Both reach the record another way, through telegram.time and the M-Bus channel.
        if (readingname == QLatin1String("timestamp") || (gas > 0 && readingname == gaskey))
            continue;
        // A power reading without a number is passed over and leaves no trace in the key. A later
        // reading of the same name replaces an earlier one, unlike with the instants below.
        if (readingname == QLatin1String("power_import") || readingname == QLatin1String("power_export")) {
            if (reading.type == ValueType::number)
                (readingname.endsWith(QLatin1String("import")) ? record.powerimport : record.powerexport) =
                    reading.number;
            continue;
        }
        if (energyregister(readingname, direction, tariff, total)) {
            if (reading.type != ValueType::number)
                continue;
            const int first = direction == 0 ? importt1 : exportt1;
            if (total) {
                record.registers[std::size_t(direction == 0 ? importtotal : exporttotal)] = reading.number;
                continue;
            }
            // Import tariff 2 goes to 0 + 2 - 1 = 1 and export tariff 2 to 5 + 2 - 1 = 6. Tariffs
            // above 4 have no register and count only in the sum: 100 for t1, 200 for t2 and 50
            // for t5 sum to 350.
            if (tariff <= 4)
                record.registers[std::size_t(first + tariff - 1)] = reading.number;
            sums[direction] += reading.number;
            summed[direction] = true;
            continue;
        }
        // A repeated instant, or one that holds no number, falls through to the key.
        if (reading.type == ValueType::number) {
            const std::size_t instant = instantof(readingname);
            if (instant < historyinstantcount && !record.instants[instant]) {
                record.instants[instant] = reading.number;
                continue;
            }
        }
        writereading(key, reading);
    }
    // This tests whether a total is present, not whether it is zero: a total of 0 sent by the
    // meter stands. It waits until after the loop because the total may come behind the tariffs.
    if (!record.registers[importtotal] && summed[0])
        record.registers[importtotal] = sums[0];
    if (!record.registers[exporttotal] && summed[1])
        record.registers[exporttotal] = sums[1];
    for (const MbusChannel &channel : telegram.mbus) {
        if (!channel.hasreading)
            continue;
        key.integer(channel.channel);
        key.integer(channel.devicetype);
        key.text(channel.equipmentid);
        key.text(channel.unit);
        // The gas value and its time have registers of their own; in the key, each new gas reading
        // would make the others look changed. The channel's identifier and unit still count.
        if (channel.channel != gas) {
            key.number(channel.value);
            key.text(channel.time.raw);
        }
        key.end();
    }
    if (gas > 0) {
        // Relies on channel n standing at index n - 1 of mbus, so that gas channel 1 is read from
        // mbus[0].
        const MbusChannel &channel = telegram.mbus[std::size_t(gas - 1)];
        record.registers[gasregister] = channel.value;
        if (channel.time.valid)
            record.registers[gastimeregister] = double(todatetime(channel.time).toSecsSinceEpoch());
    }
    // The moves come last, since the loops above and the channel reference read from telegram.
    record.otherskey = std::move(key.key);
    record.telegram = std::move(telegram);
    return record;
}

TelegramRecord telegramrecord(const FullTelegram &telegram, const QString &name, const QDateTime &received)
{
    // Works on a copy, as the other overload moves its telegram into the record.
    return telegramrecord(FullTelegram(telegram), name, received.toMSecsSinceEpoch());
}

std::string recordothers(const TelegramRecord &record)
{
    QJsonObject json = telegramjson(record.telegram);
    // Only instants leave the stored JSON; othersjsonkey() removes the other column readings when
    // it compares.
    dropinstants(json);
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

std::string othersjsonkey(const std::string &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!document.isObject())
        return std::string();
    QJsonObject object = document.object();
    dropinstants(object);
    QJsonArray mbus = object.value(QLatin1String("mbus")).toArray();
    // Must be settled before the loop below removes "value", without which gaschannel() recognises
    // no reading.
    const int gas = gaschannel(mbus);
    QJsonObject readings = object.value(QLatin1String("readings")).toObject();
    for (auto at = readings.begin(); at != readings.end();) {
        if (iscolumnreading(at.value().toObject().value(QLatin1String("name")).toString(), gas))
            at = readings.erase(at);
        else
            ++at;
    }
    for (int at = 0; at < mbus.size(); ++at) {
        // at() yields a copy, so the trimmed entry has to be put back with replace().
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
    // QJsonObject keeps its keys sorted, so equal contents give equal text and the results can be
    // compared as strings.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::size_t telegrambytes(const FullTelegram &telegram)
{
    // Counts two bytes for each UTF-16 unit, so "kWh" adds 6; spare capacity is not counted.
    const auto textbytes = [](const QString &text) { return std::size_t(text.size()) * sizeof(QChar); };
    std::size_t bytes = sizeof telegram + textbytes(telegram.meter) + textbytes(telegram.time.raw);
    for (const Reading &reading : telegram.readings) {
        bytes += sizeof reading + textbytes(reading.rawcode) + textbytes(reading.text) + textbytes(reading.unit)
            + textbytes(reading.time.raw);
        bytes += std::size_t(reading.powerfailures.size()) * (sizeof(PowerFailure) + 16);
        bytes += std::size_t(reading.demandpeaks.size()) * (sizeof(DemandPeak) + 48);
        for (const QString &group : reading.groups)
            bytes += sizeof group + textbytes(group);
    }
    for (const MbusChannel &channel : telegram.mbus)
        bytes += textbytes(channel.equipmentid) + textbytes(channel.unit) + textbytes(channel.time.raw);
    return bytes;
}

std::optional<double> netpower(const TelegramRecord &record)
{
    // With one direction sent, the other counts as 0: an export of 1.2 alone gives -1.2.
    if (!record.powerimport && !record.powerexport)
        return std::nullopt;
    return record.powerimport.value_or(0) - record.powerexport.value_or(0);
}
