#pragma once

#include "publish/mqttmessage.h"
#include "publish/topics.h"
#include "telegram/fulltelegram.h"
#include "telegram/tarifftotals.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <vector>

// Home Assistant's MQTT discovery: the retained config messages that make
// Home Assistant show a meter's readings as sensors of one device, without
// any configuration on its side.

// The Home Assistant sensors of telegram, sent by the meter with id meterid
// (see meterid()) and published under prefix: one config message per
// reading of a code the registry knows whose value a sensor can show (a
// number, text, identifier, message or time; a code sent twice counts once),
// at "homeassistant/sensor/UNIQUEID/config" with unique id "METERID_CODE"
// (CODE made fit by topicname, "1-0_1_8_1"). Each holds the reading's name,
// its unit, device_class and state_class where Home Assistant has one (an
// electricity code's those of its quantity, see quantityclasses(), when it
// came in its code's unit; gas: gas; water: water; heat: energy; other
// numbers with a unit: measurement), a value_template that takes the
// value out of the state object (None when a later telegram lacks it), the
// state and availability topics, and the one device of the meter
// (identifiers, name, manufacturer by the identification's three letters,
// model, P1 version). Keyed by unique id. A meter that splits a direction
// of energy into tariffs gets a sensor of its total too (see tarifftotals()),
// unique id "METERID_energy_import_sum" or "..._energy_export_sum", its
// value in the state's "totals" (see StateWriter).
std::map<QString, MqttMessage> discoverymessages(const FullTelegram &telegram, const QString &meterid,
                                                 const QString &prefix);

// How Home Assistant files the readings of an electricity code of the
// families: its device class (energy, reactive_energy, power,
// reactive_power, apparent_power, power_factor, frequency, voltage,
// current; empty for apparent energy, which has none) and state class
// (total_increasing for registers, total for net energy, measurement
// else); both empty for ObisQuantity::none.
struct HomeAssistantClasses {
    QString deviceclass;
    QString stateclass;
};
HomeAssistantClasses quantityclasses(ObisQuantity quantity);

// What the Home Assistant device of a meter is made of: its id (see
// meterid()) and the telegram's identification line and P1 version (when
// it sent one as text). The messages of a meter are made from these
// and a few bytes per sensor, so that a collector can make them again
// whenever it sends them rather than hold them.
struct MeterFacts {
    QString meterid;
    QString identification;
    QString version;
    bool hasversion = false;
};

// The facts of the meter that sent telegram, with id meterid.
MeterFacts meterfacts(const FullTelegram &telegram, const QString &meterid);

// The Home Assistant device of a meter: identifiers, name, model,
// manufacturer and P1 version where known; every sensor of the meter names
// it.
QJsonObject devicejson(const MeterFacts &facts);

// The sensor of a reading, as its config message is made from: the code's
// definition (never null), the reading's kind and its unit as sent (the
// definition's own QString when the same, so that a thousand meters share
// one).
struct ReadingSensor {
    const ObisDefinition *definition = nullptr;
    QString unit;
    ReadingKind kind = ReadingKind::other;
};

// The sensors of the readings of telegram, as discoverymessages() tells
// which: one per code, of its first reading, in the order they came.
std::vector<ReadingSensor> readingsensors(const FullTelegram &telegram);

// The unique ids of the sensors, of the meter with id meterid:
// "METERID_CODE" (CODE made fit by topicname), "METERID_energy_import_sum".
QString readingsensorid(const ReadingSensor &sensor, const QString &meterid);
QString totalsensorid(const TariffTotal &total, const QString &meterid);

// The topic of the config message of the sensor with uniqueid:
// "homeassistant/sensor/UNIQUEID/config".
QString sensortopic(const QString &uniqueid);

// The config message of a sensor with uniqueid under prefix, without its
// "device" (see discoverymessages()).
QJsonObject readingsensorconfig(const ReadingSensor &sensor, const QString &uniqueid, const QString &prefix);
QJsonObject totalsensorconfig(const TariffTotal &total, const QString &uniqueid, const QString &prefix);

// The maker of a meter by the three letters that begin its identification
// line ("ISK5\2M550T-1012" gives "Iskraemeco"); the letters themselves, upper
// case, for a maker not known here; empty when there are none.
QString metermanufacturer(const QString &identification);

// The Home Assistant device of the meter that sent telegram, with id meterid
// (see devicejson()).
QJsonObject meterdevice(const FullTelegram &telegram, const QString &meterid);
