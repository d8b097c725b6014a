#include "tools/p1collect/collectorpublisher.h"

#include "tools/p1read/mqttdiagnostics.h"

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

void CollectorPublisher::setdiscovery(const QString &prefix, const std::vector<MqttMessage> &messages)
{
    Meter &meter = meters[prefix];
    meter.discoverytopics.clear();
    meter.discoverytopics.reserve(messages.size());
    for (const MqttMessage &message : messages)
        meter.discoverytopics.push_back(message.topic);
    if (meter.online)
        connection.keep(messages, MqttConnection::Urgency::background);
    else
        meter.pending = messages;
}

void CollectorPublisher::publishstate(const QString &prefix, const QByteArray &payload)
{
    Meter &meter = meters[prefix];
    if (meter.online) {
        connection.keep(statetopic(prefix), payload);
        return;
    }
    meter.online = true;
    connection.keep({{statustopic(prefix), online}, {statetopic(prefix), payload}});
    connection.keep(meter.pending, MqttConnection::Urgency::background);
    std::vector<MqttMessage>().swap(meter.pending);
}

void CollectorPublisher::publishdiagnostics(const QString &prefix, const QByteArray &payload)
{
    connection.keep(diagnosticstopic(prefix), payload);
}

void CollectorPublisher::remove(const QString &prefix)
{
    setoffline(prefix);
    connection.forget({diagnosticstopic(prefix)});
}

void CollectorPublisher::setoffline(const QString &prefix)
{
    const auto found = meters.find(prefix);
    if (found == meters.end())
        return;
    if (found->second.online) {
        std::vector<QString> gone{statetopic(prefix)};
        gone.insert(gone.end(), found->second.discoverytopics.begin(), found->second.discoverytopics.end());
        connection.forget(gone);
        // Kept, so that a broker that was away hears it too.
        connection.keep(statustopic(prefix), offline);
    }
    meters.erase(found);
}

void CollectorPublisher::stop()
{
    std::vector<MqttMessage> farewell;
    for (const auto &meter : meters)
        if (meter.second.online)
            farewell.push_back({statustopic(meter.first), offline});
    connection.stop(farewell);
}

QByteArray CollectorPublisher::withcollectoravailability(const QByteArray &payload, const QString &will)
{
    QJsonObject config = QJsonDocument::fromJson(payload).object();
    if (config.isEmpty() || !config.contains(QStringLiteral("availability_topic")))
        return payload;
    const QString own = config.take(QStringLiteral("availability_topic")).toString();
    config.remove(QStringLiteral("payload_available"));
    config.remove(QStringLiteral("payload_not_available"));
    config.insert(QStringLiteral("availability"), QJsonArray{QJsonObject{{QStringLiteral("topic"), own}},
                                                             QJsonObject{{QStringLiteral("topic"), will}}});
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray CollectorPublisher::discoverypayload(const QByteArray &payload) const
{
    QByteArray made = withcollectoravailability(payload, willtopic);
    made.squeeze();
    return made;
}
