/*
 * Turns a fixed table of OBIS codes, joined by the definitions from familydefinitions, into one
 * list, and finds entries in it by code, by id or from the start of a telegram line. The first
 * call of obisdefinitions expands the table into that list; the first lookup to reach codeindex
 * hashes the list into slots that point into it. Both are function statics, built once and then
 * only read. The lookups share one hash probe: an id is first written out as text, a line is first
 * cut at its "(".
 */
#include "telegram/obisregistry.h"

#include "telegram/obisfamilies.h"
#include "telegram/units.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace {

// A line of the table below. In code, "n" stands for an M-Bus channel
// (1 to 4) and "t" for a tariff (1 to 16); in key and name, "#" stands for
// that number.
struct Row {
    // ASCII only, and nine characters at least once its placeholder is filled: the index compares
    // the bytes of this text, and keyof reads eight from either end without a check.
    const char *code;
    // Not unique: 0-0:96.1.1 and 0-0:96.1.0 both give equipment_id, so only the code tells two
    // definitions apart.
    const char *key;
    const char *name;
    const char *unit;
    // Belongs to the code, not to the key: 0-n:24.2.1 and 0-n:24.3.0 share mbus#_value, yet one is
    // a timednumber and the other a legacymbus.
    ValueFormat format;
    // Chosen row by row, not derived from the unit: demand_import_month_max and
    // demand_import_history are both in kW, but only the first is filed as power.
    ReadingKind kind;
};

using F = ValueFormat;
using K = ReadingKind;

