/*
 * Puts one topic prefix in front of an MqttConnection, which does the network work. start() builds
 * that connection and keeps it only when it came up; until then the pointer is null, and the
 * publishing calls and stop() do nothing, so a payload handed over earlier is not kept for later.
 */
#include "tools/p1read/mqttpublisher.h"

#include "publish/diagnostics.h"

MqttPublisher::MqttPublisher(const BrokerSettings &brokersettings, Report reportline)
    : settings(brokersettings), report(std::move(reportline))
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

bool MqttPublisher::start(const QString &topicprefix, QString &error)
{
    prefix = topicprefix;
    MqttConnectionOptions options;
    options.willtopic = statustopic(prefix);
    options.connectednote = QStringLiteral("publishing under %1").arg(prefix);
    options.credentialshint = QStringLiteral("check --mqtt-user and the password");
    // The callback takes its own copy of the reporter, so it needs nothing from this object when
    // the connection reports from its own thread.
    const Report lines = report;
    auto made = std::make_unique<MqttConnection>(settings, options, [lines](const QString &line) {
        lines(QStringLiteral("p1read: ") + line);
    });
    if (!made->start(error))
        return false;
    connection = std::move(made);
    return true;
}

bool MqttPublisher::started() const
{
    return connection && connection->started();
}

void MqttPublisher::setdiscovery(const std::shared_ptr<const MessageSet> &messages)
{
    if (connection)
        connection->keep(messages);
}

void MqttPublisher::publishstate(const QByteArray &payload)
{
    if (connection)
        connection->keep(statetopic(prefix), payload);
}

void MqttPublisher::publishdiagnostics(const QByteArray &payload)
{
    if (connection)
        connection->keep(diagnosticstopic(prefix), payload);
}

void MqttPublisher::stop()
{
    if (connection)
        connection->stop();
}
