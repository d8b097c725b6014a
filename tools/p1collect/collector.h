#pragma once

#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/collectedmeter.h"
#include "tools/p1collect/publisherretirement.h"
#include "tools/p1collect/shard.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

// The meters one collector reads, all on the thread it lives in, and how
// they follow a configuration that changes.
//
// apply() makes a configuration the one in force: meters of this shard that
// are new start, meters no longer there (or no longer in this shard) stop
// (their status goes "offline"), a meter whose section changed is stopped
// and started again, and the others keep their connections untouched. When
// [mqtt] changed, every meter starts again on the new brokers.
//
// Every line goes to log, on the collector's thread, without a program
// name ("meter flat-12: 127.0.0.1:2023 closed the connection; ...").
class Collector : public QObject {
public:
    using Log = std::function<void(const QString &line)>;

    Collector(const Shard &shard, const ReaderTiming &timing, int brokerbackoffunitms, Log log,
              QObject *parent = nullptr);
    // Stops every meter and waits until each one's "offline" is published
    // (or its broker failed to take it).
    ~Collector() override;

    void apply(const CollectorConfig &config);

    // The names of the meters read now, sorted.
    QStringList meternames() const;
    // The meter called name; null when it is not read.
    const CollectedMeter *meter(const QString &name) const;

private:
    void stopall();

    const Shard shard;
    MeterSurroundings surroundings;
    // Declared before the meters: they hand their publishers to it.
    std::unique_ptr<PublisherRetirement> retirement;
    std::map<QString, std::unique_ptr<CollectedMeter>> meters;
};
