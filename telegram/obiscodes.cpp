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

// A code of shortestobiscode to longestobiscode bytes (more than eight) as
// its first and its last eight bytes (they overlap) and its length: equal
// keys, equal codes. Compared as numbers, no
// call to memcmp is needed.
struct CodeKey {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = 0;
};

CodeKey keyof(std::string_view code)
{
    CodeKey key;
    std::memcpy(&key.head, code.data(), sizeof key.head);
    std::memcpy(&key.tail, code.data() + code.size() - sizeof key.tail, sizeof key.tail);
    key.size = code.size();
    return key;
}

bool operator==(const CodeKey &a, const CodeKey &b)
{
    return a.head == b.head && a.tail == b.tail && a.size == b.size;
}

// An open-addressing hash table over obiscodes, at most a fifth full: each
// slot holds the key of an entry and its index plus one, or 0 when empty.
// The multiplier of the hash is chosen when the table is built so that
// every code of the table sits in its own first slot: a lookup of one takes
// one probe, and one of another code mostly meets an empty slot at once.
constexpr int slotbits = 7;
constexpr std::size_t slotcount = std::size_t(1) << slotbits;

struct Slot {
    CodeKey key;
    std::uint8_t entry = 0;
};

struct Table {
    std::uint64_t multiplier = 0;
    bool allhome = false;  // every code in its first slot
    std::array<Slot, slotcount> slots = {};
};

std::size_t slotof(const CodeKey &key, std::uint64_t multiplier)
{
    const std::uint64_t mixed = key.head ^ (key.tail << 23 | key.tail >> 41) ^ key.size;
    return static_cast<std::size_t>((mixed * multiplier) >> (64 - slotbits));
}

std::size_t nextslot(std::size_t slot)
{
    return (slot + 1) & (slotcount - 1);
}

// The table for multiplier, codes that meet a taken slot in the next free one.
Table filltable(std::uint64_t multiplier)
{
    Table table;
    table.multiplier = multiplier;
    table.allhome = true;
    for (std::size_t i = 0; i < obiscodes.size(); ++i) {
        const CodeKey key = keyof(obiscodes[i].code);
        std::size_t slot = slotof(key, multiplier);
        table.allhome = table.allhome && table.slots[slot].entry == 0;
        while (table.slots[slot].entry != 0)
            slot = nextslot(slot);
        table.slots[slot] = Slot{key, static_cast<std::uint8_t>(i + 1)};
    }
    return table;
}

// The first table in a fixed row of multipliers that has every code in its
// first slot; a few dozen are tried at most. Should none, the last one
// serves all the same, probing.
Table buildtable()
{
    constexpr int tries = 10000;
    std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    Table table = filltable(multiplier);
    for (int i = 1; i < tries && !table.allhome; ++i) {
        multiplier += 0x632BE59BD9B4E01Aull;  // stays odd
        table = filltable(multiplier);
    }
    return table;
}

}  // namespace

const ObisCode *findobiscode(std::string_view code)
{
    static_assert(shortestobiscode > sizeof(std::uint64_t), "a key reads eight bytes from each end");
    if (code.size() < shortestobiscode || code.size() > longestobiscode)
        return nullptr;
    static const Table table = buildtable();
    const CodeKey key = keyof(code);
    std::size_t slot = slotof(key, table.multiplier);
    if (table.allhome) {
        // A code of the table is in its first slot, or it is no code of the table.
        const Slot &home = table.slots[slot];
        return home.entry != 0 && home.key == key ? &obiscodes[home.entry - 1u] : nullptr;
    }
    for (; table.slots[slot].entry != 0; slot = nextslot(slot)) {
        if (table.slots[slot].key == key)
            return &obiscodes[table.slots[slot].entry - 1u];
    }
    return nullptr;
}
