#pragma once

#include "tools/p1read/mqtttopics.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// Where and how to reach the MQTT broker.
struct BrokerSettings {
    QString host;              // name or address, an IPv6 address without brackets
    int port = 1883;
    QString user;              // empty: no user name is sent
    QByteArray password;       // sent when passwordgiven; never written anywhere else
    bool passwordgiven = false;
    bool tls = false;          // TLS, the broker's certificate and host name checked
    QString cafile;            // the CA that signed the broker's certificate; empty: the system's CA store
};

// Publishes a meter's state, its availability and its Home Assistant
// discovery messages to an MQTT broker, through libmosquitto, and keeps the
// connection up by itself.
//
// A thread of its own runs the connection: it connects, retries with
// back-off (1, 2, 4 ... 60 seconds, from 1 again after a connection that
// was accepted) whatever went wrong, and never gives up until stop(). Each
// failure and each connection is told through report, one line each (from
// that thread; report must be safe to call from any thread). On every
// accepted connection it publishes, retained with QoS 1, "online" to the
// status topic, the discovery messages and the newest state. The status
// topic's last will is "offline".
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
    // and on every connection from now on.
    void setdiscovery(const std::vector<MqttMessage> &messages);

    // Makes payload the newest state: published now when connected, else on
    // the next connection.
    void publishstate(const QByteArray &payload);

    // Makes payload the newest diagnostics (see mqttdiagnostics.h): published
    // now when connected, else on the next connection.
    void publishdiagnostics(const QByteArray &payload);

    // Ends the connection cleanly: publishes "offline" to the status topic
    // (waiting up to 2 seconds for the broker to take it), disconnects, and
    // ends the thread. Returns within about 3 seconds. Does nothing when not
    // started or already stopped.
    void stop();

private:
    // The connection's thread.
    void run();
    // One connection, from the attempt to its end or stop(); the
    // libmosquitto result that ended it.
    int serve(int attempt);
    // Waits seconds, or less when stop() comes; false when it came.
    bool waitbeforeretry(int seconds);
    // Publishes "offline", then disconnects.
    void goodbye();
    // Under lock: publishes message, retained, QoS 1; the message id.
    int publish(const QString &topic, const QByteArray &payload);
    // "host:port", an IPv6 address in brackets.
    QString brokertext() const;

    static void onconnect(struct mosquitto *client, void *self, int code);
    static void onpublish(struct mosquitto *client, void *self, int messageid);
    static void onlog(struct mosquitto *client, void *self, int level, const char *text);

    BrokerSettings settings;
    Report report;
    QString prefix;
    struct mosquitto *client = nullptr;
    std::thread network;

    std::mutex lock;                 // guards all below
    std::condition_variable wake;    // signalled by stop()
    bool stopping = false;
    bool connected = false;          // the broker accepted the connection, which still stands
    bool everconnected = false;      // since the current attempt began
    int refusal = 0;                 // the broker's refusal code of the current attempt, 0 when none
    std::vector<MqttMessage> discovery;
    QByteArray state;                // the newest state; empty before the first
    QByteArray diagnostics;          // the newest diagnostics; empty before the first
    int offlineid = -1;              // the message id of the final "offline"
    bool offlinetaken = false;       // the broker acknowledged it

    // Apart, as libmosquitto may log while lock is held.
    std::mutex loglock;
    QString lasterror;               // libmosquitto's last error log line (TLS details)
};