// clang-format off
const Row rows[] = {
    // Header and identification.
    {"1-3:0.2.8",   "p1_version",          "P1 version",                     "", F::text,       K::other},
    {"0-0:1.0.0",   "timestamp",           "Telegram time",                  "", F::timestamp,  K::other},
    {"0-0:96.1.1",  "equipment_id",        "Equipment identifier",           "", F::identifier, K::other},
    {"0-0:96.1.0",  "equipment_id",        "Equipment identifier",           "", F::identifier, K::other},
    {"0-0:0.0.0",   "equipment_id",        "Equipment identifier",           "", F::text,       K::other},  // Swiss: the number as it is
    {"0-0:42.0.0",  "logical_device_name", "Logical device name",            "", F::identifier, K::other},
    {"0-0:96.1.4",  "be_version_info",     "Belgian P1 version information", "", F::text,       K::other},

    // Energy registers and tariff.
    {"1-0:1.8.t",   "energy_import_t#",    "Energy imported, tariff #",      "kWh", F::number, K::energy},
    {"1-0:2.8.t",   "energy_export_t#",    "Energy exported, tariff #",      "kWh", F::number, K::energy},
    {"1-0:1.8.0",   "energy_import_total", "Energy imported, all tariffs",   "kWh", F::number, K::energy},
    {"1-0:2.8.0",   "energy_export_total", "Energy exported, all tariffs",   "kWh", F::number, K::energy},
    {"1-0:3.8.0",   "reactive_energy_import_total", "Reactive energy imported (Q+)", "kvarh", F::number, K::other},
    {"1-0:4.8.0",   "reactive_energy_export_total", "Reactive energy exported (Q-)", "kvarh", F::number, K::other},
    {"0-0:96.14.0", "tariff_indicator",    "Tariff in force",                "", F::number, K::other},
    {"0-0:96.14.1", "tariff_indicator_2",  "Tariff in force, second scheme", "", F::number, K::other},
    // The periods the averages and profiles are taken over (C = 0, D = 8), in seconds.
    {"1-0:0.8.0",   "measuring_period_1",  "Measuring period 1 (averages)",  "s", F::number, K::other},
    {"1-0:0.8.1",   "measuring_period_2",  "Measuring period 2 (averages)",  "s", F::number, K::other},
    {"1-0:0.8.2",   "measuring_period_3",  "Measuring period 3 (instantaneous values)", "s", F::number, K::other},
    {"1-0:0.8.3",   "measuring_period_4",  "Measuring period 4 (test values)", "s", F::number, K::other},
    {"1-0:0.8.4",   "recording_interval_1", "Recording interval 1 (load profile)", "s", F::number, K::other},
    {"1-0:0.8.5",   "recording_interval_2", "Recording interval 2 (load profile)", "s", F::number, K::other},
    {"1-0:0.8.6",   "billing_period",      "Billing period",                 "s", F::number, K::other},
    {"1-0:0.8.7",   "billing_period_2",    "Billing period 2",               "s", F::number, K::other},

    // Power, all phases.
    {"1-0:1.7.0",   "power_import",          "Power imported",                "kW",   F::number, K::power},
    {"1-0:2.7.0",   "power_export",          "Power exported",                "kW",   F::number, K::power},
    {"1-0:3.7.0",   "reactive_power_import", "Reactive power imported (Q+)",  "kvar", F::number, K::other},
    {"1-0:4.7.0",   "reactive_power_export", "Reactive power exported (Q-)",  "kvar", F::number, K::other},
    {"1-0:9.7.0",   "apparent_power_import", "Apparent power imported (S+)",  "kVA",  F::number, K::other},
    {"1-0:10.7.0",  "apparent_power_export", "Apparent power exported (S-)",  "kVA",  F::number, K::other},
    {"1-0:13.7.0",  "power_factor",          "Power factor",                  "",     F::number, K::other},
    {"1-0:14.7.0",  "frequency",             "Frequency",                     "Hz",   F::number, K::other},
    {"1-0:15.7.0",  "power_absolute",        "Absolute active power",         "kW",   F::number, K::power},

    // Limiter, breaker and relays. The limiter's unit differs by standard
    // (A, kW, kVA): it is the one sent.
    {"0-0:17.0.0",  "limiter_threshold", "Limiter threshold",           "",  F::number,     K::other},
    {"0-0:96.3.10", "breaker_state",     "Breaker state",               "",  F::number,     K::other},
    {"0-0:24.4.0",  "breaker_state",     "Breaker state",               "",  F::number,     K::other},
    {"0-1:96.3.10", "relay1_state",      "Relay 1 state",               "",  F::number,     K::other},
    {"0-2:96.3.10", "relay2_state",      "Relay 2 state",               "",  F::number,     K::other},
    {"1-0:31.4.0",  "fuse_threshold_l1", "Current limit L1",            "A", F::number,     K::other},
    {"1-0:51.4.0",  "fuse_threshold_l2", "Current limit L2",            "A", F::number,     K::other},
    {"1-0:71.4.0",  "fuse_threshold_l3", "Current limit L3",            "A", F::number,     K::other},
    {"1-1:31.4.0",  "current_limits",    "Current limits, import and export", "A", F::numberpair, K::other},
    {"1-1:34.4.0",  "current_limits",    "Current limits, import and export", "A", F::numberpair, K::other},

    // Power quality.
    {"0-0:96.7.21", "power_failures",      "Power failures",              "",  F::number,          K::other},
    {"0-0:96.7.9",  "long_power_failures", "Long power failures",         "",  F::number,          K::other},
    {"1-0:99.97.0", "power_failure_log",   "Long power failure log",      "s", F::powerfailurelog, K::other},
    {"1-0:32.32.0", "voltage_sags_l1",     "Voltage sags L1",             "",  F::number, K::other},
    {"1-0:52.32.0", "voltage_sags_l2",     "Voltage sags L2",             "",  F::number, K::other},
    {"1-0:72.32.0", "voltage_sags_l3",     "Voltage sags L3",             "",  F::number, K::other},
    {"0-0:32.32.0", "voltage_sags_l1",     "Voltage sags L1",             "",  F::number, K::other},
    {"0-0:52.32.0", "voltage_sags_l2",     "Voltage sags L2",             "",  F::number, K::other},
    {"0-0:72.32.0", "voltage_sags_l3",     "Voltage sags L3",             "",  F::number, K::other},
    {"1-0:32.36.0", "voltage_swells_l1",   "Voltage swells L1",           "",  F::number, K::other},
    {"1-0:52.36.0", "voltage_swells_l2",   "Voltage swells L2",           "",  F::number, K::other},
    {"1-0:72.36.0", "voltage_swells_l3",   "Voltage swells L3",           "",  F::number, K::other},
    {"0-0:32.36.0", "voltage_swells_l1",   "Voltage swells L1",           "",  F::number, K::other},
    {"0-0:52.36.0", "voltage_swells_l2",   "Voltage swells L2",           "",  F::number, K::other},
    {"0-0:72.36.0", "voltage_swells_l3",   "Voltage swells L3",           "",  F::number, K::other},
    {"1-0:32.7.0",  "voltage_l1",          "Voltage L1",                  "V", F::number, K::voltage},
    {"1-0:52.7.0",  "voltage_l2",          "Voltage L2",                  "V", F::number, K::voltage},
    {"1-0:72.7.0",  "voltage_l3",          "Voltage L3",                  "V", F::number, K::voltage},
    {"1-0:31.7.0",  "current_l1",          "Current L1",                  "A", F::number, K::current},
    {"1-0:51.7.0",  "current_l2",          "Current L2",                  "A", F::number, K::current},
    {"1-0:71.7.0",  "current_l3",          "Current L3",                  "A", F::number, K::current},
    {"1-0:21.7.0",  "power_import_l1",     "Power imported L1",           "kW", F::number, K::power},
    {"1-0:41.7.0",  "power_import_l2",     "Power imported L2",           "kW", F::number, K::power},
    {"1-0:61.7.0",  "power_import_l3",     "Power imported L3",           "kW", F::number, K::power},
    {"1-0:22.7.0",  "power_export_l1",     "Power exported L1",           "kW", F::number, K::power},
    {"1-0:42.7.0",  "power_export_l2",     "Power exported L2",           "kW", F::number, K::power},
    {"1-0:62.7.0",  "power_export_l3",     "Power exported L3",           "kW", F::number, K::power},
    {"1-0:23.7.0",  "reactive_power_import_l1", "Reactive power imported L1", "kvar", F::number, K::other},
    {"1-0:43.7.0",  "reactive_power_import_l2", "Reactive power imported L2", "kvar", F::number, K::other},
    {"1-0:63.7.0",  "reactive_power_import_l3", "Reactive power imported L3", "kvar", F::number, K::other},
    {"1-0:24.7.0",  "reactive_power_export_l1", "Reactive power exported L1", "kvar", F::number, K::other},
    {"1-0:44.7.0",  "reactive_power_export_l2", "Reactive power exported L2", "kvar", F::number, K::other},
    {"1-0:64.7.0",  "reactive_power_export_l3", "Reactive power exported L3", "kvar", F::number, K::other},

    // Messages.
    {"0-0:96.13.1", "message_code",   "Message code", "", F::message, K::other},
    {"0-0:96.13.0", "message_text",   "Message",      "", F::message, K::other},
    {"0-0:96.13.2", "message_text_2", "Message 2",    "", F::message, K::other},
    {"0-0:96.13.3", "message_text_3", "Message 3",    "", F::message, K::other},
    {"0-0:96.13.4", "message_text_4", "Message 4",    "", F::message, K::other},
    {"0-0:96.13.5", "message_text_5", "Message 5",    "", F::message, K::other},

    // M-Bus devices. The unit of a reading depends on the device (m3, GJ,
    // kWh): it is the one sent.
    {"0-n:24.1.0",  "mbus#_device_type",       "M-Bus # device type",            "", F::number,      K::other},
    {"0-n:96.1.0",  "mbus#_equipment_id",      "M-Bus # equipment identifier",   "", F::identifier,  K::other},
    {"0-n:96.1.1",  "mbus#_equipment_id",      "M-Bus # equipment identifier",   "", F::identifier,  K::other},
    {"0-n:24.2.1",  "mbus#_value",             "M-Bus # last reading",           "", F::timednumber, K::gas},
    {"0-n:24.2.3",  "mbus#_value_unconverted", "M-Bus # last reading, not temperature converted", "", F::timednumber, K::gas},
    {"0-n:24.3.0",  "mbus#_value",             "M-Bus # last reading",           "", F::legacymbus,  K::gas},
    {"0-n:24.3.1",  "mbus#_cold_value",        "M-Bus # last cold reading",      "GJ", F::legacymbus, K::other},
    {"0-n:24.4.0",  "mbus#_valve_state",       "M-Bus # valve state",            "", F::number,      K::other},

    // Belgian peak demand.
    {"1-0:1.4.0",   "demand_import_current",   "Import demand, running quarter-hour", "kW", F::number,        K::power},
    {"1-0:1.6.0",   "demand_import_month_max", "Import demand, highest this month",   "kW", F::timednumber,   K::power},
    {"0-0:98.1.0",  "demand_import_history",   "Import demand, highest per month",    "kW", F::demandhistory, K::other},
};
// clang-format on

