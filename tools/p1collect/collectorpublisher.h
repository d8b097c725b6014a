#pragma once

#include "tools/p1collect/collectconfig.h"
#include "tools/p1read/mqtttopics.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;

// Publishes the meters of a collector over ONE MQTT connection, through
// libmosquitto, and keeps that connection up by itself: a thousand meters
// cost one connection, one thread and one descriptor, not a thousand.
//
// Per meter (known by its topic prefix) it publishes what p1read --mqtt
// does, retained with QoS 1: PREFIX/state, PREFIX/status ("online" from the
// meter's first state, "offline" once it is lost or removed) and its Home
// Assistant discovery messages. One connection carries one last will, so
// the will is the collector's own: willtopic gets "online" on every
// connection and "offline" when the collector stops or dies; discovery
// messages are made to need both (availability_mode "all"), so Home
// Assistant shows the meters of a dead collector unavailable although their
// own status topics still say "online".
//
// A thread of its own runs the connection, waiting in poll() (so no
// descriptor limit of select() applies) and woken at once by each publish.
// It connects to the brokers in turn: a broker that cannot be reached or
// goes away is left for the next in the list; once a whole round failed it
// waits 1, 2, 4 ... 60 back-off units (from 1 again after a connection the
// broker accepted). On every accepted connection it publishes the will
// topic's "online" and, for every meter online, its status, its discovery
// messages and its newest state, so nothing is lost while the broker is
// away and memory stays bounded (the newest state per meter only). Each
// failure and connection is a line through report, from that thread.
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

    // Makes messages the discovery messages of the meter under prefix
    // (published when it is online, now and on every connection).
    void setdiscovery(const QString &prefix, const std::vector<MqttMessage> &messages);
    // Makes payload the newest state of the meter under prefix and the
    // meter online; publishes its status and discovery first when it was
    // not.
    void publishstate(const QString &prefix, const QByteArray &payload);
    // Publishes "offline" to the status of the meter under prefix when it
    // was online, and forgets its state and discovery messages.
    void setoffline(const QString &prefix);

    // Publishes "offline" for every meter online and for the will topic
    // (waiting up to 2 seconds for the broker to take them), disconnects and
    // ends the thread. Does nothing when not started or already stopped.
    void stop();

    // The discovery message payload made to need the collector's will
    // topic too (see above); payload unchanged when it is no JSON object.
    static QByteArray withcollectoravailability(const QByteArray &payload, const QString &willtopic);

private:
    struct Meter {
        std::vector<MqttMessage> discovery;
        QByteArray state;
        bool online = false;
    };

    void run();
    int serve(const BrokerAddress &broker);
    bool waitbeforeretry(int ms);
    void goodbye();
    // Under lock: publishes message, retained, QoS 1; the message id.
    int publish(const QString &topic, const QByteArray &payload);
    void publishmeter(const QString &prefix, const Meter &meter);
    void wakeup();

    static void onconnect(struct mosquitto *client, void *self, int code);
    static void onpublish(struct mosquitto *client, void *self, int messageid);

    const CollectorMqtt mqtt;
    const QString willtopic;
    const int backoffunitms;
    Report report;
    std::size_t brokerindex;
    struct mosquitto *client = nullptr;
    int wakepipe[2] = {-1, -1};  // a byte written to [1] wakes the thread's poll()
    std::thread network;

    std::mutex lock;                 // guards all below
    std::condition_variable wake;    // signalled by stop()
    bool stopping = false;
    bool connected = false;
    bool everconnected = false;      // since the current attempt began
    int refusal = 0;
    std::map<QString, Meter> meters;
    int lastgoodbyeid = -1;          // the message id of the last "offline" at the end
    bool goodbyetaken = false;
};
