#pragma once

#include "costs/livetracker.h"
#include "telegram/fulltelegram.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

// A meter's live figures as they are published: what a LiveTracker takes
// of a decoded telegram, the figures rounded for the state payload, and
// their Home Assistant sensors.

// What the tracker takes of telegram: its meter time (the receipt time,
// receivedms, when it has none, as the store takes it), the import
// registers 1-0:1.8.1 .. 1-0:1.8.4 and the total 1-0:1.8.0, the power
// 1-0:1.7.0, the meter's quarter-hour peak 1-0:1.6.0 and the tariff in
// force 0-0:96.14.0; the first reading of a code, in kWh and kW (Wh and W
// are turned into them; another unit is left out).
LiveReading livereading(const FullTelegram &telegram, qint64 receivedms);

// fields as the state gives them: kW to the watt, prices per kWh to a
// thousandth of a cent, cost_today to a hundredth of a cent.
LiveFields roundedlive(const LiveFields &fields);

// Which live sensors a meter has: those of its quarter hour and peak
// (quarter_demand_kw, quarter_projected_kw, month_peak_kw,
// peak_headroom_kw, the binary sensor peak_warning) whenever it is tracked,
// and price_now and cost_today with import prices.
enum LiveSensorSet : std::uint8_t { livepeaks = 1, liveprices = 2 };

// The live sensors, one by one as DiscoverySet makes them: how many there
// are, whether the one at index is in set, its unique id
// ("METERID_quarter_demand_kw"), its config topic
// ("homeassistant/sensor/UNIQUEID/config", for the warning
// "homeassistant/binary_sensor/UNIQUEID/config") and its config message
// under prefix, without its "device": powers in kW with device_class power,
// cost_today in EUR with device_class monetary and state_class total, the
// price in EUR/kWh with no device class, and the warning with device_class
// problem. Each shows nothing (None) while the state lacks its figure.
std::size_t livesensorcount();
bool livesensorin(std::size_t index, std::uint8_t set);
QString livesensorid(std::size_t index, const QString &meterid);
QString livesensortopic(std::size_t index, const QString &uniqueid);
QJsonObject livesensorconfig(std::size_t index, const QString &uniqueid, const QString &prefix);
