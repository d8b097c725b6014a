#pragma once

#include "publish/meterpublication.h"
#include "telegram/meterzone.h"
#include "tools/p1read/mqttoptions.h"
#include "tools/p1read/p1read_live.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

class HistoryWriter;
class QTextStream;
struct FullTelegram;

// Called with every telegram published and its state payload.
using StateShown = std::function<void(const FullTelegram &telegram, const QByteArray &state, const QDateTime &received)>;
// Gets the diagnostics whenever they change.
using DiagnosticsShown = std::function<void(const LinkDiagnostics &diagnostics)>;

// p1read --connect HOST [PORT] --follow --mqtt BROKER[:PORT]: a P1 to MQTT
// bridge that keeps running.
//
// Reads telegram after telegram from the bridge that live names (pausing
// --interval seconds after each read, as --follow does), decodes each with
// the full decoder and publishes it (see MqttPublisher): PREFIX/state gets
// the --all --json object with "received", and Home Assistant gets a
// discovery message per reading, again whenever a telegram brings readings
// not seen before. PREFIX is --topic, else kestrum/<meter id> of the first
// telegram (the broker is then first contacted when that telegram came). A
// telegram with a bad checksum is not published; a line on err says so.
//
// Nothing goes to standard output. Every fault and recovery is a line on
// err. When the bridge cannot be reached, closes the connection, or sends
// no telegram for --wait seconds (60 when not given), it is connected to
// again after a back-off (1, 2, 4 ... 60 seconds; from 1 again once a
// telegram came). The broker is retried in the same way by the publisher.
// Neither ends it: only SIGINT or SIGTERM do, after "offline" is published.
//
// With costs wanted (--tariff, --peak-warning), every state holds the live
// figures of the meter's quarter hour, peak and prices (see
// MeterPublication::trackcosts()), and Home Assistant gets their sensors.
//
// shown, when set, gets every telegram published with its state, and
// diagnosticsshown the diagnostics as they are published.
//
// With store, every telegram published is also handed to it, and the
// telegrams it had to drop are counted in the diagnostics' store_dropped,
// those from the future it did not keep in store_future.
//
// A QCoreApplication must exist. Returns the exit status: 0 stopped by a
// signal, 2 the password file or CA file cannot be read or the MQTT client
// cannot be set up.
int p1readmqtt(const LiveOptions &live, const MqttOptions &mqtt, QTextStream &err, HistoryWriter *store = nullptr,
               const MeterZone &zone = MeterZone(), const StateShown &shown = StateShown(),
               const MeterPublication::CostTracking &costs = MeterPublication::CostTracking(),
               const DiagnosticsShown &diagnosticsshown = DiagnosticsShown());