constexpr int mbuschannels = 4;
// Tariffs count from 1: definitionof takes number 0 as "no placeholder", and the codes ending in
// .8.0 have rows of their own for all tariffs together.
constexpr int tariffs = 16;

// Replaces each placeholder in pattern by number in decimal, so a number of two digits makes the
// text longer: "1-0:1.8.t" with 't' and 16 gives "1-0:1.8.16".
QString replaced(const char *pattern, char placeholder, int number)
{
    QString text = QString::fromLatin1(pattern);
    text.replace(QLatin1Char(placeholder), QString::number(number));
    return text;
}

// Makes one definition of a row; number 0 takes its texts as they stand. Only the code uses the
// letter placeholder. Key and name need "#", because replacing "t" in "energy_import_t#" would
// also hit the "t" of "import". Tariff 2 of that row gives "1-0:1.8.2", "energy_import_t2" and
// "Energy imported, tariff 2". The index and quantity are left for builddefinitions to set.
ObisDefinition definitionof(const Row &row, char placeholder, int number)
{
    ObisDefinition definition;
    definition.code = number > 0 ? replaced(row.code, placeholder, number) : QString::fromLatin1(row.code);
    definition.key = number > 0 ? replaced(row.key, '#', number) : QString::fromLatin1(row.key);
    definition.name = number > 0 ? replaced(row.name, '#', number) : QString::fromLatin1(row.name);
    definition.unit = unittext(row.unit);  // shared texts: copying them is free
    definition.format = row.format;
    definition.kind = row.kind;
    // A tariff number must not end up here: only rows with "n" belong to an M-Bus channel, the
    // others get 0.
    definition.channel = placeholder == 'n' ? number : 0;
    // Has to come after code is set and before readobisid, which takes the id from these bytes.
    definition.codebytes = definition.code.toStdString();
    readobisid(definition.codebytes, definition.id);
    return definition;
}

