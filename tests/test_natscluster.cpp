#include "fakebridge.h"
#include "mosquittobroker.h"
#include "natscluster.h"
#include "postgresserver.h"
#include "testsupport.h"

#include "history/sqllink.h"
#include "tools/p1collect/shard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

// Collectors, one per shard, publishing to a cluster of three NATS servers
// through their MQTT listeners, each collector to another node; a
// subscriber on the third node sees every meter, also after the node of one
// collector stopped and that collector moved to the next broker of its list.
// And shards of one configuration keeping every meter's history in one
// PostgreSQL database, as docs/operations.md sets them up.

namespace {

constexpr int metercount = 6;
constexpr int clusterms = 30000;  // JetStream elects its leaders within seconds; room for a slow machine

QString meter(int i)
{
    return QStringLiteral("cluster-%1").arg(i);
}

QString state(int i)
{
    return QStringLiteral("kestrum/%1/state").arg(meter(i));
}

QString status(int i)
{
    return QStringLiteral("kestrum/%1/status").arg(meter(i));
}

// A p1collect of one shard, its standard error gathered.
class Collector {
public:
    Collector(const QString &config, int shard)
    {
        startprogram(process, QStringLiteral(P1COLLECT_PATH), {"--config", config, "--shard", QStringLiteral("%1/2").arg(shard)});
    }

    ~Collector()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QByteArray err()
    {
        gathered += process.readAllStandardError();
        return gathered;
    }

    QProcess process;

private:
    QByteArray gathered;
};

} // namespace

class TestNatsCluster : public QObject {
    Q_OBJECT

private slots:
    void everymeterthroughanodethatstops();
    void shardsshareonepostgresql();
};

void TestNatsCluster::everymeterthroughanodethatstops()
{
    NatsCluster cluster;
    QVERIFY2(cluster.start(), qPrintable(cluster.error()));

    std::vector<std::unique_ptr<FakeBridge>> bridges;
    QByteArray meters;
    int inshard[2] = {0, 0};
    for (int i = 0; i < metercount; ++i) {
        bridges.push_back(std::make_unique<FakeBridge>(BridgeScript{BridgeStep::repeat(goodtelegram(100 + i), 100)}));
        QVERIFY(bridges.back()->islistening());
        meters += QStringLiteral("[meter/%1]\nconnect = 127.0.0.1:%2\n").arg(meter(i)).arg(bridges.back()->port()).toUtf8();
        ++inshard[Shard{0, 2}.holds(meter(i)) ? 0 : 1];
    }
    QVERIFY(inshard[0] > 0 && inshard[1] > 0);  // both collectors have meters
    QTemporaryDir directory;
    QFile config(directory.filePath(QStringLiteral("cluster.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[mqtt]\nbroker = " + cluster.mqttaddress(0).toUtf8() + ", " + cluster.mqttaddress(1).toUtf8() + ", "
                 + cluster.mqttaddress(2).toUtf8() + "\n" + meters);
    config.close();

    MqttSubscriber subscriber(cluster.mqttport(2), QString(), QByteArray(), QStringLiteral("kestrum/#"));
    QElapsedTimer started;
    started.start();
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), clusterms);
    // Shard K starts at broker K of the list: the collectors publish to
    // nodes 0 and 1, the subscriber listens on node 2.
    Collector first(config.fileName(), 0);
    Collector second(config.fileName(), 1);
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("connected to MQTT broker " + cluster.mqttaddress(0).toUtf8()),
                              first.err().constData(), clusterms);
    QTRY_VERIFY2_WITH_TIMEOUT(second.err().contains("connected to MQTT broker " + cluster.mqttaddress(1).toUtf8()),
                              second.err().constData(), clusterms);
    for (int i = 0; i < metercount; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(registerof(subscriber.last(state(i))), 1100.0 + i, clusterms);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(status(i)), QByteArray("online"), clusterms);
    }

    qInfo("every meter arrived %lld ms after the subscriber connected", started.elapsed());
    std::map<int, size_t> before;
    for (int i = 0; i < metercount; ++i)
        before[i] = subscriber.payloads(state(i)).size();
    QElapsedTimer clock;
    clock.start();
    cluster.stop(0);
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("lost the connection to MQTT broker " + cluster.mqttaddress(0).toUtf8()),
                              first.err().constData(), clusterms);
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("connected to MQTT broker " + cluster.mqttaddress(1).toUtf8()),
                              first.err().constData(), clusterms);
    for (int i = 0; i < metercount; ++i) {
        QTRY_VERIFY2_WITH_TIMEOUT(subscriber.payloads(state(i)).size() >= before[i] + 5, qPrintable(meter(i)), clusterms);
        QCOMPARE(subscriber.last(status(i)), QByteArray("online"));
    }
    // The other collector is not checked for keeping its connection: while
    // the cluster settles without node 0, node 1 may drop its MQTT clients for
    // a moment. What counts is that every meter's state flows on.
    qInfo("the meters went on %lld ms after the node stopped", clock.elapsed());

    for (Collector *collector : {&first, &second}) {
        collector->process.terminate();
        QVERIFY(collector->process.waitForFinished(10000));
        QCOMPARE(collector->process.exitCode(), 0);
    }
}

