/*
 * Builds the JSON that reports the state of the meter link and the configs that let Home Assistant
 * show it. The table diagnosticsensors ties the two together: each member named there is a key
 * that diagnosticspayload() writes and that a sensor's template reads back. The functions keep no
 * state; diagnosticsdiscovery() walks the table by index and adds the device to each config.
 */
#include "publish/diagnostics.h"

#include "publish/hadiscovery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <iterator>

namespace {

// A diagnostics member as Home Assistant shows it.
struct DiagnosticSensor {
    // Serves as payload key, template key and end of the unique id, so a change here must be made
    // in diagnosticspayload() too and gives Home Assistant a new sensor.
    const char *member;
    const char *name;
    bool counter;    // a count that only grows
    bool timestamp;  // a time
};

// The position in this table is the index the functions below take and DiscoverySet keeps as a
// sensor's member.
constexpr DiagnosticSensor diagnosticsensors[] = {
    {"telegrams", "Telegrams read", true, false},
    {"checksum_failures", "Checksum failures", true, false},
    {"decryption_failures", "Decryption failures", true, false},
    {"telegrams_dropped", "Telegrams dropped unfinished", true, false},
    {"reconnects", "Reconnects", true, false},
    {"last_error", "Last link error", false, false},
    {"last_error_time", "Last link error time", false, true},
};

} // namespace

QString diagnosticstopic(const QString &prefix)
{
    return prefix + QStringLiteral("/diagnostics");
}

QByteArray diagnosticspayload(const LinkDiagnostics &diagnostics)
{
    // The text alone decides: while it is empty both error members are sent as null, whatever the
    // time holds, so the templates still find their keys.
    const bool failed = !diagnostics.lasterror.isEmpty();
    // The time is first turned into one with a fixed offset, because Qt writes a local time in ISO
    // format without its offset; noon at two hours ahead of UTC then ends in "12:00:00+02:00".
    QJsonObject object{
        {QStringLiteral("telegrams"), diagnostics.telegrams},
        {QStringLiteral("checksum_failures"), diagnostics.checksumfailures},
        {QStringLiteral("decryption_failures"), diagnostics.decryptionfailures},
        {QStringLiteral("telegrams_dropped"), diagnostics.dropped},
        {QStringLiteral("reconnects"), diagnostics.reconnects},
        {QStringLiteral("last_error"), failed ? QJsonValue(diagnostics.lasterror) : QJsonValue()},
        {QStringLiteral("last_error_time"),
         failed ? QJsonValue(diagnostics.lasterrortime.toOffsetFromUtc(diagnostics.lasterrortime.offsetFromUtc())
                                 .toString(Qt::ISODate))
                : QJsonValue()},
    };
    if (diagnostics.storedropped >= 0)
        object.insert(QStringLiteral("store_dropped"), diagnostics.storedropped);
    if (diagnostics.storefuture >= 0)
        object.insert(QStringLiteral("store_future"), diagnostics.storefuture);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::size_t diagnosticssensorcount()
{
    return std::size(diagnosticsensors);
}

QString diagnosticssensorid(std::size_t index, const QString &meterid)
{
    // Index 4 with the meter id "M1" gives "M1_diagnostics_reconnects". The index is not checked
    // here.
    return meterid + QStringLiteral("_diagnostics_") + QLatin1String(diagnosticsensors[index].member);
}

QJsonObject diagnosticssensorconfig(std::size_t index, const QString &uniqueid, const QString &prefix)
{
    const DiagnosticSensor &sensor = diagnosticsensors[index];
    QJsonObject config{{QStringLiteral("name"), QLatin1String(sensor.name)},
                       {QStringLiteral("unique_id"), uniqueid},
                       {QStringLiteral("state_topic"), diagnosticstopic(prefix)},
                       {QStringLiteral("value_template"),
                        QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(sensor.member))},
                       {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
                       {QStringLiteral("availability_topic"), statustopic(prefix)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    // Home Assistant takes a fall of such a value as a restarted count, so counters that begin
    // again at 0 do not spoil its sums.
    if (sensor.counter)
        config.insert(QStringLiteral("state_class"), QStringLiteral("total_increasing"));
    // This class needs a time with its offset from UTC, which diagnosticspayload() writes.
    if (sensor.timestamp)
        config.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
    return config;
}

std::map<QString, MqttMessage> diagnosticsdiscovery(const FullTelegram &telegram, const QString &meterid,
                                                    const QString &prefix)
{
    std::map<QString, MqttMessage> messages;
    const QJsonObject device = meterdevice(telegram, meterid);
    for (std::size_t index = 0; index < diagnosticssensorcount(); ++index) {
        const QString uniqueid = diagnosticssensorid(index, meterid);
        QJsonObject config = diagnosticssensorconfig(index, uniqueid, prefix);
        config.insert(QStringLiteral("device"), device);
        messages.emplace(uniqueid, MqttMessage{sensortopic(uniqueid), QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return messages;
}