// Works in three passes: the rows of the table, then the family definitions whose codes the rows
// lack, then the fields that need the finished list. It must not call the lookups of this
// registry: they wait for the list being built here, and entering a static's initialisation again
// from within itself is undefined behaviour.
std::vector<ObisDefinition> builddefinitions()
{
    std::vector<ObisDefinition> definitions;
    for (const Row &row : rows) {
        const std::string_view code(row.code);
        // Apart from placeholders a code holds only digits and punctuation, so one letter found
        // anywhere in it decides how the row is expanded. A row with "n" gives four definitions,
        // one with "t" sixteen, any other just one.
        if (code.find('n') != std::string_view::npos) {
            for (int channel = 1; channel <= mbuschannels; ++channel)
                definitions.push_back(definitionof(row, 'n', channel));
        } else if (code.find('t') != std::string_view::npos) {
            for (int tariff = 1; tariff <= tariffs; ++tariff)
                definitions.push_back(definitionof(row, 't', tariff));
        } else {
            definitions.push_back(definitionof(row, 0, 0));
        }
    }
    // Holds the codes taken so far. It is filled from the rows before any family definition is
    // looked at, which gives the rows precedence.
    std::unordered_set<std::string> listed;
    for (const ObisDefinition &definition : definitions)
        listed.insert(definition.codebytes);
    for (ObisDefinition &definition : familydefinitions()) {
        definition.codebytes = definition.code.toStdString();
        // insert reports false in second when the code is there already. Since it also adds new
        // codes, a code that came twice among the families would be kept once, the first time.
        if (!listed.insert(definition.codebytes).second)
            continue;  // listed above, with its own key and name
        // Read from the text just as for the rows, so that familyquantity below gets an id made
        // the same way for every definition.
        readobisid(definition.codebytes, definition.id);
        definitions.push_back(std::move(definition));
    }
    // Runs last because a position is final only when nothing more is appended. The quantity is
    // set here for the rows too, so both sources follow the same rule.
    for (std::size_t index = 0; index < definitions.size(); ++index) {
        ObisDefinition &definition = definitions[index];
        definition.index = index;
        definition.quantity = familyquantity(definition.id);
    }
    return definitions;
}

// The one index of the registry: an open-addressing hash table over the
// codes as lines write them. A code is held as its first and its last eight
// bytes (they overlap; a code has nine at least) and its length: for a code
// of up to sixteen bytes, equal keys are equal codes, compared as numbers
// without a call to memcmp. A lookup costs about a tenth of reading the code
// as an ObisId (callgrind: some 30 against 150 instructions a line), which
// keeps the window's walk near the line-split floor.
struct CodeKey {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // Needed besides head and tail: nine equal characters and ten equal ones have the same first
    // and last eight bytes, and only the size differs.
    std::size_t size = 0;
};

constexpr std::size_t shortestcode = 9;  // "0-0:1.0.0": every code is as long at least
constexpr std::size_t keyedcode = 16;    // the longest code a key holds whole

