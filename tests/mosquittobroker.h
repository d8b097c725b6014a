#pragma once

#include <QByteArray>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <vector>

struct mosquitto;

// A mosquitto broker of a test's own on 127.0.0.1, anonymous, without
// persistence. mosquitto cannot listen on port 0 and tell the port, so a
// random port from 20000 to 59999 is tried, and another when mosquitto says
// it is taken; the port counts once mosquitto's own log says it runs.
class MosquittoBroker {
public:
    // mosquittopath: the broker program.
    explicit MosquittoBroker(const QString &mosquittopath);
    ~MosquittoBroker();

    // Starts the broker (again on the same port once it was started); true
    // once it takes connections.
    bool start();
    // Stops it: a clean stop, then kill.
    void stop();

    quint16 port() const { return brokerport; }
    // "127.0.0.1:PORT"
    QString address() const;

private:
    bool startonport(quint16 port);

    QString program;
    QTemporaryDir directory;
    QProcess process;
    quint16 brokerport = 0;
    QByteArray logtail;  // the end of its log
};

// A subscriber to every topic of a broker, on libmosquitto's own thread,
// keeping every message it receives. All members may be called from any
// thread.
class MqttSubscriber {
public:
    explicit MqttSubscriber(quint16 port);
    ~MqttSubscriber();

    // Whether the subscription stands.
    bool subscribed() const;
    // The payloads received on topic so far, oldest first.
    std::vector<QByteArray> payloads(const QString &topic) const;
    // The last payload received on topic; empty when none.
    QByteArray last(const QString &topic) const;
    // The topics that received anything, sorted.
    std::vector<QString> topics() const;

private:
    static void onconnect(struct mosquitto *client, void *self, int code);
    static void onsubscribe(struct mosquitto *client, void *self, int mid, int count, const int *granted);
    static void onmessage(struct mosquitto *client, void *self, const struct mosquitto_message *message);

    struct mosquitto *client = nullptr;
    mutable QMutex lock;
    bool issubscribed = false;
    std::map<QString, std::vector<QByteArray>> received;
};
