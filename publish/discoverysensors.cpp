/*
 * Gathers the Home Assistant sensors of a meter's telegrams into one set ordered by topic and
 * turns its entries back into config messages on demand. DiscoverySensors::add() copies the held
 * set, merges in the telegram's sensors by topic and puts the copy in its place only when
 * something new came, so whoever still holds the old set reads on undisturbed. A stored sensor is
 * little more than indexes, which uniqueid(), config(), topic() and payload() resolve anew at each
 * call. codeschanged() is the cheap test to run before add().
 */
#include "publish/discoverysensors.h"

#include "publish/diagnostics.h"
#include "publish/livestate.h"

#include <QJsonDocument>

#include <map>

// member is an index into totals for a tariff total, but a position in the live or diagnostics
// list for those sources. An index out of range makes at() throw std::out_of_range.
QString DiscoverySet::uniqueid(std::size_t index) const
{
    const Sensor &sensor = sensors.at(index);
    const QString &meterid = meters.at(sensor.meter).facts.meterid;
    switch (sensor.source) {
    case Source::reading: return readingsensorid({sensor.definition, sensor.unit, sensor.kind}, meterid);
    case Source::tarifftotal: return totalsensorid(totals.at(sensor.member), meterid);
    case Source::live: return livesensorid(sensor.member, meterid);
    case Source::diagnostics: break;
    }
    return diagnosticssensorid(sensor.member, meterid);
}

QJsonObject DiscoverySet::config(std::size_t index) const
{
    const Sensor &sensor = sensors.at(index);
    const Meter &meter = meters.at(sensor.meter);
    const QString id = uniqueid(index);
    QJsonObject made;
    switch (sensor.source) {
    case Source::reading:
        made = readingsensorconfig({sensor.definition, sensor.unit, sensor.kind}, id, meter.prefix);
        break;
    case Source::tarifftotal:
        made = totalsensorconfig(totals.at(sensor.member), id, meter.prefix);
        break;
    case Source::diagnostics:
        made = diagnosticssensorconfig(sensor.member, id, meter.prefix);
        break;
    case Source::live:
        made = livesensorconfig(sensor.member, id, meter.prefix);
        break;
    }
    // The config makers leave the device out, so it is added here once for all four sources, from
    // the facts the sensor first came with.
    made.insert(QStringLiteral("device"), devicejson(meter.facts));
    return made;
}

QString DiscoverySet::topic(std::size_t index) const
{
    const Sensor &sensor = sensors.at(index);
    // A binary live sensor has a topic of another form. add() must key its map by the same topics
    // as this gives, or held sensors would not be recognised.
    if (sensor.source == Source::live)
        return livesensortopic(sensor.member, uniqueid(index));
    return sensortopic(uniqueid(index));
}

QByteArray DiscoverySet::payload(std::size_t index) const
{
    return QJsonDocument(config(index)).toJson(QJsonDocument::Compact);
}

// The order counts too: codes A, B followed by B, A are a change. The new codes are stored at
// once, so asking twice about one telegram gives false the second time.
bool DiscoverySensors::codeschanged(const FullTelegram &telegram)
{
    QStringList codes;
    codes.reserve(int(telegram.readings.size()));
    for (const Reading &reading : telegram.readings)
        codes.append(readingcode(reading));
    if (codes == lastcodes)
        return false;
    lastcodes.swap(codes);
    return true;
}

namespace {

// Compares every field of MeterFacts and the prefix, so a new P1 version alone makes another Meter
// entry.
bool samefacts(const DiscoverySet::Meter &meter, const MeterFacts &facts, const QString &prefix)
{
    return meter.prefix == prefix && meter.facts.meterid == facts.meterid
           && meter.facts.identification == facts.identification && meter.facts.hasversion == facts.hasversion
           && meter.facts.version == facts.version;
}

} // namespace

bool DiscoverySensors::add(const FullTelegram &telegram, const QString &meterid, const QString &prefix,
                           std::uint8_t live)
{
    auto grown = std::make_shared<DiscoverySet>();
    // The map gives both rules of the set: its keys sort by topic, and emplace() leaves an entry
    // already there as it is.
    std::map<QString, DiscoverySet::Sensor> bytopic;
    if (held) {
        *grown = *held;
        for (std::size_t index = 0; index < held->size(); ++index)
            bytopic.emplace(held->topic(index), held->sensors[index]);
    }
    const std::size_t before = bytopic.size();
    // Ends at meters.size() when no entry matches, which is the index the new entry gets if it is
    // added below.
    std::size_t meter = 0;
    const MeterFacts facts = meterfacts(telegram, meterid);
    while (meter < grown->meters.size() && !samefacts(grown->meters[meter], facts, prefix))
        ++meter;
    DiscoverySet::Sensor sensor;
    sensor.meter = std::uint32_t(meter);
    for (const ReadingSensor &reading : readingsensors(telegram)) {
        sensor.definition = reading.definition;
        sensor.unit = reading.unit;
        sensor.kind = reading.kind;
        bytopic.emplace(sensortopic(readingsensorid(reading, meterid)), sensor);
    }
    // Drops the definition, unit and kind left over from the last reading.
    sensor = DiscoverySet::Sensor();
    sensor.meter = std::uint32_t(meter);
    sensor.source = DiscoverySet::Source::tarifftotal;
    for (const TariffTotal &total : tarifftotals(telegram)) {
        // The size before the push is the index the total will have. When its topic is already
        // held nothing is pushed, and the next total tries the same index.
        sensor.member = std::uint32_t(grown->totals.size());
        if (bytopic.emplace(sensortopic(totalsensorid(total, meterid)), sensor).second)
            grown->totals.push_back(total);
    }
    sensor.source = DiscoverySet::Source::diagnostics;
    for (std::size_t index = 0; index < diagnosticssensorcount(); ++index) {
        sensor.member = std::uint32_t(index);
        bytopic.emplace(sensortopic(diagnosticssensorid(index, meterid)), sensor);
    }
    sensor.source = DiscoverySet::Source::live;
    for (std::size_t index = 0; index < livesensorcount(); ++index) {
        if (!livesensorin(index, live))
            continue;
        sensor.member = std::uint32_t(index);
        bytopic.emplace(livesensortopic(index, livesensorid(index, meterid)), sensor);
    }
    // Entries are only ever added to the map, so an equal size means nothing new; the copy is
    // dropped and held stays.
    if (bytopic.size() == before)
        return false;
    if (meter == grown->meters.size())
        grown->meters.push_back({facts, prefix});
    // Rebuilt whole, as a new topic may sort between old ones. Indexes into meters and totals stay
    // valid because those two only grow at the end.
    grown->sensors.clear();
    grown->sensors.reserve(bytopic.size());
    for (const auto &entry : bytopic)
        grown->sensors.push_back(entry.second);
    grown->totals.shrink_to_fit();
    grown->meters.shrink_to_fit();
    held = std::move(grown);
    return true;
}

std::vector<MqttMessage> DiscoverySensors::messages() const
{
    std::vector<MqttMessage> all;
    if (!held)
        return all;
    all.reserve(held->size());
    for (std::size_t index = 0; index < held->size(); ++index)
        all.push_back({held->topic(index), held->payload(index)});
    return all;
}

// Both must go together: with the codes kept, a next telegram with the same codes would not lead
// to add(), and the set would stay empty.
void DiscoverySensors::clear()
{
    lastcodes.clear();
    held.reset();
}
