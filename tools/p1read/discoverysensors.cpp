#include "tools/p1read/discoverysensors.h"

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

bool DiscoverySensors::add(const std::map<QString, MqttMessage> &messages)
{
    bool grown = false;
    for (const auto &[id, message] : messages)
        grown = sensors.emplace(id, message).second || grown;
    return grown;
}

std::vector<MqttMessage> DiscoverySensors::messages() const
{
    std::vector<MqttMessage> all;
    all.reserve(sensors.size());
    for (const auto &sensor : sensors)
        all.push_back(sensor.second);
    return all;
}

void DiscoverySensors::clear()
{
    lastcodes.clear();
    sensors.clear();
}
