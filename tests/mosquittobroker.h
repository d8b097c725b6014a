#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <vector>

struct mosquitto;

// A port at random from outside the range the system hands out for port 0
// (Linux: /proc/sys/net/ipv4/ip_local_port_range), for servers that cannot
// listen on port 0 and tell the port: the servers of other tests, told port
// 0, never get it, and a server that finds it taken tries another.
quint16 unassignedport();

// A mosquitto broker of a test's own on 127.0.0.1, its configuration in a
// temporary directory, without persistence: anonymous, or only for user
// with password; with tlsfiles (a directory holding ca.pem, server.pem and
// server.key) it also listens with TLS on tlsport().
//
// mosquitto cannot listen on port 0 and tell the port, so the first start
// takes ports from unassignedport(), and others when mosquitto ends (a port
// taken); a port counts once mosquitto's own log says it runs. No port is
// found by opening and closing a socket. A start after a stop binds the same
// ports again, which nothing else takes in the meantime unless it names them.
class MosquittoBroker {
public:
    explicit MosquittoBroker(const QString &user = QString(), const QByteArray &password = QByteArray(),
                             const QString &tlsfiles = QString());
    ~MosquittoBroker();

    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts the broker; true once it takes connections.
    bool start();
    // Stops it: a clean stop, then kill.
    void stop();

    quint16 port() const { return plainport; }
    quint16 tlsport() const { return secureport; }
    // "127.0.0.1:PORT"
    QString address() const;

private:
    bool writeconfig();
    bool run();

    QTemporaryDir directory;
    QString tlsdirectory;
    QString access;  // the lines on who may connect
    QProcess process;
    QMetaObject::Connection drain;  // reads its log while it runs
    bool valid = true;
    quint16 plainport = 0;
    quint16 secureport = 0;
};

// A message a subscriber received.
struct ReceivedMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// A subscriber to the topics of filter (every topic by default) of a broker
// on 127.0.0.1, on libmosquitto's own thread, keeping every message it
// receives; it connects again by
// itself when the broker goes away. All members may be called from any
// thread.
class MqttSubscriber {
public:
    explicit MqttSubscriber(quint16 port, const QString &user = QString(), const QByteArray &password = QByteArray(),
                            const QString &filter = QStringLiteral("#"));
    ~MqttSubscriber();

    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Whether the subscription stands.
    bool subscribed() const;
    // Every message so far, oldest first.
    QList<ReceivedMessage> messages() const;
    // The messages on topic so far, oldest first.
    QList<ReceivedMessage> on(const QString &topic) const;
    // The payloads received on topic so far, oldest first.
    std::vector<QByteArray> payloads(const QString &topic) const;
    // The last payload received on topic; empty when none.
    QByteArray last(const QString &topic) const;
    // The topics that received anything, sorted.
    std::vector<QString> topics() const;

    // Waits until the newest message on topic satisfies test, at most ms.
    bool waitfor(const QString &topic, const std::function<bool(const ReceivedMessage &)> &test, int ms = 15000) const;
    bool waitfor(const QString &topic, const QByteArray &payload, int ms = 15000) const;
    // Waits until a message came on topic, at most ms; whether the first
    // one satisfies test.
    bool firstis(const QString &topic, const std::function<bool(const ReceivedMessage &)> &test, int ms = 15000) const;

private:
    static void onconnect(struct mosquitto *client, void *self, int code);
    static void onsubscribe(struct mosquitto *client, void *self, int mid, int count, const int *granted);
    static void onmessage(struct mosquitto *client, void *self, const struct mosquitto_message *message);

    const QByteArray filter;
    struct mosquitto *client = nullptr;
    mutable QMutex lock;
    bool issubscribed = false;
    QList<ReceivedMessage> received;
};
