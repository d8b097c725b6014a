#include "telegram/obiscodes.h"

#include <cstdint>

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

// No code of the table is shorter; a lookup samples bytes up to this far.
constexpr std::size_t shortestcode = 6;

// A few bytes that tell the codes of the table apart, and the length: only
// a hint of where to look, the whole code is compared after it.
std::uint64_t samplekey(std::string_view code)
{
    const std::size_t size = code.size();
    const auto byte = [code](std::size_t at) { return std::uint64_t(static_cast<unsigned char>(code[at])); };
    return size | byte(2) << 8 | byte(4) << 16 | byte(5) << 24 | byte(size - 3) << 32 | byte(size - 1) << 40;
}

// An open-addressing hash table over obiscodes: each slot holds the index
// of an entry plus one, or 0 when empty.
constexpr int slotbits = 6;
using Slots = std::array<std::uint8_t, 1 << slotbits>;

std::size_t slotof(std::string_view code)
{
    return static_cast<std::size_t>((samplekey(code) * 0x9E3779B97F4A7C15ull) >> (64 - slotbits));
}

std::size_t nextslot(std::size_t slot)
{
    return (slot + 1) & ((1u << slotbits) - 1);
}

Slots buildslots()
{
    Slots slots = {};
    for (std::size_t i = 0; i < obiscodes.size(); ++i) {
        std::size_t slot = slotof(obiscodes[i].code);
        while (slots[slot] != 0)
            slot = nextslot(slot);
        slots[slot] = static_cast<std::uint8_t>(i + 1);
    }
    return slots;
}

}  // namespace

const ObisCode *findobiscode(std::string_view code)
{
    if (code.size() < shortestcode)
        return nullptr;
    static const Slots slots = buildslots();
    for (std::size_t slot = slotof(code); slots[slot] != 0; slot = nextslot(slot)) {
        const ObisCode &entry = obiscodes[slots[slot] - 1u];
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}
