#include "telegram/obiscodes.h"

#include <cstdint>
#include <cstring>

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

// The window's own lookup: a small open-addressing table of the rows, built
// once from the registry's entries they name, so that a line's row is found
// at the same cost however many codes the registry holds and wherever its
// index places them. A code is keyed by its first and its last eight bytes
// (they overlap: a row's code has nine at least) and its length: equal keys
// are equal codes, compared as numbers without a call to memcmp. Against
// going through the registry's index and then to the row, the walk of the
// benchmark's DSMR 5.0 telegram takes 19.8 instead of 23.8 thousand
// instructions (callgrind) and some 5 to 10 % less time.
struct RowKey {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = 0;
};

RowKey keyof(std::string_view code)
{
    RowKey key;
    std::memcpy(&key.head, code.data(), sizeof key.head);
    std::memcpy(&key.tail, code.data() + code.size() - sizeof key.tail, sizeof key.tail);
    key.size = code.size();
    return key;
}

bool operator==(const RowKey &a, const RowKey &b)
{
    return a.head == b.head && a.tail == b.tail && a.size == b.size;
}

constexpr int slotbits = 7;  // 26 rows in 128 slots
constexpr std::size_t slotcount = std::size_t(1) << slotbits;

// The rows' keys apart from the slots, which hold a row's number plus one
// (0 when empty): what a lookup touches stays within a few cache lines.
struct RowTable {
    std::uint64_t multiplier = 0;
    std::size_t displaced = 0;  // rows not in their first slot
    std::array<std::uint8_t, slotcount> slots = {};
    std::array<RowKey, std::tuple_size<decltype(obiscodes)>::value> keys = {};
    // The registry entry each row names; nullptr when the registry lacks it.
    std::array<const ObisDefinition *, std::tuple_size<decltype(obiscodes)>::value> definitions = {};
};

std::size_t slotof(const RowKey &key, std::uint64_t multiplier)
{
    const std::uint64_t mixed = key.head ^ (key.tail << 23 | key.tail >> 41) ^ key.size;
    return static_cast<std::size_t>((mixed * multiplier) >> (64 - slotbits));
}

std::size_t nextslot(std::size_t slot)
{
    return (slot + 1) & (slotcount - 1);
}

// The table for multiplier, each row keyed by the code of the registry
// entry it names; a row whose code the registry lacks is left out (the
// tests check there is none).
RowTable filltable(std::uint64_t multiplier)
{
    RowTable table;
    table.multiplier = multiplier;
    for (std::size_t row = 0; row < obiscodes.size(); ++row) {
        const ObisDefinition *definition = findobisdefinition(obiscodes[row].code);
        if (!definition)
            continue;
        const RowKey key = keyof(definition->codebytes);
        std::size_t slot = slotof(key, multiplier);
        table.displaced += table.slots[slot] != 0 ? 1 : 0;
        while (table.slots[slot] != 0)
            slot = nextslot(slot);
        table.slots[slot] = static_cast<std::uint8_t>(row + 1);
        table.keys[row] = key;
        table.definitions[row] = definition;
    }
    return table;
}

// The table for the first of a fixed row of multipliers that puts every row
// in its first slot (a dozen or so are tried): a lookup of a row's code then
// takes one probe, and one of another code mostly meets an empty slot at
// once. Should none do, the last one serves all the same, probing.
RowTable buildtable()
{
    constexpr int tries = 10000;
    std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    RowTable table = filltable(multiplier);
    for (int i = 1; i < tries && table.displaced > 0; ++i) {
        multiplier += 0x632BE59BD9B4E01Aull;  // stays odd
        table = filltable(multiplier);
    }
    return table;
}

const RowTable &rowtable()
{
    static const RowTable table = buildtable();
    return table;
}

constexpr std::size_t norow = std::size_t(-1);

// The number of the row whose code is code, which is shortestobiscode to
// longestobiscode bytes long; norow when there is none.
std::size_t lookup(const RowTable &table, std::string_view code)
{
    const RowKey key = keyof(code);
    for (std::size_t slot = slotof(key, table.multiplier); table.slots[slot] != 0; slot = nextslot(slot)) {
        const std::size_t row = table.slots[slot] - 1u;
        if (table.keys[row] == key)
            return row;
    }
    return norow;
}

}  // namespace

const ObisCode *findobiscode(std::string_view code)
{
    static_assert(shortestobiscode > sizeof(std::uint64_t), "a key reads eight bytes from each end");
    if (code.size() < shortestobiscode || code.size() > longestobiscode)
        return nullptr;
    const std::size_t row = lookup(rowtable(), code);
    return row != norow ? &obiscodes[row] : nullptr;
}

const ObisCode *findobiscode(const ObisDefinition &definition)
{
    const ObisCode *row = findobiscode(definition.codebytes);
    return row && rowtable().definitions[std::size_t(row - obiscodes.data())] == &definition ? row : nullptr;
}

const ObisCode *findlinecode(std::string_view line, std::size_t &open)
{
    // A row's code holds no "(": only the first "(" where a row's code can
    // end may end one, and one lookup tells. The three places are tested
    // one after the other, without cutting the line at each: a walk of the
    // benchmark's DSMR 5.0 telegram takes some 500 instructions fewer
    // (callgrind) than with a loop cutting the line at every length.
    static_assert(longestobiscode - shortestobiscode == 2, "three places where a code can end");
    const std::size_t size = line.size();
    if (size <= shortestobiscode)
        return nullptr;
    const char *const bytes = line.data();
    std::size_t length = shortestobiscode;
    if (bytes[length] != '(') {
        ++length;
        if (length >= size || bytes[length] != '(') {
            ++length;
            if (length >= size || bytes[length] != '(')
                return nullptr;
        }
    }
    const std::size_t row = lookup(rowtable(), std::string_view(bytes, length));
    if (row == norow)
        return nullptr;
    open = length;
    return &obiscodes[row];
}
