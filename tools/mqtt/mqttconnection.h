#pragma once

#include "publish/mqttmessage.h"
#include "tools/mqtt/brokersettings.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;

// How an MqttConnection behaves, apart from where it connects to.
struct MqttConnectionOptions {
    // Its status topic and last will: "online" on every accepted connection,
    // "offline" when it stops or dies.
    QString willtopic;
    // The first broker of the list tried (modulo its size), so that
    // collectors of one list spread over the brokers.
    std::size_t firstbroker = 0;
    // One step of the back-off: 1, 2, 4 ... 60 steps.
    int backoffunitms = 1000;
    // How long a broker may take to accept a connection once asked.
    int answerwaitms = 30 * 1000;
    // Said after "connected to MQTT broker B; " ("publishing under PREFIX").
    QString connectednote;
    // What to check when the broker refuses the user or the password.
    QString credentialshint = QStringLiteral("check the user and the password");
};

// One MQTT connection, through libmosquitto, that keeps a set of retained
// messages on a broker and keeps itself up: p1read publishes one meter
// through one, p1collect a thousand meters through one.
//
// A thread of its own runs the connection, waiting in poll() (so no
// descriptor limit of select() applies) and woken at once by each publish.
// It connects to the brokers in turn, MQTT 3.1.1: a broker that cannot be
// reached, refuses, does not accept within answerwaitms or goes away is
// left for the next in the list; once a whole round failed it waits 1, 2,
// 4 ... 60 back-off units (from 1 again after a connection that was
// accepted), and never gives up until stop(). Each failure and each
// connection is one line through report, from that thread, without a
// program name: "cannot connect to MQTT broker 127.0.0.1:1883: connection
// refused; retrying in 1 s" (one broker), "...; trying B2 in 1 s" (several).
//
// Messages go retained with QoS 1. On every accepted connection it
// publishes "online" to the will topic and then every kept message, in the
// order their topics were first kept, so nothing kept is lost while a broker
// is away; only the newest payload per topic is kept, so memory stays
// bounded by the topics. Messages wait in two lines of topics of its own,
// the urgent one first (states, statuses) and the background one (Home
// Assistant discovery, say) only while no urgent topic waits, and only
// about 20 at a time are handed to libmosquitto (counted by the broker's
// acknowledgements); a topic that waits keeps its place in its line (and
// its line) and sends its newest payload, so a flood of updates neither
// grows the lines beyond one entry per topic nor delays a topic behind its
// own older payloads, and a flood of background messages delays an urgent
// one by at most the 20 in flight. Each topic is urgent or not as it was
// last kept; on a new connection every kept message goes in the order its
// topic was first kept, the urgent ones before the background ones.
// A message that libmosquitto refuses (a topic or payload MQTT does not
// allow) takes no place in flight: a line through report, from the
// connection's thread, tells its topic, size and libmosquitto's reason (at
// most 8 lines at a time, the rest counted in one line); one refused for
// want of a connection goes with the next connection like every other.
//
// The messages of a MessageSet are kept as the set and an index, not as
// bytes: their payloads are made each time they are handed to libmosquitto
// (on the thread that hands them, under the connection's lock), on the
// first connection and on every one after it alike.
//
// All members but the constructor and destructor may be called from any
// one thread.
class MqttConnection {
public:
    using Report = std::function<void(const QString &line)>;

    MqttConnection(const BrokerSettings &settings, const MqttConnectionOptions &options, Report report);
    // Stops as stop() does.
    ~MqttConnection();

    MqttConnection(const MqttConnection &) = delete;
    MqttConnection &operator=(const MqttConnection &) = delete;

    // Starts connecting. False with a reason in error when the client
    // cannot be set up (no broker, a CA file that cannot be read, no
    // memory); nothing runs then. Call once.
    bool start(QString &error);
    bool started() const;

    // Which line a topic waits in (see above).
    enum class Urgency { urgent, background };

    // Keeps each message as its topic's newest, replacing what the topic
    // kept, and publishes them now when connected: the urgent ones before
    // any background one.
    void keep(const std::vector<MqttMessage> &messages, Urgency urgency = Urgency::urgent);
    void keep(const QString &topic, const QByteArray &payload, Urgency urgency = Urgency::urgent);
    // Keeps each message of messages as its topic's newest, as above, in
    // the order of their indexes; the set is shared, never copied.
    void keep(const std::shared_ptr<const MessageSet> &messages, Urgency urgency = Urgency::urgent);
    // Forgets what each of topics kept; nothing is published.
    void forget(const std::vector<QString> &topics);

