/*
 * Maps the state of many meters onto the messages one shared connection keeps. An entry in the
 * meters map holds a meter's discovery messages and whether it is online; publishstate() brings it
 * online and setoffline() erases it. Discovery messages set while a meter is offline wait for its
 * first state. Diagnostics bypass the map, so they work for a meter that is offline or unknown.
 */
#include "tools/p1collect/collectorpublisher.h"

#include "publish/diagnostics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QByteArray online = "online";
const QByteArray offline = "offline";

MqttConnectionOptions connectionoptions(std::size_t firstbroker, const QString &willtopic, int backoffunitms)
{
    MqttConnectionOptions options;
    options.willtopic = willtopic;
    options.firstbroker = firstbroker;
    options.backoffunitms = backoffunitms;
    options.connectednote = QStringLiteral("collector status at %1").arg(willtopic);
    options.credentialshint = QStringLiteral("check user and password-file in [mqtt]");
    return options;
}

// A meter's discovery messages as the collector publishes them.
class CollectorDiscovery : public MessageSet {
public:
    CollectorDiscovery(std::shared_ptr<const DiscoverySet> meterssensors, const QString &collectorwill)
        : sensors(std::move(meterssensors)), willtopic(collectorwill)
    {
    }

    std::size_t size() const override { return sensors->size(); }
    QString topic(std::size_t index) const override { return sensors->topic(index); }
    // Built anew on each call from the shared sensors, so only the sensors and the will topic are
    // held, not the finished bytes.
    QByteArray payload(std::size_t index) const override
    {
        const QJsonObject config =
            CollectorPublisher::withcollectoravailability(sensors->config(index), willtopic);
        return QJsonDocument(config).toJson(QJsonDocument::Compact);
    }

private:
    const std::shared_ptr<const DiscoverySet> sensors;
    const QString willtopic;
};

} // namespace

CollectorPublisher::CollectorPublisher(const CollectorMqtt &settings, std::size_t firstbroker, const QString &will,
                                       int unitms, Report reportline)
    : willtopic(will), connection(settings, connectionoptions(firstbroker, will, unitms), std::move(reportline))
{
}

CollectorPublisher::~CollectorPublisher()
{
    stop();
}

bool CollectorPublisher::start(QString &error)
{
    return connection.start(error);
}

void CollectorPublisher::setdiscovery(const QString &prefix, const std::shared_ptr<const DiscoverySet> &sensors)
{
    // Creates the entry, offline, when the prefix is new. Null sensors clear the messages held
    // before.
    Meter &meter = meters[prefix];
    meter.discovery.reset();
    if (sensors)
        meter.discovery = std::make_shared<CollectorDiscovery>(sensors, willtopic);
    // An offline meter's messages are only stored here; publishstate() hands them to the
    // connection when it brings the meter online.
    if (meter.online)
        connection.keep(meter.discovery, MqttConnection::Urgency::background);
}

void CollectorPublisher::publishstate(const QString &prefix, const QByteArray &payload)
{
    Meter &meter = meters[prefix];
    // Once the meter is online only the state is replaced. The status and discovery messages are
    // already with the connection.
    if (meter.online) {
        connection.keep(statetopic(prefix), payload);
        return;
    }
    meter.online = true;
    // Status and state are handed over in one call, ahead of the discovery messages, which go in
    // the background.
    connection.keep({{statustopic(prefix), online}, {statetopic(prefix), payload}});
    connection.keep(meter.discovery, MqttConnection::Urgency::background);
}

void CollectorPublisher::publishdiagnostics(const QString &prefix, const QByteArray &payload)
{
    // Leaves the meters map alone: diagnostics neither create an entry nor bring a meter online.
    connection.keep(diagnosticstopic(prefix), payload);
}

void CollectorPublisher::remove(const QString &prefix)
{
    // setoffline() returns early for an unknown prefix, but the diagnostics are forgotten in
    // either case, since they may have been published without an entry.
    setoffline(prefix);
    connection.forget({diagnosticstopic(prefix)});
}

void CollectorPublisher::setoffline(const QString &prefix)
{
    const auto found = meters.find(prefix);
    if (found == meters.end())
        return;
    // A meter that never came online has handed over no state or discovery messages, so there is
    // nothing to withdraw and no "offline" to send.
    if (found->second.online) {
        // Collects the topics the connection must stop keeping: with 30 discovery messages, 31 in
        // all. They are read from the entry, so this has to happen before the erase below.
        std::vector<QString> gone{statetopic(prefix)};
        const std::shared_ptr<const MessageSet> &discovery = found->second.discovery;
        for (std::size_t index = 0; discovery && index < discovery->size(); ++index)
            gone.push_back(discovery->topic(index));
        connection.forget(gone);
        // Kept, so that a broker that was away hears it too.
        connection.keep(statustopic(prefix), offline);
    }
    // This drops the discovery messages too. The caller must set them again, or the meter's next
    // state goes out without them.
    meters.erase(found);
}

std::size_t CollectorPublisher::onlinemeters() const
{
    std::size_t count = 0;
    for (const auto &meter : meters)
        count += meter.second.online ? 1 : 0;
    return count;
}

void CollectorPublisher::stop()
{
    // Only meters online get a farewell; the others have had their "offline" already or never said
    // "online".
    std::vector<MqttMessage> farewell;
    for (const auto &meter : meters)
        if (meter.second.online)
            farewell.push_back({statustopic(meter.first), offline});
    connection.stop(farewell);
}

// Replaces the single availability topic with a list of two, the meter's own and the collector's.
// A config with availability_topic "p/status" and will "c/status" ends with both topics listed and
// mode "all", so either one alone can make the sensor unavailable.
QJsonObject CollectorPublisher::withcollectoravailability(QJsonObject config, const QString &will)
{
    if (!config.contains(QStringLiteral("availability_topic")))
        return config;
    const QString own = config.take(QStringLiteral("availability_topic")).toString();
    // Home Assistant takes these payloads per entry once a list is used. The entries leave them
    // out, so its defaults "online" and "offline" apply, which are the texts published here.
    config.remove(QStringLiteral("payload_available"));
    config.remove(QStringLiteral("payload_not_available"));
    config.insert(QStringLiteral("availability"), QJsonArray{QJsonObject{{QStringLiteral("topic"), own}},
                                                             QJsonObject{{QStringLiteral("topic"), will}}});
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    return config;
}
