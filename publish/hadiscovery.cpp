/*
 * Turns one telegram into the config messages that make Home Assistant show its meter, with no
 * state kept between calls. discoverymessages() drives the rest: it builds the device once, takes
 * a sensor for each known code and for each tariff total, names it by a unique id, and files its
 * config under that id. The value templates name members of the state payload ("readings",
 * "totals", "value"), so a change of those names in the state writer has to be made here too. The
 * config functions leave "device" out, and whoever calls them on their own has to add it.
 */
#include "publish/hadiscovery.h"

#include "telegram/tarifftotals.h"
#include "telegram/telegramfields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// How Home Assistant files a sensor's values; empty members are left out.
struct SensorClass {
    QString deviceclass;
    QString stateclass;
    QString unit;
    bool diagnostic = false;  // a fact about the meter rather than a reading
};

// Pairs and logs hold several values, which one sensor state can't show. There is no default case,
// so a compiler that checks enum switches can point at a format added later; until it is listed
// here it gives no sensor.
bool issensorformat(ValueFormat format)
{
    switch (format) {
    case ValueFormat::number:
    case ValueFormat::text:
    case ValueFormat::identifier:
    case ValueFormat::message:
    case ValueFormat::timestamp:
    case ValueFormat::timednumber:
    case ValueFormat::legacymbus:
        return true;
    case ValueFormat::numberpair:
    case ValueFormat::powerfailurelog:
    case ValueFormat::demandhistory:
        break;
    }
    return false;
}

// Decides two things that have to agree: sensorclass() gives such a sensor no unit or state class,
// and its template cuts the value as text.
bool istextformat(ValueFormat format)
{
    return format == ValueFormat::text || format == ValueFormat::identifier || format == ValueFormat::message;
}

// The unit as Home Assistant spells it: cubic metres as "m³".
QString homeassistantunit(const QString &unit)
{
    // Ignores case, so "M3" becomes "m³" as well. Other units pass through as sent.
    return unit.compare(QLatin1String("m3"), Qt::CaseInsensitive) == 0 ? QStringLiteral("m³") : unit;
}

bool isenergyunit(const QString &unit)
{
    // The match is exact in case: "kWh" is found, "KWH" is not.
    static const QStringList units{QStringLiteral("Wh"), QStringLiteral("kWh"), QStringLiteral("MWh"),
                                   QStringLiteral("MJ"), QStringLiteral("GJ")};
    return units.contains(unit);
}

// A meter of an M-Bus device that counts up: gas, water, heat.
SensorClass devicemeterclass(ReadingKind kind, const QString &unit)
{
    // Gas is told by its kind and has to come before the unit test, or gas in m³ would be filed as
    // water.
    if (kind == ReadingKind::gas)
        return {QStringLiteral("gas"), QStringLiteral("total_increasing"), unit};
    // The unit has been through homeassistantunit() already, so the comparison is with "m³" and
    // not "m3".
    if (unit == QStringLiteral("m³"))
        return {QStringLiteral("water"), QStringLiteral("total_increasing"), unit};
    if (isenergyunit(unit))
        return {QStringLiteral("energy"), QStringLiteral("total_increasing"), unit};
    // An unknown unit costs only the device class; the value still counts up.
    return {QString(), QStringLiteral("total_increasing"), unit};
}

