#include "tools/p1collect/collector.h"

namespace {

bool samebrokers(const CollectorMqtt &a, const CollectorMqtt &b)
{
    if (a.brokers.size() != b.brokers.size())
        return false;
    for (std::size_t at = 0; at < a.brokers.size(); ++at)
        if (a.brokers[at].host != b.brokers[at].host || a.brokers[at].port != b.brokers[at].port)
            return false;
    return a.user == b.user && a.password == b.password && a.passwordgiven == b.passwordgiven && a.tls == b.tls
           && a.cafile == b.cafile;
}

} // namespace

Collector::Collector(const Shard &myshard, const ReaderTiming &timing, int brokerbackoffunitms, Log log, QObject *parent)
    : QObject(parent), shard(myshard), retirement(std::make_unique<PublisherRetirement>())
{
    surroundings.firstbroker = shard.index;
    surroundings.retirement = retirement.get();
    surroundings.log = std::move(log);
    surroundings.reader = timing;
    surroundings.brokerbackoffunitms = brokerbackoffunitms;
}

Collector::~Collector()
{
    stopall();
    retirement->finish();
}

void Collector::stopall()
{
    meters.clear();
}

void Collector::apply(const CollectorConfig &config)
{
    if (!samebrokers(surroundings.mqtt, config.mqtt)) {
        if (!meters.empty())
            surroundings.log(QStringLiteral("the MQTT settings changed: every meter starts again"));
        stopall();
        surroundings.mqtt = config.mqtt;
    }
    std::map<QString, const MeterConfig *> wanted;
    for (const MeterConfig &meter : config.meters)
        if (shard.holds(meter.name))
            wanted.emplace(meter.name, &meter);
    for (auto at = meters.begin(); at != meters.end();) {
        const auto found = wanted.find(at->first);
        if (found == wanted.end() || *found->second != at->second->config()) {
            surroundings.log(QStringLiteral("meter %1: stopped (%2)")
                                 .arg(at->first, found == wanted.end() ? QStringLiteral("no longer configured here")
                                                                       : QStringLiteral("its section changed")));
            at = meters.erase(at);
        } else {
            ++at;
        }
    }
    for (const auto &[name, section] : wanted) {
        if (meters.count(name) != 0)
            continue;
        auto meter = std::make_unique<CollectedMeter>(*section, surroundings);
        meter->start();
        meters.emplace(name, std::move(meter));
    }
}

QStringList Collector::meternames() const
{
    QStringList names;
    for (const auto &meter : meters)
        names << meter.first;
    return names;
}

const CollectedMeter *Collector::meter(const QString &name) const
{
    const auto found = meters.find(name);
    return found == meters.end() ? nullptr : found->second.get();
}
