#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A cluster of Debian's nats-server on 127.0.0.1 for a test, each node
// with JetStream (its store in a temporary directory of the cluster's own)
// and NATS's MQTT listener, joined by cluster routes; each node has its own
// server_name, which JetStream and MQTT need.
//
// Client and MQTT ports are port 0's (-1 in nats-server's configuration),
// read back from each node's log. A JetStream cluster needs its routes
// configured before it starts, so the route ports come from
// unassignedport(); when a node cannot bind its route port (its log says
// so and it ends), the whole cluster starts again on other ones.
class NatsCluster {
public:
    explicit NatsCluster(int nodes = 3);
    // Stops every node.
    ~NatsCluster();

    NatsCluster(const NatsCluster &) = delete;
    NatsCluster &operator=(const NatsCluster &) = delete;

    // Starts every node; true once each takes MQTT clients and the cluster
    // has a JetStream leader, within about 30 s. error() says why not.
    bool start();
    QString error() const { return failure; }

    // Stops node (0 to nodes - 1): a clean stop, then kill.
    void stop(int node);

    quint16 mqttport(int node) const;
    // "127.0.0.1:PORT" of node's MQTT listener.
    QString mqttaddress(int node) const;

private:
    struct Node {
        QProcess process;
        QByteArray log;
        quint16 routeport = 0;
        quint16 mqttport = 0;
    };

    bool startonce(int attempt);
    bool writeconfig(int node, int attempt);
    // Reads node's log until pattern matches in it, the node ends or
    // deadlinems pass; the first captured number, 0 when none came.
    quint16 waitinlog(Node &node, const QString &pattern, qint64 deadlinems);
    void stopall();

    QTemporaryDir directory;
    std::vector<std::unique_ptr<Node>> nodes;
    QString failure;
};