SensorClass sensorclass(const ReadingSensor &reading)
{
    // Needs a definition: readingsensors() drops the readings that have none.
    const ObisDefinition &definition = *reading.definition;
    const QString unit = homeassistantunit(reading.unit);
    // The formats are tested before the quantity and kind, since a time or a text must carry no
    // unit or state class, whatever its code says.
    if (definition.format == ValueFormat::timestamp)
        return {QStringLiteral("timestamp"), QString(), QString()};
    // The last member is the diagnostic flag: true for a text or an identifier, false for a
    // message.
    if (istextformat(definition.format))
        return {QString(), QString(), QString(), definition.format != ValueFormat::message};
    // Both halves are needed: a timed number on channel 0 is no device's meter and goes on to the
    // quantity test below.
    const bool devicemeter = definition.channel != 0
                             && (definition.format == ValueFormat::timednumber
                                 || definition.format == ValueFormat::legacymbus);
    if (devicemeter)
        return devicemeterclass(reading.kind, unit);
    // An electricity code's family gives its classes, so long as the unit
    // is the code's own (a device class holds only to its units).
    const bool ownunit = reading.unit == definition.unit;
    // ownunit compares the unit as sent, not the respelled one; otherwise a code defined in "m3"
    // would never match its own unit.
    const HomeAssistantClasses family = quantityclasses(definition.quantity);
    // The state class is tested because apparent energy has one but no device class; testing the
    // device class would lose it.
    if (!family.stateclass.isEmpty() && ownunit)
        return {family.deviceclass, family.stateclass, unit};
    // Reached when the quantity gives no classes or the unit is not the code's own. A reading of
    // kind energy sent in Wh for a code defined in kWh ends here as energy, total_increasing, Wh.
    switch (reading.kind) {
    case ReadingKind::energy: return {QStringLiteral("energy"), QStringLiteral("total_increasing"), unit};
    case ReadingKind::gas: return {QStringLiteral("gas"), QStringLiteral("total_increasing"), unit};
    case ReadingKind::power: return {QStringLiteral("power"), QStringLiteral("measurement"), unit};
    case ReadingKind::voltage: return {QStringLiteral("voltage"), QStringLiteral("measurement"), unit};
    case ReadingKind::current: return {QStringLiteral("current"), QStringLiteral("measurement"), unit};
    case ReadingKind::other: break;
    }
    // Without a unit all members stay empty, and readingsensorconfig() then writes none of them.
    return {QString(), unit.isEmpty() ? QString() : QStringLiteral("measurement"), unit};
}

// The Jinja template that takes the value of the reading with code out of
// the state object; None (Home Assistant's "unknown") when it is not there.
QString valuetemplate(const QString &code, bool text)
{
    // The code is a quoted index and not a dotted name, because Jinja would take its "-" for a
    // minus. It is the key of the first reading with that code; repeats have keys of their own
    // that no sensor reads.
    const QString value = QStringLiteral("value_json.readings['%1'].value").arg(code);
    // A null value can't be sliced, so "or ''" makes it an empty text first. Home Assistant
    // accepts no state longer than 255 characters, hence the cut.
    const QString shown = text ? QStringLiteral("(%1 or '')[:255]").arg(value) : value;
    // Both arguments go in with one arg() call, so a "%" in the first is not filled in by the
    // second. For code X and a number it gives "{{ value_json.readings['X'].value if 'X' in
    // value_json.readings else None }}".
    return QStringLiteral("{{ %1 if '%2' in value_json.readings else None }}").arg(shown, code);
}

// The model in an identification line: what follows the maker's letters,
// the speed digit and a "\" with its digit; the whole line when it is not
// of that form.
QString metermodel(const QString &identification)
{
    // The length test keeps at(3) in range and leaves at least one character after the digit, so a
    // bare "ISK5" comes back whole.
    const bool coded = identification.size() > 4 && identification.at(3).isDigit();
    if (!coded)
        return identification;
    const QString rest = identification.mid(4);
    // "ISK5\2M550T-1012" leaves "\2M550T-1012" here and gives "M550T-1012". A rest of just "\2" is
    // kept, so that the model is not empty.
    return rest.startsWith(QLatin1Char('\\')) && rest.size() > 2 ? rest.mid(2) : rest;
}

} // namespace

HomeAssistantClasses quantityclasses(ObisQuantity quantity)
{
    const QString measurement = QStringLiteral("measurement");
    const QString increasing = QStringLiteral("total_increasing");
    switch (quantity) {
    case ObisQuantity::none: break;
    case ObisQuantity::energy: return {QStringLiteral("energy"), increasing};
    // Net energy can fall. Under total_increasing Home Assistant would take a fall for a meter
    // that was reset and count on from there.
    case ObisQuantity::netenergy: return {QStringLiteral("energy"), QStringLiteral("total")};
    case ObisQuantity::reactiveenergy: return {QStringLiteral("reactive_energy"), increasing};
    case ObisQuantity::apparentenergy: return {QString(), increasing};
    case ObisQuantity::power: return {QStringLiteral("power"), measurement};
    case ObisQuantity::reactivepower: return {QStringLiteral("reactive_power"), measurement};
    case ObisQuantity::apparentpower: return {QStringLiteral("apparent_power"), measurement};
    case ObisQuantity::powerfactor: return {QStringLiteral("power_factor"), measurement};
    case ObisQuantity::frequency: return {QStringLiteral("frequency"), measurement};
    case ObisQuantity::voltage: return {QStringLiteral("voltage"), measurement};
    case ObisQuantity::current: return {QStringLiteral("current"), measurement};
    }
    // The empty state class is how sensorclass() sees that a quantity has no family.
    return {};
}