// Needs eight bytes at least, or both copies read outside code; callers see to that. For
// "1-0:1.8.1" the head is "1-0:1.8.", the tail "-0:1.8.1" and the size 9. memcpy reads from any
// alignment. The numbers depend on the machine's byte order, which does no harm as the table is
// built and searched in the same process.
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

struct Slot {
    CodeKey key;
    // Null marks a free slot and ends a probe. The key of a free slot is all zeros and means
    // nothing, so definition is tested first.
    const ObisDefinition *definition = nullptr;
};

// The table has a power of two slots, eight at least for each code, so it
// stays at most an eighth full however many codes the registry grows to.
constexpr std::size_t slotspercode = 8;

// The number of bits whose power of two gives the codes their room: 200 codes want 1600 slots,
// 1024 are too few, so the result is 11, for 2048 slots.
int slotbitsfor(std::size_t codes)
{
    // Starting at 4 gives 16 slots even for an empty list. The result is thus never 0, which would
    // make slotof shift a 64-bit number by 64, undefined in C++.
    int bits = 4;
    while ((std::size_t(1) << bits) < codes * slotspercode)
        ++bits;
    return bits;
}

struct CodeIndex {
    std::vector<Slot> slots;
    int slotbits = 0;
    // One less than the number of slots. It serves to wrap a slot number only because that number
    // is a power of two.
    std::size_t mask = 0;
    std::uint64_t multiplier = 0;
    // Measures how good a multiplier is; buildindex compares it, lookups don't use it.
    std::size_t displaced = 0;  // codes not in their first slot
    // These bound the places where findlinedefinition looks for a "(".
    std::size_t shortest = 0;   // the lengths of the shortest and the longest code held
    std::size_t longest = 0;
};

// The slot where the probe for key begins. Filling and lookup must use the same multiplier and
// slotbits, or codes that are present are not found.
std::size_t slotof(const CodeKey &key, std::uint64_t multiplier, int slotbits)
{
    // The shifts by 23 and 41 add up to 64, so the tail is rotated and none of its bits are lost
    // before it is mixed with the head.
    const std::uint64_t mixed = key.head ^ (key.tail << 23 | key.tail >> 41) ^ key.size;
    // The product wraps at 64 bits, which is well defined for unsigned numbers. Its top slotbits
    // bits are kept, as they depend on all lower bits of mixed; with 11 bits the result is 0 to
    // 2047, always inside the table.
    return static_cast<std::size_t>((mixed * multiplier) >> (64 - slotbits));
}

// Goes on to the neighbour and from the last slot back to the first: with 16 slots the mask is 15,
// and 15 is followed by 0.
std::size_t nextslot(std::size_t slot, std::size_t mask)
{
    return (slot + 1) & mask;
}

// Fills a fresh table by linear probing with the multiplier given. The slots point at the elements
// of definitions, so that vector must outlive the index and must not move its elements.
std::unique_ptr<CodeIndex> fillindex(const std::vector<ObisDefinition> &definitions, std::uint64_t multiplier)
{
    auto index = std::make_unique<CodeIndex>();
    index->slotbits = slotbitsfor(definitions.size());
    index->slots.resize(std::size_t(1) << index->slotbits);
    index->mask = index->slots.size() - 1;
    index->multiplier = multiplier;
    // Starts from a real length, since std::min could never raise a starting value of 0. longest
    // can start at 0.
    index->shortest = definitions.empty() ? 0 : definitions.front().codebytes.size();
    for (const ObisDefinition &definition : definitions) {
        const std::string_view code = definition.codebytes;
        index->shortest = std::min(index->shortest, code.size());
        index->longest = std::max(index->longest, code.size());
        const CodeKey key = keyof(code);
        const std::size_t first = slotof(key, multiplier, index->slotbits);
        std::size_t slot = first;
        // Compares whole codes rather than keys: two codes of more than sixteen bytes may share a
        // key and still need a slot each. The loop ends because most slots stay free.
        while (index->slots[slot].definition && index->slots[slot].definition->codebytes != code)
            slot = nextslot(slot, index->mask);
        if (!index->slots[slot].definition) {
            index->slots[slot] = Slot{key, &definition};  // the first of a code twice wins
            // Counts a code once however far it was pushed, and a repeated code not at all.
            index->displaced += slot != first ? 1 : 0;
        }
    }
    return index;
}

