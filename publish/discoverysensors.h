#pragma once

#include "publish/hadiscovery.h"
#include "publish/mqttmessage.h"
#include "telegram/fulltelegram.h"
#include "telegram/tarifftotals.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The Home Assistant sensors of one meter at one moment, as a MessageSet:
// held as a few bytes per sensor, with the config messages made each time
// one is asked for (exactly the bytes discoverymessages() and
// diagnosticsdiscovery() give), in the order of their topics. Never changed
// once made (see DiscoverySensors), so it may be read from any thread.
class DiscoverySet : public MessageSet {
public:
    // Where a sensor's config comes from.
    enum class Source : std::uint8_t { reading, tarifftotal, diagnostics, live };

    struct Sensor {
        const ObisDefinition *definition = nullptr;  // reading
        QString unit;                                // reading: as sent
        std::uint32_t meter = 0;   // its index in meters
        std::uint32_t member = 0;  // tarifftotal: its index in totals; diagnostics, live: which sensor
        ReadingKind kind = ReadingKind::other;       // reading
        Source source = Source::reading;
    };

    // A meter's facts and topic prefix, as a sensor first came with them.
    struct Meter {
        MeterFacts facts;
        QString prefix;
    };

    std::vector<Meter> meters;
    std::vector<TariffTotal> totals;
    std::vector<Sensor> sensors;  // in the order of their topics

    QString uniqueid(std::size_t index) const;
    // The config message of the sensor at index, with its "device".
    QJsonObject config(std::size_t index) const;

    std::size_t size() const override { return sensors.size(); }
    QString topic(std::size_t index) const override;
    QByteArray payload(std::size_t index) const override;
};

// The Home Assistant discovery messages of one meter, gathered as its
// telegrams come. Meters send the same codes in every telegram, so the
// sensors need gathering again only when the codes differ from the last
// telegram's; a sensor once announced stays as it first came.
class DiscoverySensors {
public:
    // Whether the reading codes of telegram differ from those of the last
    // telegram taken in; they become the last ones.
    bool codeschanged(const FullTelegram &telegram);
    // Takes in the sensors of telegram, sent by the meter with id meterid,
    // under prefix: those of discoverymessages() and of
    // diagnosticsdiscovery(), and the live sensors of live (a LiveSensorSet,
    // see livesensorconfig(); none by default). True when one not held
    // before came, so that the whole set is to be sent again. A sensor is
    // known by its unique id and so its topic: the first of a topic stays.
    bool add(const FullTelegram &telegram, const QString &meterid, const QString &prefix, std::uint8_t live = 0);
    // Every sensor held; null before any.
    std::shared_ptr<const DiscoverySet> sensors() const { return held; }
    // Every sensor's message, made now, in the order of their topics.
    std::vector<MqttMessage> messages() const;
    // Forgets the codes and the sensors, as for a new meter.
    void clear();

private:
    QStringList lastcodes;
    // Replaced, never changed, as the connection that publishes it may be
    // making its messages.
    std::shared_ptr<const DiscoverySet> held;
};
