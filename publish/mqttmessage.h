#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// One message to publish, retained.
struct MqttMessage {
    QString topic;
    QByteArray payload;
};

// Retained messages whose payloads are made each time they are sent rather
// than kept: a collector's thousand meters would otherwise hold tens of
// megabytes of Home Assistant discovery for as long as they run, to publish
// them again on each new connection to a broker.
//
// Never changed once made, and read from the thread of the connection that
// publishes it: an implementation holds only what it was made with, and
// makes the same topic and payload for an index every time.
class MessageSet {
public:
    virtual ~MessageSet() = default;

    // How many messages; they are indexed from 0.
    virtual std::size_t size() const = 0;
    virtual QString topic(std::size_t index) const = 0;
    virtual QByteArray payload(std::size_t index) const = 0;
};