// Two shards of one file, on a two-node cluster, writing one PostgreSQL
// database whose password file is a systemd credential: every meter lands
// in it once, under its name, with its telegrams.
void TestNatsCluster::shardsshareonepostgresql()
{
    PostgresServer server;
    QString error;
    QVERIFY2(server.start(error), qPrintable(error));
    NatsCluster cluster(2);
    QVERIFY2(cluster.start(), qPrintable(cluster.error()));

    std::vector<std::unique_ptr<FakeBridge>> bridges;
    QByteArray meters;
    for (int i = 0; i < metercount; ++i) {
        bridges.push_back(std::make_unique<FakeBridge>(BridgeScript{BridgeStep::repeat(goodtelegram(200 + i), 100)}));
        QVERIFY(bridges.back()->islistening());
        meters += QStringLiteral("[meter/%1]\nconnect = 127.0.0.1:%2\n").arg(meter(i)).arg(bridges.back()->port()).toUtf8();
    }
    QTemporaryDir directory;
    const QString credentials = directory.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkpath(credentials));
    QVERIFY(QFile::copy(server.passfile(), credentials + QStringLiteral("/pgpass")));
    QVERIFY(QFile::setPermissions(credentials + QStringLiteral("/pgpass"), QFile::ReadOwner | QFile::WriteOwner));
    const QString database = QStringLiteral("postgresql://kestrum@127.0.0.1:%1/postgres").arg(server.port());
    QFile config(directory.filePath(QStringLiteral("shared.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[mqtt]\nbroker = " + cluster.mqttaddress(0).toUtf8() + ", " + cluster.mqttaddress(1).toUtf8() + "\n"
                 + meters + "[store]\npath = " + database.toUtf8() + "?passfile=%d/pgpass\n");
    config.close();

    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
    Collector first(config.fileName(), 0);
    Collector second(config.fileName(), 1);
    qunsetenv("CREDENTIALS_DIRECTORY");
    const auto count = [&server](const std::string &sql) -> std::int64_t {
        QString failure;
        std::vector<SqlRow> rows;
        const auto link = opensqllink(server.url(), failure);
        return link && link->exec(sql, {}, &rows, failure) && !rows.empty() ? sqlint(rows[0][0]) : -1;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(count("SELECT count(DISTINCT series_id) FROM telegrams") == metercount,
                              (first.err() + second.err()).constData(), clusterms);
    for (Collector *collector : {&first, &second}) {
        collector->process.terminate();
        QVERIFY(collector->process.waitForFinished(10000));
        QCOMPARE(collector->process.exitCode(), 0);
    }
    QCOMPARE(count("SELECT count(*) FROM meters"), std::int64_t(metercount));
    for (int i = 0; i < metercount; ++i)
        QCOMPARE(count("SELECT count(*) FROM meters WHERE name = '" + meter(i).toStdString() + "'"), std::int64_t(1));
    QCOMPARE(count("SELECT sum(telegrams) FROM quarterhours"), count("SELECT count(*) FROM telegrams"));
}

QTEST_GUILESS_MAIN(TestNatsCluster)
#include "test_natscluster.moc"
