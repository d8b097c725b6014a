#pragma once

#include "telegram/fulltelegram.h"

#include <QString>
#include <QStringList>

// Single readings of a decoded telegram by name, as text: for columns of a
// CSV log, lines of a terminal listing, states of an MQTT topic.

// The fields of the main readings, in column order: the energy registers
// 1-0:1.8.1, 1-0:1.8.2, 1-0:2.8.1, 1-0:2.8.2, the tariff 0-0:96.14.0, the
// power 1-0:1.7.0 and 1-0:2.7.0, and "gas", the reading of the first M-Bus
// channel that has a gas reading.
QStringList mainfields();

// Whether fieldtext knows field: an OBIS code (with or without an F group),
// a stable key of the registry ("energy_import_t1"), "gas", "gas_time",
// "time", "meter" or "crc".
bool isfield(const QString &field);

// The value of field in telegram as one line of text: for a code or key,
// readingvaluetext() of its first reading; "gas" the value of gaschannel()
// and "gas_time" its capture time (ISO 8601); "time" the telegram time
// (ISO 8601; the text sent when it is not valid); "meter" the identification;
// "crc" crcstatusname(). Empty when the telegram has no such reading.
QString fieldtext(const FullTelegram &telegram, const QString &field);

// The value of reading as one line of text: a number in the fewest digits
// that read back as the same double, without exponent ("4512.337", "2",
// "-0.5"), a text as it is (control characters included), a
// time as ISO 8601 with offset (or the text sent when it is not valid), a
// pair as "FIRST SECOND", the power failure log as "END DURATION" and the
// peak demand history as "PERIOD TIME VALUE" per entry, entries joined by
// "; ", and kept groups as "(GROUP)(GROUP)". Empty for no value.
QString readingvaluetext(const Reading &reading);

// The first reading of telegram with code id; nullptr when there is none.
const Reading *findreading(const FullTelegram &telegram, ObisId id);

// The first M-Bus channel of telegram with a gas reading: its device type
// is gas (3), or it sent none and its unit is m3 (or none); nullptr when no
// channel has one.
const MbusChannel *gaschannel(const FullTelegram &telegram);