MeterFacts meterfacts(const FullTelegram &telegram, const QString &meterid)
{
    MeterFacts facts;
    facts.meterid = meterid;
    facts.identification = telegram.meter;
    const Reading *version = findreading(telegram, ObisId{1, 3, 0, 2, 8});
    // The pointer is null when the telegram has no such code. A version that came as another type
    // counts as not sent, and the text stays empty.
    facts.hasversion = version && version->type == ValueType::text;
    if (facts.hasversion)
        facts.version = version->text;
    return facts;
}

QJsonObject devicejson(const MeterFacts &facts)
{
    // Home Assistant joins sensors into one device by this identifier, so changing how it is made
    // would show each meter as a new device.
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("kestrum_") + facts.meterid}},
                       {QStringLiteral("name"), QStringLiteral("Smart meter ") + facts.meterid},
                       {QStringLiteral("model"), metermodel(facts.identification)}};
    const QString manufacturer = metermanufacturer(facts.identification);
    if (!manufacturer.isEmpty())
        device.insert(QStringLiteral("manufacturer"), manufacturer);
    // Goes by the flag and not by the text, so a version sent as an empty text is still written.
    if (facts.hasversion)
        device.insert(QStringLiteral("sw_version"), facts.version);
    return device;
}

std::vector<ReadingSensor> readingsensors(const FullTelegram &telegram)
{
    std::vector<ReadingSensor> sensors;
    for (const Reading &reading : telegram.readings) {
        const ObisDefinition *definition = reading.definition;
        // The null test has to come first, as the format is read through the pointer.
        if (!definition || !issensorformat(definition->format))
            continue;
        // Compares the code's text and not the pointer, so two definitions with the same code
        // still give one sensor.
        const auto samecode = [definition](const ReadingSensor &sensor) { return sensor.definition->code == definition->code; };
        if (std::any_of(sensors.begin(), sensors.end(), samecode))
            continue;
        // Both branches have the same text; the first only shares the definition's string data
        // instead of the telegram's.
        sensors.push_back({definition, reading.unit == definition->unit ? definition->unit : reading.unit, reading.kind});
    }
    return sensors;
}

QString readingsensorid(const ReadingSensor &sensor, const QString &meterid)
{
    // The id becomes one level of the config topic, so the code goes through topicname(). The
    // meter's id is used as given.
    return meterid + QLatin1Char('_') + topicname(sensor.definition->code);
}

QString totalsensorid(const TariffTotal &total, const QString &meterid)
{
    return meterid + QLatin1Char('_') + total.key + QStringLiteral("_sum");
}

QString sensortopic(const QString &uniqueid)
{
    // "homeassistant" is the default discovery prefix; a Home Assistant set to another one does
    // not see these messages.
    return QStringLiteral("homeassistant/sensor/%1/config").arg(uniqueid);
}