// The index for the first of a fixed row of multipliers that leaves the
// fewest codes out of their first slot (a few at most), so that nearly
// every lookup of a known code takes one probe.
std::unique_ptr<CodeIndex> buildindex(const std::vector<ObisDefinition> &definitions)
{
    // Counts the first filling too, so at most 63 more tables are built. This happens once, at the
    // first use of the index.
    constexpr int tries = 64;
    std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::unique_ptr<CodeIndex> best = fillindex(definitions, multiplier);
    // Stops as soon as every code sits in its first slot, since no later multiplier could do
    // better.
    for (int i = 1; i < tries && best->displaced > 0; ++i) {
        multiplier += 0x632BE59BD9B4E01Aull;  // stays odd
        std::unique_ptr<CodeIndex> index = fillindex(definitions, multiplier);
        // Strictly less, so that on a tie the earlier multiplier stays and the result is the same
        // in every run.
        if (index->displaced < best->displaced)
            best = std::move(index);
    }
    return best;
}

const CodeIndex &codeindex()
{
    // Calling obisdefinitions here completes the list before the index is built, and so the list
    // is also destroyed after it. C++ makes the initialisation of such a static safe when several
    // threads come first together.
    static const std::unique_ptr<CodeIndex> index = buildindex(obisdefinitions());
    return *index;
}

// The definition of code, which is shortestcode bytes long at least.
const ObisDefinition *lookup(const CodeIndex &index, std::string_view code)
{
    const CodeKey key = keyof(code);
    // Follows the path fillindex took for the code. A free slot proves the code absent, because
    // filling would have used it; this holds only as long as nothing is ever removed from the
    // table.
    for (std::size_t slot = slotof(key, index.multiplier, index.slotbits);
         const ObisDefinition *found = index.slots[slot].definition; slot = nextslot(slot, index.mask)) {
        // Up to sixteen bytes the key holds the whole code and its match is enough. For a longer
        // code the middle bytes are not in the key, so the texts are compared as well.
        if (index.slots[slot].key == key && (code.size() <= keyedcode || found->codebytes == code))
            return found;
    }
    return nullptr;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can report a new kind without
// a name. Until it gets one, such a kind falls through to "other".
QString kindname(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::energy: return QStringLiteral("energy");
    case ReadingKind::power: return QStringLiteral("power");
    case ReadingKind::voltage: return QStringLiteral("voltage");
    case ReadingKind::current: return QStringLiteral("current");
    case ReadingKind::gas: return QStringLiteral("gas");
    case ReadingKind::other: break;
    }
    return QStringLiteral("other");
}

const std::vector<ObisDefinition> &obisdefinitions()
{
    // The index and the pointers given to callers lead into this vector, so it has to stay const:
    // appending or sorting later would leave them dangling or at the wrong entry.
    static const std::vector<ObisDefinition> definitions = builddefinitions();
    return definitions;
}

const ObisDefinition *findobisdefinition(ObisId id)
{
    char text[longestobistext];
    // The view takes its length from writeobiscode, so text needs no terminating zero. The id is
    // found only if it is written out exactly as the definition writes its code.
    return findobisdefinition(std::string_view(text, writeobiscode(id, text)));
}

const ObisDefinition *findobisdefinition(std::string_view code)
{
    // Guards keyof, which would read outside a text of fewer than eight bytes; an empty text ends
    // here too. No upper limit is needed, as an overlong text just matches nothing.
    if (code.size() < shortestcode)
        return nullptr;
    return lookup(codeindex(), code);
}

// For "1-0:1.8.1(000123.456*kWh)" the "(" is at 9, so the first nine bytes are looked up and open
// becomes 9. A "(" earlier than the shortest code can end is passed over unseen, which is
// harmless: any text cut at a later one contains it and so matches no code.
const ObisDefinition *findlinedefinition(std::string_view line, std::size_t &open)
{
    // A code holds no "(": only the first "(" where a code can end may end
    // one, and one lookup tells.
    const CodeIndex &index = codeindex();
    // The test against line.size() keeps line[length] in range. An empty line, or one that stops
    // right after its code, finds nothing.
    for (std::size_t length = index.shortest; length <= index.longest && length < line.size(); ++length) {
        if (line[length] != '(')
            continue;
        const ObisDefinition *definition = lookup(index, line.substr(0, length));
        if (definition)
            open = length;
        // Returns after one lookup even when it failed, with open left alone: a text reaching to a
        // later "(" would contain this one.
        return definition;
    }
    return nullptr;
}
