#pragma once

#include "telegram/fulltelegram.h"
#include "tools/p1read/mqtttopics.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// The Home Assistant discovery messages of one meter, gathered as its
// telegrams come. Meters send the same codes in every telegram, so the
// messages need making again only when the codes differ from the last
// telegram's; a sensor once announced stays.
class DiscoverySensors {
public:
    // Whether the reading codes of telegram differ from those of the last
    // telegram taken in; they become the last ones.
    bool codeschanged(const FullTelegram &telegram);
    // Takes in messages by sensor id; true when one of a sensor not held
    // before came, so that the whole set is to be sent again. A sensor is
    // known by its message's topic, which holds its id: the first message
    // of a topic stays.
    bool add(const std::map<QString, MqttMessage> &messages);
    // Every sensor's message, in the order of their topics.
    std::vector<MqttMessage> messages() const;
    // Forgets the codes and the sensors, as for a new meter.
    void clear();

private:
    QStringList lastcodes;
    // Sorted by topic; flat, as a collector holds those of a thousand
    // meters (their topics and payloads shared with what publishes them).
    std::vector<MqttMessage> sensors;
};
