#pragma once

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

// The value groups of an OBIS code as P1 sends it, A-B:C.D.E; P1 leaves out
// the last group F.
struct ObisId {
    std::uint8_t a = 0;  // medium: 0 abstract, 1 electricity
    std::uint8_t b = 0;  // channel: 1 to 4 for M-Bus devices
    std::uint8_t c = 0;
    std::uint8_t d = 0;
    std::uint8_t e = 0;
};

// The five groups in one number, a in the highest bits; equal ids give
// equal numbers and no others.
inline std::uint64_t packedobis(ObisId id)
{
    return std::uint64_t(id.a) << 32 | std::uint64_t(id.b) << 24 | std::uint64_t(id.c) << 16
           | std::uint64_t(id.d) << 8 | std::uint64_t(id.e);
}

inline bool operator==(ObisId left, ObisId right)
{
    return packedobis(left) == packedobis(right);
}

inline bool operator!=(ObisId left, ObisId right)
{
    return !(left == right);
}

// Reads code as an OBIS code "A-B:C.D.E", each group 0 to 255 in decimal.
// Also takes the forms meters and documents show besides: a colon for the
// point between C and D ("1-0:72:32.0") and a trailing F group after "." or
// "*" ("1-0:31.7.0.255"), which is dropped. False, id unchanged, for
// anything else (blanks included).
bool readobisid(std::string_view code, ObisId &id);

// Reads the OBIS code that text begins with, as readobisid does, stopping
// at the first character that cannot continue it. Returns how many
// characters the code took, 0 (id unchanged) when text does not begin with
// one. readobisid(code) holds when this takes all of code.
std::size_t readobisprefix(std::string_view text, ObisId &id);

// The code as "A-B:C.D.E".
QString obistext(ObisId id);

// How the groups of a line of a code are read.
enum class ValueFormat {
    number,          // (value*unit), the unit optional
    text,            // (text) as it is, like the P1 version "50"
    identifier,      // (hex) of an equipment identifier, read as text
    message,         // (hex) of a message, read as text
    timestamp,       // (YYMMDDhhmmssX)
    timednumber,     // (timestamp)(value*unit): an M-Bus reading or a peak with its time
    legacymbus,      // DSMR 2.2/3.0 (time)(status)(period)(count)(code)(unit), the value on the next line
    numberpair,      // (value*unit)(value*unit)
    powerfailurelog, // (count)(code)(end)(duration*s)...
    demandhistory,   // (count)(code)(code)(period)(time)(value*unit)...
};

// What a reading measures, for those who file readings by kind.
enum class ReadingKind {
    energy,   // an energy register (kWh)
    power,    // active power (kW)
    voltage,  // V
    current,  // A
    gas,      // a gas meter's volume (m3)
    other,    // everything else: counters, states, texts, times
};

// The name of kind: "energy", "power", "voltage", "current", "gas", "other".
QString kindname(ReadingKind kind);

// One OBIS code the decoder knows.
struct ObisDefinition {
    ObisId id;
    QString code;        // "1-0:1.8.1"
    QString key;         // stable snake_case name: "energy_import_t1", "mbus2_value"
    QString name;        // English name for people: "Energy imported, tariff 1"
    QString unit;        // the unit the standards give; empty when there is none or it varies
    ValueFormat format;
    ReadingKind kind;    // for an M-Bus reading: the kind of a gas meter's
    int channel = 0;     // 1 to 4 for an M-Bus device's objects, else 0
};

// Every code the decoder knows: those of DSMR 2.2, 3.0, 4.x and 5.0.2, the
// Belgian e-MUCS and the Luxembourg Smarty P1 port, tariffs 1 to 16 and M-Bus
// channels 1 to 4 spelt out. Where standards and meters differ on a code,
// each form is there. Built once; never changes.
const std::vector<ObisDefinition> &obisdefinitions();

// The definition of id; nullptr when the decoder does not know it.
const ObisDefinition *findobisdefinition(ObisId id);
