/*
 * Turns a decoded telegram into the figures a tracker takes, rounds the figures that come back,
 * and describes their Home Assistant sensors. livereading() comes before the tracker and
 * roundedlive() after it, and neither keeps any state. The sensor functions all read one constant
 * table by index, and the set bits of a row decide which meters have it.
 */
#include "publish/livestate.h"

#include "publish/hadiscovery.h"
#include "publish/topics.h"

#include <cmath>
#include <iterator>

namespace {

// The value of a reading in kWh or kW, from unit (kWh, Wh, kW or W, as
// the meter writes it); none for another unit.
std::optional<double> inkilo(const Reading &reading)
{
    if (reading.type != ValueType::number)
        return std::nullopt;
    const QString &unit = reading.unit;
    // Only the first letter decides, in either case: "kW" passes as it is, while 1500 with "W"
    // gives 1.5. An empty unit gives none.
    if (unit.startsWith(QLatin1Char('k'), Qt::CaseInsensitive))
        return reading.number;
    if (unit.startsWith(QLatin1Char('W'), Qt::CaseInsensitive))
        return reading.number / 1000;
    return std::nullopt;
}

// A reading that inkilo() refuses leaves the slot empty, so a later one of the same code can still
// fill it.
void takefirst(std::optional<double> &slot, const Reading &reading)
{
    if (!slot)
        slot = inkilo(reading);
}

// Seconds since the epoch of a valid meter time.
std::int64_t utcseconds(const MeterTime &time)
{
    constexpr qint64 epochday = 2440588;  // the Julian day of 1970-01-01
    // Whole days plus the time of day give local seconds, and taking off the offset gives UTC:
    // 2024-03-15 14:30:05 at +3600 is 19797 * 86400 + 52205 - 3600 = 1710509405. Milliseconds are
    // cut off.
    return std::int64_t(time.date.toJulianDay() - epochday) * 86400 + time.time.msecsSinceStartOfDay() / 1000
           - time.offsetseconds;
}

// steps is the number of steps in one unit: with 1e3, 2.34567 becomes 2346 / 1000 = 2.346. A
// missing value stays missing rather than becoming 0.
std::optional<double> rounded(const std::optional<double> &value, double steps)
{
    if (!value)
        return value;
    return std::round(*value * steps) / steps;
}

// One row of the table. A null deviceclass, stateclass or unit means that the config has no such
// key.
struct LiveSensor {
    // Both the key looked up in the state's JSON and the end of the unique id, so it has to match
    // what the state payload writes. Changing it also makes a new sensor in Home Assistant.
    const char *member;
    const char *name;
    // A bit of LiveSensorSet, tested by livesensorin().
    std::uint8_t set;
    const char *deviceclass;
    const char *stateclass;
    const char *unit;
    bool binary;
};

// A row's position is the index that the functions below take and that DiscoverySet keeps as
// member.
constexpr LiveSensor livesensors[] = {
    {"quarter_demand_kw", "Quarter-hour demand so far", livepeaks, "power", "measurement", "kW", false},
    {"quarter_projected_kw", "Quarter-hour demand projected", livepeaks, "power", "measurement", "kW", false},
    {"month_peak_kw", "Month's peak demand", livepeaks, "power", "measurement", "kW", false},
    {"peak_headroom_kw", "Peak headroom", livepeaks, "power", "measurement", "kW", false},
    {"peak_warning", "Peak warning", livepeaks, "problem", nullptr, nullptr, true},
    {"price_now", "Import price now", liveprices, nullptr, "measurement", "EUR/kWh", false},
    {"cost_today", "Import cost today", liveprices, "monetary", "total", "EUR", false},
};

} // namespace

