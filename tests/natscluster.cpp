/*
 * Runs a group of nats-server processes as one cluster and follows their logs to learn when it is
 * ready. Each attempt of start() draws route ports, writes the configurations, launches all nodes,
 * and then waits for their listeners and for a JetStream leader. Route ports are chosen beforehand
 * because each configuration names those of all nodes; the MQTT ports are left to the server and
 * read from its log. When one step fails, all nodes are stopped and a new attempt begins.
 */
#include "natscluster.h"

#include "mosquittobroker.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

namespace {

constexpr int startattempts = 10;
// Shared by all the log waits of one attempt, not granted to each node anew.
constexpr qint64 startms = 30000;

} // namespace

NatsCluster::NatsCluster(int count)
{
    // Nodes are held by pointer because a QProcess can be neither copied nor moved.
    for (int node = 0; node < count; ++node)
        nodes.push_back(std::make_unique<Node>());
}

NatsCluster::~NatsCluster()
{
    stopall();
}

bool NatsCluster::start()
{
    if (!directory.isValid()) {
        failure = QStringLiteral("no temporary directory");
        return false;
    }
    for (int attempt = 0; attempt < startattempts; ++attempt) {
        if (startonce(attempt))
            return true;
        stopall();
    }
    return false;
}

bool NatsCluster::startonce(int attempt)
{
    QSet<quint16> taken;
    for (const auto &node : nodes) {
        // Draws again on a duplicate, as two nodes cannot listen on the same port.
        do
            node->routeport = unassignedport();
        while (taken.contains(node->routeport));
        taken.insert(node->routeport);
    }
    // All nodes are launched before any is waited for, since a leader needs the votes of a
    // majority.
    for (int at = 0; at < int(nodes.size()); ++at) {
        Node &node = *nodes[size_t(at)];
        if (!writeconfig(at, attempt)) {
            failure = QStringLiteral("cannot write the configuration of node %1").arg(at);
            return false;
        }
        // Lines of an earlier attempt would otherwise satisfy the waits below with old ports.
        node.log.clear();
        node.process.setProcessChannelMode(QProcess::MergedChannels);
        node.process.start(QStringLiteral(NATS_SERVER_PATH),
                           {"-c", directory.filePath(QStringLiteral("n%1.conf").arg(at))});
        if (!node.process.waitForStarted(5000)) {
            failure = QStringLiteral("nats-server does not start: %1").arg(node.process.errorString());
            return false;
        }
    }
    const QDeadlineTimer deadline(startms);
    for (const auto &node : nodes) {
        node->mqttport = waitinlog(*node, QStringLiteral("Listening for MQTT clients on mqtt://127\\.0\\.0\\.1:(\\d+)"),
                                   deadline.remainingTime());
        if (node->mqttport == 0 || waitinlog(*node, QStringLiteral("Listening for route connections on 127\\.0\\.0\\.1:(\\d+)"),
                                             deadline.remainingTime()) != node->routeport) {
            failure = QStringLiteral("a node did not start: %1").arg(QString::fromUtf8(node->log.right(2000)));
            return false;
        }
    }
    for (const auto &node : nodes) {
        // The empty group captures no number, so waitinlog() returns 1 once the words appear and 0
        // when they do not.
        if (waitinlog(*node, QStringLiteral("metadata leader()"), deadline.remainingTime()) == 0) {
            failure = QStringLiteral("no JetStream leader: %1").arg(QString::fromUtf8(node->log.right(2000)));
            return false;
        }
    }
    // From here on the logs are only emptied, so that a full pipe cannot block a node. Connected
    // earlier, this would take the lines that waitinlog() needs.
    for (const auto &node : nodes)
        QObject::connect(&node->process, &QProcess::readyRead, [process = &node->process] { process->readAll(); });
    return true;
}

// Needs the route ports of all nodes. With ports 10001 and 10002 both nodes get both routes, their
// own included. The store's name holds the attempt, so a new attempt does not find the state of a
// failed one.
bool NatsCluster::writeconfig(int at, int attempt)
{
    QStringList routes;
    for (const auto &node : nodes)
        routes << QStringLiteral("nats-route://127.0.0.1:%1").arg(node->routeport);
    const QString store = directory.filePath(QStringLiteral("store-%1-%2").arg(attempt).arg(at));
    const QString config = QStringLiteral("server_name: n%1\n"
                                          "listen: 127.0.0.1:-1\n"
                                          "jetstream { store_dir: \"%2\" }\n"
                                          "cluster { name: kestrum, listen: 127.0.0.1:%3, routes: [%4] }\n"
                                          "mqtt { listen: 127.0.0.1:-1 }\n")
                               .arg(at)
                               .arg(store)
                               .arg(nodes[size_t(at)]->routeport)
                               .arg(routes.join(QStringLiteral(", ")));
    QFile file(directory.filePath(QStringLiteral("n%1.conf").arg(at)));
    return QDir().mkpath(store) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(config.toUtf8()) == config.toUtf8().size();
}

// Searches the whole log so far, so a line read during an earlier wait still counts. Returns the
// captured number, such as 41883 for a line ending in :41883, raised to at least 1 because 0 means
// that the node ended or time ran out. deadlinems is the time left; even at 0 the log is searched
// once.
quint16 NatsCluster::waitinlog(Node &node, const QString &pattern, qint64 deadlinems)
{
    const QRegularExpression expression(pattern);
    const QDeadlineTimer deadline(qMax<qint64>(1, deadlinems));
    for (;;) {
        const QRegularExpressionMatch match = expression.match(QString::fromUtf8(node.log));
        if (match.hasMatch())
            return quint16(qMax(1u, match.captured(1).toUInt()));
        if (node.process.state() == QProcess::NotRunning || deadline.hasExpired())
            return 0;
        node.process.waitForReadyRead(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
        node.log += node.process.readAll();
    }
}

void NatsCluster::stop(int at)
{
    // at() throws on an index outside the cluster. The other nodes keep running.
    stopprocess(nodes.at(size_t(at))->process);
}

void NatsCluster::stopall()
{
    for (int at = 0; at < int(nodes.size()); ++at)
        stop(at);
}

quint16 NatsCluster::mqttport(int node) const
{
    return nodes.at(size_t(node))->mqttport;
}

QString NatsCluster::mqttaddress(int node) const
{
    return QStringLiteral("127.0.0.1:%1").arg(mqttport(node));
}