QJsonObject readingsensorconfig(const ReadingSensor &reading, const QString &uniqueid, const QString &prefix)
{
    const SensorClass how = sensorclass(reading);
    const QString &code = reading.definition->code;
    // The sensors of a meter share one state topic, so a single state message updates them all.
    // "online" and "offline" have to be the very texts sent on the status topic.
    QJsonObject sensor{{QStringLiteral("name"), reading.definition->name},
                       {QStringLiteral("unique_id"), uniqueid},
                       {QStringLiteral("state_topic"), statetopic(prefix)},
                       {QStringLiteral("value_template"), valuetemplate(code, istextformat(reading.definition->format))},
                       {QStringLiteral("availability_topic"), statustopic(prefix)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    const std::pair<const char *, QString> members[] = {{"device_class", how.deviceclass},
                                                        {"state_class", how.stateclass},
                                                        {"unit_of_measurement", how.unit}};
    for (const auto &[name, value] : members) {
        // An empty string is no class or unit to Home Assistant, so the member is left out.
        if (!value.isEmpty())
            sensor.insert(QLatin1String(name), value);
    }
    if (how.diagnostic)
        sensor.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
    return sensor;
}

// The sensor of a total of tariffs, whose value is in the state's "totals".
QJsonObject totalsensorconfig(const TariffTotal &total, const QString &uniqueid, const QString &prefix)
{
    // The key is used as a dotted name here, so it has to be a plain identifier, as
    // "energy_import" is.
    const QString value = QStringLiteral("value_json.totals.%1").arg(total.key);
    // "totals" is missing from the state when there are none, so it is tested first; the "and"
    // then stops before looking inside it.
    const QString present =
        QStringLiteral("'totals' in value_json and '%1' in value_json.totals").arg(total.key);
    return QJsonObject{{QStringLiteral("name"), total.name},
                       {QStringLiteral("unique_id"), uniqueid},
                       {QStringLiteral("state_topic"), statetopic(prefix)},
                       {QStringLiteral("value_template"), QStringLiteral("{{ %1 if %2 else None }}").arg(value, present)},
                       {QStringLiteral("availability_topic"), statustopic(prefix)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
                       {QStringLiteral("device_class"), QStringLiteral("energy")},
                       {QStringLiteral("state_class"), QStringLiteral("total_increasing")},
                       {QStringLiteral("unit_of_measurement"), total.unit}};
}

std::map<QString, MqttMessage> discoverymessages(const FullTelegram &telegram, const QString &meterid,
                                                 const QString &prefix)
{
    std::map<QString, MqttMessage> messages;
    const QJsonObject device = devicejson(meterfacts(telegram, meterid));
    // Takes the sensor by value, so that adding the device changes only this copy.
    const auto add = [&messages, &device](const QString &uniqueid, QJsonObject sensor) {
        sensor.insert(QStringLiteral("device"), device);
        messages.emplace(uniqueid, MqttMessage{sensortopic(uniqueid), QJsonDocument(sensor).toJson(QJsonDocument::Compact)});
    };
    for (const ReadingSensor &sensor : readingsensors(telegram)) {
        const QString uniqueid = readingsensorid(sensor, meterid);
        // Two codes can become the same id once topicname() has changed them; the first keeps it.
        // emplace() would not overwrite it either, but the config would be built for nothing.
        if (messages.count(uniqueid) == 0)
            add(uniqueid, readingsensorconfig(sensor, uniqueid, prefix));
    }
    // Totals come second, so a reading's sensor wins if the ids are equal.
    for (const TariffTotal &total : tarifftotals(telegram)) {
        const QString uniqueid = totalsensorid(total, meterid);
        if (messages.count(uniqueid) == 0)
            add(uniqueid, totalsensorconfig(total, uniqueid, prefix));
    }
    return messages;
}

QString metermanufacturer(const QString &identification)
{
    const QString letters = identification.left(3).toUpper();
    // Without this test an empty line would pass the loop below, which has nothing to refuse.
    if (letters.size() < 3)
        return QString();
    for (const QChar c : letters) {
        // Only A to Z count as letters, so a digit or an accented letter among the three gives no
        // manufacturer.
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return QString();
    }
    static const std::map<QString, QString> makers{
        {QStringLiteral("ISK"), QStringLiteral("Iskraemeco")}, {QStringLiteral("KFM"), QStringLiteral("Kaifa")},
        {QStringLiteral("KAM"), QStringLiteral("Kamstrup")},   {QStringLiteral("SAG"), QStringLiteral("Sagemcom")},
        {QStringLiteral("XMX"), QStringLiteral("Xemex")}};
    const auto maker = makers.find(letters);
    // The letters are upper case by now, so "isk5" finds the same maker as "ISK5".
    return maker != makers.end() ? maker->second : letters;
}

// Takes the same two steps as discoverymessages(), so the same telegram and id give an equal
// device.
QJsonObject meterdevice(const FullTelegram &telegram, const QString &meterid)
{
    return devicejson(meterfacts(telegram, meterid));
}
