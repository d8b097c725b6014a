#pragma once

#include "telegram/fulltelegram.h"

#include <QJsonObject>

// A decoded telegram as one JSON object, the form logs take:
//   "meter"     the identification line without "/"
//   "crc"       "ok", "bad" or "absent"
//   "time"      the telegram time, ISO 8601 with offset, or null
//   "readings"  an object keyed by OBIS code, each member readingjson() of
//               the reading; a code sent again is keyed "CODE#2", "CODE#3" ...
//   "mbus"      a list with an object per M-Bus channel that has a reading:
//               "channel" (1 to 4), "type" (the device type number, or null),
//               "medium" ("gas", "water" ..., or null), "id" (equipment
//               identifier, "" when none), "value", "unit", "time" (capture
//               time or null)
// A live reader adds "received" itself. Every text is a JSON string, so
// control characters come out escaped, and QJsonDocument writes it as valid
// UTF-8.
QJsonObject telegramjson(const FullTelegram &telegram);

// One reading as a JSON object:
//   "name"      the stable key ("energy_import_t1"; "obis_A_B_C_D_E" for an
//               unknown code; absent for a code that is no OBIS code)
//   "value"     a number for numbers; a string for texts; an ISO 8601 text
//               or null for a time; [first, second] for a pair; for the power
//               failure log a list of {"end", "duration"}; for the peak
//               demand history a list of {"period", "time", "value", "unit"};
//               null when the line had none or only groups were kept
//   "unit"      when there is one
//   "time"      the capture time of an M-Bus reading or a peak, or null
//   "groups"    the groups as sent, when they were kept
// Wherever a time is null while text was sent, a member of the same name
// with "_raw" appended holds that text ("value_raw", "time_raw", "end_raw" ...).
// A number that is no number (NaN) is null.
QJsonObject readingjson(const Reading &reading);
