#pragma once

#include "publish/discoverysensors.h"
#include "publish/topics.h"
#include "tools/mqtt/mqttconnection.h"
#include "tools/p1collect/collectconfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Publishes the meters of a collector over ONE MqttConnection: a thousand
// meters cost one connection, one thread and one descriptor, not a
// thousand.
//
// Per meter (known by its topic prefix) it publishes what p1read --mqtt
// does, retained with QoS 1: PREFIX/state, PREFIX/status ("online" from the
// meter's first state, "offline" once it is lost or removed),
// PREFIX/diagnostics (kept while the meter is lost too, so that its last
// error stays readable) and its Home Assistant discovery messages. States,
// statuses and diagnostics are urgent, discovery messages go in the
// background (see MqttConnection): a thousand meters coming online at once
// (at start, after a reload or a lost broker) hold some 30 discovery
// messages each, which would otherwise delay every state behind them by
// seconds. A meter's first state may therefore reach the broker before its
// discovery; Home Assistant loses nothing by that, as both are retained:
// once the discovery arrives it subscribes to the state topic and gets the
// newest state at once. One connection carries one last will, so
// the will is the collector's own: willtopic gets "online" on every
// connection and "offline" when the collector stops or dies; discovery
// messages are made to need both (availability_mode "all"), so Home
// Assistant shows the meters of a dead collector unavailable although their
// own status topics still say "online".
//
// The connection goes to the brokers in turn, starting at firstbroker, as
// MqttConnection tells, with back-off steps of backoffunitms. On every
// accepted connection it publishes the will topic's "online" and, for every
// meter, its status and, when online, its discovery messages and its newest
// state, so nothing is lost while the broker is away and memory stays
// bounded (the newest state per meter only). Each failure and connection is
// a line through report, from the connection's thread.
//
// All members but the constructor and destructor may be called from any one
// thread.
class CollectorPublisher {
public:
    using Report = std::function<void(const QString &line)>;

    CollectorPublisher(const CollectorMqtt &mqtt, std::size_t firstbroker, const QString &willtopic,
                       int backoffunitms, Report report);
    // Stops as stop() does.
    ~CollectorPublisher();

    CollectorPublisher(const CollectorPublisher &) = delete;
    CollectorPublisher &operator=(const CollectorPublisher &) = delete;

    // Starts connecting. False with a reason in error when the client
    // cannot be set up; nothing runs then. Call once.
    bool start(QString &error);

    // Makes sensors the discovery messages of the meter under prefix
    // (published when it is online, now and on every connection), their
    // payloads made to need the will topic too (see
    // withcollectoravailability()) each time they are sent: neither the
    // publisher nor the connection holds their bytes.
    void setdiscovery(const QString &prefix, const std::shared_ptr<const DiscoverySet> &sensors);
    // Makes payload the newest state of the meter under prefix and the
    // meter online; publishes its status and discovery first when it was
    // not.
    void publishstate(const QString &prefix, const QByteArray &payload);
    // Makes payload the newest diagnostics of the meter under prefix,
    // online or not.
    void publishdiagnostics(const QString &prefix, const QByteArray &payload);
    // Publishes "offline" to the status of the meter under prefix when it
    // was online, and forgets its state and discovery messages.
    void setoffline(const QString &prefix);
    // As setoffline(), and forgets its diagnostics too: the meter is gone
    // from the collector.
    void remove(const QString &prefix);

    // Publishes "offline" for every meter online and for the will topic
    // (waiting up to 2 seconds for the broker to take them), disconnects and
    // ends the thread. Does nothing when not started or already stopped.
    void stop();

    // The broker connected to now ("host:port"; empty while none is), and
    // whether the first attempt to connect has succeeded or failed.
    QString connectedbroker() { return connection.connectedbroker(); }
    bool attempted() const { return connection.attempted(); }
    // How many meters are online.
    std::size_t onlinemeters() const;

    // A discovery config message made to need the collector's will topic
    // too (see above); config unchanged when it has no availability_topic.
    static QJsonObject withcollectoravailability(QJsonObject config, const QString &willtopic);

private:
    struct Meter {
        // Its discovery messages, which the connection keeps while the
        // meter is online; published with its first state.
        std::shared_ptr<const MessageSet> discovery;
        bool online = false;
    };

    const QString willtopic;
    MqttConnection connection;
    std::map<QString, Meter> meters;
};
