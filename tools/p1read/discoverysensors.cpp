/*
 * Gathers one meter's discovery messages in a vector sorted by topic, which serves both as lookup
 * table and as the set handed out. The code list is kept apart from it, so adding messages does
 * not affect codeschanged().
 */
#include "tools/p1read/discoverysensors.h"

#include <algorithm>

bool DiscoverySensors::codeschanged(const FullTelegram &telegram)
{
    QStringList codes;
    codes.reserve(int(telegram.readings.size()));
    for (const Reading &reading : telegram.readings)
        codes.append(readingcode(reading));
    // Order counts: the same codes in another sequence are a change.
    if (codes == lastcodes)
        return false;
    lastcodes.swap(codes);
    return true;
}

bool DiscoverySensors::add(const std::map<QString, MqttMessage> &messages)
{
    const auto bytopic = [](const MqttMessage &message, const QString &topic) { return message.topic < topic; };
    bool grown = false;
    for (const auto &entry : messages) {
        const MqttMessage &message = entry.second;
        // Finds either the held topic or the place where inserting keeps the order.
        const auto at = std::lower_bound(sensors.begin(), sensors.end(), message.topic, bytopic);
        if (at != sensors.end() && at->topic == message.topic)
            continue;
        sensors.insert(at, message);
        grown = true;
    }
    if (grown)
        sensors.shrink_to_fit();
    return grown;
}

std::vector<MqttMessage> DiscoverySensors::messages() const
{
    return sensors;
}

void DiscoverySensors::clear()
{
    lastcodes.clear();
    // Swapping with an empty vector also gives up the storage, which clear() would keep.
    std::vector<MqttMessage>().swap(sensors);
}
