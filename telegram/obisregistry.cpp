#include "telegram/obisregistry.h"

#include "telegram/units.h"

#include <array>
#include <cstdio>

namespace {

// A line of the table below. In code, "n" stands for an M-Bus channel
// (1 to 4) and "t" for a tariff (1 to 16); in key and name, "#" stands for
// that number.
struct Row {
    const char *code;
    const char *key;
    const char *name;
    const char *unit;
    ValueFormat format;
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
constexpr int tariffs = 16;

QString replaced(const char *pattern, char placeholder, int number)
{
    QString text = QString::fromLatin1(pattern);
    text.replace(QLatin1Char(placeholder), QString::number(number));
    return text;
}

ObisDefinition definitionof(const Row &row, char placeholder, int number)
{
    ObisDefinition definition;
    definition.code = number > 0 ? replaced(row.code, placeholder, number) : QString::fromLatin1(row.code);
    definition.key = number > 0 ? replaced(row.key, '#', number) : QString::fromLatin1(row.key);
    definition.name = number > 0 ? replaced(row.name, '#', number) : QString::fromLatin1(row.name);
    definition.unit = unittext(row.unit);  // shared texts: copying them is free
    definition.format = row.format;
    definition.kind = row.kind;
    definition.channel = placeholder == 'n' ? number : 0;
    const QByteArray code = definition.code.toLatin1();
    readobisid(std::string_view(code.constData(), static_cast<std::size_t>(code.size())), definition.id);
    return definition;
}

std::vector<ObisDefinition> builddefinitions()
{
    std::vector<ObisDefinition> definitions;
    for (const Row &row : rows) {
        const std::string_view code(row.code);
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
    return definitions;
}

// An open-addressing hash table over the packed codes.
constexpr int slotbits = 9;
constexpr std::size_t slotcount = std::size_t(1) << slotbits;

struct Slot {
    std::uint64_t packed = 0;
    const ObisDefinition *definition = nullptr;
};
using Slots = std::array<Slot, slotcount>;

std::size_t slotof(std::uint64_t packed)
{
    return static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15ull) >> (64 - slotbits));
}

std::size_t nextslot(std::size_t slot)
{
    return (slot + 1) & (slotcount - 1);
}

Slots buildslots(const std::vector<ObisDefinition> &definitions)
{
    Slots slots;
    for (const ObisDefinition &definition : definitions) {
        const std::uint64_t packed = packedobis(definition.id);
        std::size_t slot = slotof(packed);
        while (slots[slot].definition && slots[slot].packed != packed)
            slot = nextslot(slot);
        if (!slots[slot].definition)
            slots[slot] = Slot{packed, &definition};  // the first of a code twice wins
    }
    return slots;
}

const Slots &slots()
{
    static const Slots table = buildslots(obisdefinitions());
    return table;
}

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a group of one to three digits at at, up to 255; false when there
// is none or it is larger. (A fourth digit is left for the separator test
// to refuse.)
bool readgroup(const char *&at, const char *end, unsigned &value)
{
    if (at == end || !isdigit(*at))
        return false;
    value = static_cast<unsigned>(*at++ - '0');
    for (int more = 0; more < 2 && at != end && isdigit(*at); ++more)
        value = value * 10 + static_cast<unsigned>(*at++ - '0');
    return value <= 255;
}

// Steps over the separator at at when it is one of first and second.
bool readseparator(const char *&at, const char *end, char first, char second)
{
    if (at == end || (*at != first && *at != second))
        return false;
    ++at;
    return true;
}

}  // namespace

std::size_t readobisprefix(std::string_view text, ObisId &id)
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *at = begin;
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    const bool read = readgroup(at, end, a) && readseparator(at, end, '-', '-') && readgroup(at, end, b)
                      && readseparator(at, end, ':', ':') && readgroup(at, end, c)
                      && readseparator(at, end, '.', ':') && readgroup(at, end, d)
                      && readseparator(at, end, '.', '.') && readgroup(at, end, e);
    if (!read)
        return 0;
    const char *const beforef = at;
    if (!(readseparator(at, end, '.', '*') && readgroup(at, end, f)))
        at = beforef;  // no F group
    if (at != end && isdigit(*at))
        return 0;  // a group of four digits
    id = ObisId{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
                static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(e)};
    return static_cast<std::size_t>(at - begin);
}

bool readobisid(std::string_view code, ObisId &id)
{
    ObisId read;
    if (code.empty() || readobisprefix(code, read) != code.size())
        return false;
    id = read;
    return true;
}

QString obistext(ObisId id)
{
    char text[24];
    const int size = std::snprintf(text, sizeof text, "%u-%u:%u.%u.%u", unsigned(id.a), unsigned(id.b),
                                   unsigned(id.c), unsigned(id.d), unsigned(id.e));
    return QString::fromLatin1(text, size);
}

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
    static const std::vector<ObisDefinition> definitions = builddefinitions();
    return definitions;
}

const ObisDefinition *findobisdefinition(ObisId id)
{
    const Slots &table = slots();
    const std::uint64_t packed = packedobis(id);
    for (std::size_t slot = slotof(packed); table[slot].definition; slot = nextslot(slot)) {
        if (table[slot].packed == packed)
            return table[slot].definition;
    }
    return nullptr;
}
