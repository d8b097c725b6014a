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

// Which of the units nearly every line sends, kWh, kW, V, A and m3, sent is,
// spelt exactly so: 1 to usualunits, told in a few comparisons; 0 for any
// other unit.
constexpr int usualunits = 5;
int usualunit(std::string_view sent);

// The text of usual unit 1 to usualunits, as sentunittext and unittext give
// it (shared, so no allocation); it lives as long as the program.
const QString &usualunittext(int usual);

// The unit a meter sent, as text: a unit P1 meters use (kWh, Wh, MWh, kW,
// W, kvarh, varh, kvar, var, kVAh, VAh, kVA, VA, V, kV, A, kA, m3, GJ, s,
// Hz, kHz) in its usual spelling whatever the case it came in ("KWH",
// "kVar" and "Kvar" too); any other unit as it came, bytes that are not
// UTF-8 replaced. The usual units share one text each, so only others cost
// an allocation.
QString unittext(std::string_view sent);

// Whether a value in unit sent (as unittext spells it) becomes one in
// wanted by moving its decimal point, and by how many places: shift is the
// power of ten to multiply by (Wh, W, varh, var, VAh and VA to their kilo
// unit -3; MWh to kWh, kV to V, kA to A and kHz to Hz 3). False, shift
// unchanged, for equal units and for units that do not convert so.
bool unitshift(const QString &sent, const QString &wanted, int &shift);
