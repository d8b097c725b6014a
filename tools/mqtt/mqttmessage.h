#pragma once

#include <QByteArray>
#include <QString>

// One message to publish, retained.
struct MqttMessage {
    QString topic;
    QByteArray payload;
};
