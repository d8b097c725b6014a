#pragma once

#include <QString>

#include <string_view>

// The one normaliser of units. Both texts below share one QString per usual
// unit, so a usual unit costs no allocation.

// The unit a meter sent as it came: a unit P1 meters use, spelt exactly as
// in the list below, as its shared text; any other unit (another case
// included) as it came, bytes that are not UTF-8 replaced. The window shows
// units so.
QString sentunittext(std::string_view sent);

// The unit a meter sent, as text: a unit P1 meters use (kWh, Wh, kW, W,
// kvarh, varh, kvar, var, kVA, VA, V, A, m3, GJ, s, Hz) in its usual
// spelling whatever the case it came in ("KWH", "kVar" and "Kvar" too);
// any other unit as it came, bytes that are not UTF-8 replaced. The usual
// units share one text each, so only others cost an allocation.
QString unittext(std::string_view sent);

// Converts value from unit to wanted when unit is wanted's base unit
// (Wh to kWh, W to kW, varh, var and VA likewise: divided by 1000, rounded
// once), setting unit to wanted; otherwise leaves both unchanged. Returns
// whether it converted.
bool tounit(double &value, QString &unit, const QString &wanted);