LiveReading livereading(const FullTelegram &telegram, qint64 receivedms)
{
    LiveReading reading;
    // Both branches give whole seconds since the epoch; the receipt time comes in milliseconds and
    // is divided down.
    reading.time = telegram.time.valid ? utcseconds(telegram.time) : std::int64_t(receivedms / 1000);
    bool tariffseen = false;
    for (const Reading &each : telegram.readings) {
        if (!each.isobis)
            continue;
        const ObisId id = each.id;
        if (id.a == 1 && id.c == 1) {
            // The tariff registers count from 1 and the array from 0: 1-0:1.8.2 has e = 2 and
            // fills import[1].
            if (id.d == 8 && id.e >= 1 && id.e <= 4)
                takefirst(reading.import[id.e - 1], each);
            else if (id.d == 8 && id.e == 0)
                takefirst(reading.importtotal, each);
            else if (id.d == 7 && id.e == 0)
                takefirst(reading.power, each);
            else if (id.d == 6 && id.e == 0)
                takefirst(reading.meterpeak, each);
        } else if (id.a == 0 && id.c == 96 && id.d == 14 && id.e == 0 && !tariffseen) {
            // Set before the value is checked, so the first tariff reading decides even when it is
            // unusable, unlike in takefirst(). A 2 is taken; 0, 5 or 2.5 leaves the tariff unset.
            tariffseen = true;
            if (each.type == ValueType::number && each.number >= 1 && each.number <= 4
                && each.number == std::floor(each.number))
                reading.tariff = int(each.number);
        }
    }
    return reading;
}

LiveFields roundedlive(const LiveFields &fields)
{
    // Starting from a copy lets the fields not rounded below through unchanged.
    LiveFields out = fields;
    out.quarterdemand = rounded(fields.quarterdemand, 1e3);
    out.projected = rounded(fields.projected, 1e3);
    out.monthpeak = rounded(fields.monthpeak, 1e3);
    out.headroom = rounded(fields.headroom, 1e3);
    out.pricenow = rounded(fields.pricenow, 1e5);
    out.costtoday = rounded(fields.costtoday, 1e4);
    return out;
}

std::size_t livesensorcount()
{
    return std::size(livesensors);
}

bool livesensorin(std::size_t index, std::uint8_t set)
{
    // The index is not checked and must be below livesensorcount(). A set of livepeaks alone picks
    // the first five rows, both bits together pick all seven, and 0 picks none.
    return (livesensors[index].set & set) != 0;
}

QString livesensorid(std::size_t index, const QString &meterid)
{
    return meterid + QLatin1Char('_') + QLatin1String(livesensors[index].member);
}

QString livesensortopic(std::size_t index, const QString &uniqueid)
{
    if (livesensors[index].binary)
        return QStringLiteral("homeassistant/binary_sensor/%1/config").arg(uniqueid);
    return sensortopic(uniqueid);
}

QJsonObject livesensorconfig(std::size_t index, const QString &uniqueid, const QString &prefix)
{
    const LiveSensor &sensor = livesensors[index];
    const QString member = QLatin1String(sensor.member);
    // The state holds a truth value for a binary sensor, which the template turns into the texts
    // given as payload_on and payload_off below; the two places must agree.
    const QString value = sensor.binary ? QStringLiteral("('ON' if value_json.%1 else 'OFF')").arg(member)
                                        : QStringLiteral("value_json.%1").arg(member);
    // For price_now the template reads "{{ value_json.price_now if 'price_now' in value_json else
    // None }}". The arg() with two values fills both places in one pass, so text put in for %1 is
    // not searched for %2.
    QJsonObject config{{QStringLiteral("name"), QLatin1String(sensor.name)},
                       {QStringLiteral("unique_id"), uniqueid},
                       {QStringLiteral("state_topic"), statetopic(prefix)},
                       {QStringLiteral("value_template"),
                        QStringLiteral("{{ %1 if '%2' in value_json else None }}").arg(value, member)},
                       {QStringLiteral("availability_topic"), statustopic(prefix)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    if (sensor.binary) {
        config.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        config.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
    }
    // Null texts are skipped rather than sent empty: price_now gets no device_class, and
    // peak_warning neither state_class nor unit.
    const std::pair<const char *, const char *> members[] = {
        {"device_class", sensor.deviceclass}, {"state_class", sensor.stateclass}, {"unit_of_measurement", sensor.unit}};
    for (const auto &[name, text] : members) {
        if (text)
            config.insert(QLatin1String(name), QLatin1String(text));
    }
    return config;
}
