#pragma once

#include "publish/topics.h"
#include "tools/mqtt/brokersettings.h"
#include "tools/mqtt/mqttconnection.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Publishes a meter's state, its availability, its diagnostics and its Home
// Assistant discovery messages to an MQTT broker, over one MqttConnection
// that keeps itself up.
//
// The connection's thread connects, retries with back-off (1, 2, 4 ... 60
// seconds, from 1 again after a connection that was accepted) whatever went
// wrong, and never gives up until stop(). Each failure and each connection
// is told through report, one line each, starting "p1read: " (from that
// thread; report must be safe to call from any thread). On every accepted
// connection it publishes, retained with QoS 1, "online" to the status
// topic, the discovery messages, the newest state and the newest
// diagnostics. The status topic's last will is "offline".
//
// Only the newest state is ever kept while the broker is away, so memory
// stays bounded however long it is. All members may be called from any one
// thread.
class MqttPublisher {
public:
    using Report = std::function<void(const QString &line)>;

    MqttPublisher(const BrokerSettings &settings, Report report);
    // Stops as stop() does.
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Starts connecting, with prefix as the topic prefix (see statetopic()
    // and statustopic()). False with a reason in error when the client
    // cannot be set up (a CA file that cannot be read, no memory); nothing
    // runs then. Call once.
    bool start(const QString &prefix, QString &error);

    // Whether start() succeeded.
    bool started() const;

    // Makes messages the discovery messages: published now when connected,
    // and on every connection from now on, their payloads made each time
    // (see MessageSet).
    void setdiscovery(const std::shared_ptr<const MessageSet> &messages);

    // Makes payload the newest state: published now when connected, else on
    // the next connection.
    void publishstate(const QByteArray &payload);

    // Makes payload the newest diagnostics (see publish/diagnostics.h): published
    // now when connected, else on the next connection.
    void publishdiagnostics(const QByteArray &payload);

    // Ends the connection cleanly: publishes "offline" to the status topic
    // (waiting up to 2 seconds for the broker to take it), disconnects, and
    // ends the thread. Returns within about 3 seconds. Does nothing when not
    // started or already stopped.
    void stop();

private:
    BrokerSettings settings;
    Report report;
    QString prefix;
    std::unique_ptr<MqttConnection> connection;  // once start() succeeded
};
