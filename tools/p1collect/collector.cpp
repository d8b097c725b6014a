/*
 * Reconciles the running meters with a configuration in two passes over maps keyed by meter name:
 * the first drops what no longer matches, the second starts whatever is then absent. Meters hold a
 * reference to the publisher, so it is replaced only while the meter map is empty. The query
 * methods read the same map and publisher, and report zeros and empty text when there is no
 * publisher.
 */
#include "tools/p1collect/collector.h"

namespace {

// Brokers are compared in order, so the list A, B against B, A counts as a change.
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

Collector::Collector(const Shard &myshard, const QString &will, const ReaderTiming &readertiming, int unitms, Log lines,
                     QObject *parent)
    : QObject(parent), shard(myshard), willtopic(will), timing(readertiming), brokerbackoffunitms(unitms), log(std::move(lines)),
      watch(SilenceWatch::tickfor(readertiming.silencems))
{
}

Collector::~Collector()
{
    // Meters go first: their destructors still publish "offline" through the publisher.
    meters.clear();
    publisher.reset();
}

bool Collector::apply(const CollectorConfig &config, QString &error)
{
    // A failed start leaves no publisher, so the next call tries again even when the settings are
    // equal.
    if (!publisher || !samebrokers(mqtt, config.mqtt)) {
        if (publisher)
            log(QStringLiteral("the MQTT settings changed: every meter starts again"));
        // The old connection says goodbye before the new one says hello,
        // so that the collector's status ends "online".
        meters.clear();
        publisher.reset();
        mqtt = config.mqtt;
        publisher = std::make_unique<CollectorPublisher>(config.mqtt, shard.index, willtopic, brokerbackoffunitms, log);
        if (!publisher->start(error)) {
            publisher.reset();
            return false;
        }
    }
    // Holds pointers into config, valid only during this call.
    std::map<QString, const MeterConfig *> wanted;
    for (const MeterConfig &meter : config.meters)
        if (shard.holds(meter.name))
            wanted.emplace(meter.name, &meter);
    // With a and b running and a changed b and a new c wanted, this loop erases both a and b; the
    // next one starts b and c.
    for (auto at = meters.begin(); at != meters.end();) {
        const auto found = wanted.find(at->first);
        if (found == wanted.end() || *found->second != at->second->config()) {
            log(QStringLiteral("meter %1: stopped (%2)")
                    .arg(at->first, found == wanted.end() ? QStringLiteral("no longer configured here")
                                                          : QStringLiteral("its section changed")));
            at = meters.erase(at);
        } else {
            // The same section: a tariff file read again is taken in.
            at->second->usetariff(found->second->tariffdata);
            ++at;
        }
    }
    for (const auto &[name, section] : wanted) {
        if (meters.count(name) != 0)
            continue;
        auto meter = std::make_unique<CollectedMeter>(*section, timing, watch, writer, *publisher, log);
        meter->keepin(history);
        meter->showon(web);
        meter->start();
        meters.emplace(name, std::move(meter));
    }
    return true;
}

Collector::Standing Collector::standing() const
{
    Standing now;
    now.meters = meters.size();
    if (publisher) {
        now.online = publisher->onlinemeters();
        now.broker = publisher->connectedbroker();
        now.brokertried = publisher->attempted();
    }
    return now;
}

QStringList Collector::meternames() const
{
    // The map's key order makes the list sorted.
    QStringList names;
    for (const auto &meter : meters)
        names << meter.first;
    return names;
}

const CollectedMeter *Collector::meter(const QString &name) const
{
    // The pointer is good only until apply() erases that meter.
    const auto found = meters.find(name);
    return found == meters.end() ? nullptr : found->second.get();
}
