#pragma once

#include "publish/statewriter.h"
#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/collectedmeter.h"
#include "tools/p1collect/collectorpublisher.h"
#include "tools/p1collect/shard.h"
#include "tools/p1collect/silencewatch.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

// The meters one collector reads, all on the thread it lives in, published
// through one CollectorPublisher, and how they follow a configuration that
// changes.
//
// apply() makes a configuration the one in force: meters of this shard that
// are new start, meters no longer there (or no longer in this shard) stop
// (their status goes "offline"), a meter whose section changed is stopped
// and started again, and the others keep their connections untouched. When
// [mqtt] changed, the publisher and every meter start again on the new
// brokers.
//
// Every line goes to log without a program name ("meter flat-12:
// 127.0.0.1:2023 closed the connection; ..."): the meters' on the
// collector's thread, the publisher's from its own thread (log must be safe
// to call from both).
class Collector : public QObject {
public:
    using Log = std::function<void(const QString &line)>;

    // willtopic: the collector's own status topic, its last will (see
    // CollectorPublisher).
    Collector(const Shard &shard, const QString &willtopic, const ReaderTiming &timing, int brokerbackoffunitms,
              Log log, QObject *parent = nullptr);
    // Stops every meter and the publisher ("offline" for each).
    ~Collector() override;

    // False with the reason in error when the publisher cannot be set up
    // (then no meter is read). Stopping the old publisher when [mqtt]
    // changed waits for it (see CollectorPublisher::stop()).
    bool apply(const CollectorConfig &config, QString &error);

    // Every meter started from now on hands its telegrams to store too
    // (see CollectedMeter::keepin); store must outlive the collector.
    void keepin(HistoryWriter *store) { history = store; }
    // Every meter started from now on shows on hub too (see
    // CollectedMeter::showon); hub must outlive the collector.
    void showon(WebHub *hub) { web = hub; }

    // How the collector stands, for its status line.
    struct Standing {
        std::size_t meters = 0;   // read now
        std::size_t online = 0;   // of those, online
        QString broker;           // connected to now ("host:port"); empty while none is
        bool brokertried = false; // the first connection to a broker was made or failed
    };
    Standing standing() const;

    // The names of the meters read now, sorted.
    QStringList meternames() const;
    // The meter called name; null when it is not read.
    const CollectedMeter *meter(const QString &name) const;

private:
    const Shard shard;
    const QString willtopic;
    const ReaderTiming timing;
    const int brokerbackoffunitms;
    Log log;
    CollectorMqtt mqtt;
    // Declared before the meters, which use them: one watch keeps every
    // meter's silence (see SilenceWatch).
    SilenceWatch watch;
    // And one writer of their state payloads: those of one second share
    // the text of their "received".
    StateWriter writer;
    std::unique_ptr<CollectorPublisher> publisher;
    std::map<QString, std::unique_ptr<CollectedMeter>> meters;
    HistoryWriter *history = nullptr;
    WebHub *web = nullptr;
};
