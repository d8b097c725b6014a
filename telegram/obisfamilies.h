#pragma once

#include "telegram/obisregistry.h"

#include <QString>

#include <vector>

// The electricity codes 1-0:C.D.E read by their IEC 62056-61 value groups,
// so that whole families are known rather than a list of codes:
//   C the quantity: 1/2 active import/export, 3/4 reactive import/export,
//     5 to 8 reactive in quadrants I to IV, 9/10 apparent import/export,
//     15 absolute active, 16 net active; 21 to 24, 41 to 44 and 61 to 64
//     the first four for L1, L2 and L3; 13 power factor, 14 frequency;
//     31/51/71 current, 32/52/72 voltage, 33/53/73 power factor per phase.
//   D the processing: 7 instantaneous, 8 an energy register with E the
//     tariff (0 all tariffs, 1 to 4), 4 the demand of the running period,
//     5 that of the last period, 6 the highest demand (with its time) with
//     E the tariff; and with E = 0: 0 the billing period's average, 1/2
//     cumulative minimum/maximum, 3 the minimum, 11 to 16 and 21 to 26 the
//     same six for periods 2 and 3 (14/24 running, 15/25 last average,
//     16/26 highest with its time), 27/28 the running averages of periods 5
//     and 6. Power factor, frequency, current and voltage have 7 and every
//     one of those averages, minima and maxima, and 5 and 6 (not 4: Belgian
//     meters send their current limits as 1-0:31.4.0).
// Pure; no state.

// What the electricity code id (A = 1, any B) measures by its groups C and
// D as above; none for any other code.
ObisQuantity familyquantity(ObisId id);

// A definition of every code of the families above, without its id,
// codebytes and index (the registry sets them): key, name, unit, format
// (number; a maximum demand timednumber), kind (energy for active energy
// registers, power for active power and demand, voltage, current, else
// other) and quantity. Keys are snake_case: the quantity ("energy_import",
// "reactive_power_q1", "demand_apparent_export"), then the tariff
// ("_total", "_t2"), the demand's processing ("_current", "_last", "_max",
// "_min", "_current_3", "_billing_average") and last the phase ("_l1"):
// "demand_net_current_3" (1-0:16.24.0), "power_factor_min" (1-0:13.3.0),
// "voltage_max_l1" (1-0:32.6.0). Built anew on each call, in a fixed order.
std::vector<ObisDefinition> familydefinitions();