    // Publishes farewell (kept too, for a connection that might still
    // come), then "offline" to the will topic, waiting up to 2 seconds for
    // the broker to take them; disconnects and ends the thread. Returns
    // within about 3 seconds. Does nothing when not started or already
    // stopped.
    void stop(const std::vector<MqttMessage> &farewell = {});

    // Where the connection stands, for a status line: the broker that
    // accepted the connection, which still stands ("host:port"; empty while
    // none does), and whether a first attempt has connected or ended since
    // start().
    QString connectedbroker();
    bool attempted() const { return firstattemptdone.load(); }

private:
    struct Kept {
        QByteArray payload;                      // unless made by a set
        std::shared_ptr<const MessageSet> made;  // makes the payload, at madeindex
        std::uint32_t madeindex = 0;
        std::uint64_t order = 0;  // when the topic was first kept
        bool waiting = false;     // in a line of sending, not yet handed to libmosquitto
        Urgency urgency = Urgency::urgent;
    };

    bool setup(QString &error);
    void run();
    // One connection to broker, from the attempt to its end or stop(); the
    // libmosquitto result that ended it.
    int serve(const BrokerAddress &broker);
    // One wait in poll() and what it found to do; a libmosquitto result.
    int pass(int waitms);
    bool waitbeforeretry(int ms);
    void goodbye();
    // Under lock: publishes message, retained, QoS 1, into messageid when
    // given (-1 when refused); false when libmosquitto refused it (the
    // refusal is kept to be told, unless it was for want of a connection).
    bool publish(const QByteArray &topic, const QByteArray &payload, int *messageid = nullptr);
    // On the network thread: reports the refusals kept since the last call.
    void tellrefused();
    // Under lock: the entry of topic, made (in the order of topics kept)
    // when there was none.
    std::pair<const QByteArray, Kept> &keptentry(const QString &topic);
    // Under lock: keeps and, when connected, publishes.
    void keeplocked(const QString &topic, const QByteArray &payload, Urgency urgency);
    void keeplocked(const QString &topic, const std::shared_ptr<const MessageSet> &set, std::size_t index,
                    Urgency urgency);
    // Under lock: topic's entry was kept anew; puts it in line when
    // connected.
    void offer(const QByteArray &topic, Kept &newest, Urgency urgency);
    // Under lock: the will topic's "online" and every kept message.
    void publishall();
    // Under lock: puts topic in the line of its urgency to be sent, unless
    // it waits already.
    void enqueue(const QByteArray &topic);
    // Under lock: hands waiting messages to libmosquitto while fewer than
    // inflightcap are unacknowledged.
    void drain();
    void wakeup();

    static void onconnect(struct mosquitto *client, void *self, int code);
    static void onpublish(struct mosquitto *client, void *self, int messageid);
    static void onlog(struct mosquitto *client, void *self, int level, const char *text);

    const BrokerSettings settings;
    const MqttConnectionOptions options;
    Report report;
    std::size_t brokerindex = 0;  // the broker of the current attempt
    struct mosquitto *client = nullptr;
    int wakepipe[2] = {-1, -1};  // a byte written to [1] wakes the thread's poll()
    std::atomic<bool> wakepending{false};  // a byte is in the wake pipe, not yet read
    std::atomic<bool> refusalswaiting{false};  // refused publishes wait to be told
    std::atomic<bool> firstattemptdone{false};
    std::thread network;

    std::mutex lock;               // guards all below
    std::condition_variable wake;  // signalled by stop()
    bool stopping = false;
    bool connected = false;        // the broker accepted the connection, which still stands
    bool everconnected = false;    // since the current attempt began
    QString connectedto;           // brokertext() of the broker while connected
    int refusal = 0;               // the broker's refusal code of the current attempt, 0 when none
    // By topic in UTF-8, as it is published: tens of thousands of topics
    // take half the room they would as QString.
    std::map<QByteArray, Kept> kept;
    std::uint64_t keptcount = 0;   // topics ever kept, for their order
    // Topics waiting to go, oldest first, by Urgency: each topic in one
    // line at most.
    std::deque<QByteArray> sending[2];
    int inflight = 0;              // handed to libmosquitto, not yet acknowledged
    std::vector<MqttMessage> goodbyemessages;  // stop()'s farewell
    int lastgoodbyeid = -1;        // the message id of the final "offline"
    bool goodbyetaken = false;     // the broker acknowledged it
    std::vector<QString> refused;  // lines on publishes refused, not yet told
    std::size_t refusedcount = 0;  // publishes refused since last told

    // Apart, as libmosquitto may log while lock is held.
    std::mutex loglock;
    QString lasterror;             // libmosquitto's last error log line (TLS details)
};
