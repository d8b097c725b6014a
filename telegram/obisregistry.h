#pragma once

#include "telegram/readingline.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What an electricity code of the families of obisfamilies measures, by its
// value groups C and D: an energy register (active, net, reactive or
// apparent), a power (instantaneous or a demand), a power factor, a
// frequency, a voltage or a current; none for any other code. Those who
// file readings (Home Assistant's classes) go by it.
enum class ObisQuantity : std::uint8_t {
    none,
    energy,          // active energy imported, exported or absolute (C 1, 2, 15, per phase too)
    netenergy,       // net active energy (C 16)
    reactiveenergy,  // C 3 to 8
    apparentenergy,  // C 9, 10
    power,           // active and net power and demand
    reactivepower,
    apparentpower,
    powerfactor,
    frequency,
    voltage,
    current,
};

// One OBIS code the decoder knows.
struct ObisDefinition {
    ObisId id;
    QString code;        // "1-0:1.8.1"
    std::string codebytes;  // the same as a line sends it
    QString key;         // stable snake_case name: "energy_import_t1", "mbus2_value"
    QString name;        // English name for people: "Energy imported, tariff 1"
    QString unit;        // the unit the standards give; empty when there is none or it varies
    ValueFormat format;
    ReadingKind kind;    // for an M-Bus reading: the kind of a gas meter's
    int channel = 0;     // 1 to 4 for an M-Bus device's objects, else 0
    ObisQuantity quantity = ObisQuantity::none;  // what an electricity code of the families measures
    std::size_t index = 0;  // where it is in obisdefinitions()
};

// Every code the decoder knows: those of DSMR 2.2, 3.0, 4.x and 5.0.2, the
// Belgian e-MUCS and the Luxembourg Smarty P1 port, tariffs 1 to 16 and M-Bus
// channels 1 to 4 spelt out, then every electricity code of the families of
// obisfamilies (Austrian, Swedish, Swiss, Lithuanian and Hungarian meters
// send those) not listed before. Where standards and meters differ on a
// code, each form is there. The quantity of every electricity code is that
// of familyquantity(). Built once; never changes.
const std::vector<ObisDefinition> &obisdefinitions();

// The lookups of the registry, one index under them all; the window's rows
// (obiscodes) find their entries through them once, to build a small table
// of their own.

// The definition of id; nullptr when the decoder does not know it.
const ObisDefinition *findobisdefinition(ObisId id);

// The definition of code written exactly as its definition writes it
// ("1-0:1.8.1", not "1-0:01.8.1" nor "1-0:1.8.1.255"); nullptr for any
// other text (blanks and case count).
const ObisDefinition *findobisdefinition(std::string_view code);

// The definition whose code, written exactly so, is all of line before its
// first "(", and where that "(" is (open); nullptr, open unchanged, when
// there is none. Reads only the few bytes where a code of the registry can
// end, not the whole code.
const ObisDefinition *findlinedefinition(std::string_view line, std::size_t &open);

