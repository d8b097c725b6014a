#include "telegram/obiscodes.h"

#include <vector>

const std::array<ObisCode, 26> obiscodes = {{
    {"0-0:1.0.0", QStringLiteral("Timestamp"), ValueClass::timestamp},
    {"1-3:0.2.8", QStringLiteral("Version"), ValueClass::text},
    {"0-0:96.3.10", QStringLiteral("Switch electricity"), ValueClass::number},
    {"0-1:24.4.0", QStringLiteral("Switch gas"), ValueClass::number},
    {"0-0:96.1.1", QStringLiteral("Meter serial electricity"), ValueClass::identifier},
    {"0-1:96.1.1", QStringLiteral("Meter serial gas"), ValueClass::identifier},
    {"0-0:96.14.0", QStringLiteral("Current rate (1=day,2=night)"), ValueClass::text},
    {"1-0:1.8.1", QStringLiteral("Rate 1 (day) - total consumption"), ValueClass::number},
    {"1-0:1.8.2", QStringLiteral("Rate 2 (night) - total consumption"), ValueClass::number},
    {"1-0:2.8.1", QStringLiteral("Rate 1 (day) - total production"), ValueClass::number},
    {"1-0:2.8.2", QStringLiteral("Rate 2 (night) - total production"), ValueClass::number},
    {"1-0:21.7.0", QStringLiteral("L1 consumption"), ValueClass::number},
    {"1-0:41.7.0", QStringLiteral("L2 consumption"), ValueClass::number},
    {"1-0:61.7.0", QStringLiteral("L3 consumption"), ValueClass::number},
    {"1-0:1.7.0", QStringLiteral("All phases consumption"), ValueClass::number},
    {"1-0:22.7.0", QStringLiteral("L1 production"), ValueClass::number},
    {"1-0:42.7.0", QStringLiteral("L2 production"), ValueClass::number},
    {"1-0:62.7.0", QStringLiteral("L3 production"), ValueClass::number},
    {"1-0:2.7.0", QStringLiteral("All phases production"), ValueClass::number},
    {"1-0:32.7.0", QStringLiteral("L1 voltage"), ValueClass::number},
    {"1-0:52.7.0", QStringLiteral("L2 voltage"), ValueClass::number},
    {"1-0:72.7.0", QStringLiteral("L3 voltage"), ValueClass::number},
    {"1-0:31.7.0", QStringLiteral("L1 current"), ValueClass::number},
    {"1-0:51.7.0", QStringLiteral("L2 current"), ValueClass::number},
    {"1-0:71.7.0", QStringLiteral("L3 current"), ValueClass::number},
    {"0-1:24.2.1", QStringLiteral("Gas consumption"), ValueClass::text},
}};

namespace {

// The row of each registry entry by its index, nullptr where the window
// shows none; every row names an entry the registry has (the tests check).
std::vector<const ObisCode *> rowsbydefinition()
{
    std::vector<const ObisCode *> rows(obisdefinitions().size(), nullptr);
    for (const ObisCode &entry : obiscodes) {
        if (const ObisDefinition *definition = findobisdefinition(entry.code))
            rows[definition->index] = &entry;
    }
    return rows;
}

}  // namespace

const ObisCode *findobiscode(const ObisDefinition &definition)
{
    static const std::vector<const ObisCode *> rows = rowsbydefinition();
    return rows[definition.index];
}

const ObisCode *findobiscode(std::string_view code)
{
    const ObisDefinition *definition = findobisdefinition(code);
    return definition ? findobiscode(*definition) : nullptr;
}
