#pragma once

#include "telegram/fulltelegram.h"

#include <QString>

#include <vector>

// The total of each direction of active energy for a meter that splits it
// into tariffs: the sum of its tariff registers, for those who want one
// figure (Home Assistant's energy dashboard, say).

// One direction's total.
struct TariffTotal {
    QString key;   // "energy_import" or "energy_export"
    QString name;  // "Energy imported, sum of tariffs"
    double value = 0;
    QString unit;  // "kWh"
};

// The totals of telegram: for import (1-0:1.8.t) and export (1-0:2.8.t),
// in that order, when the telegram has two registers of that direction's
// tariffs (t 1 to 16) at least and no total register of it (1-0:1.8.0,
// 1-0:2.8.0: its own total then stands). A direction with a tariff
// register that is no number in kWh, or a code sent twice, has none: a
// wrong total is worse than none. The sum is that of the decimal numbers
// (2.1 + 0.2 gives the double of 2.3, as if read from "2.3"), so it holds
// no binary noise.
std::vector<TariffTotal> tarifftotals(const FullTelegram &telegram);
