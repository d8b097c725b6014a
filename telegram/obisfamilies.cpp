/*
 * Small tables of quantities and processings are multiplied out into full lists of definitions,
 * and the same tables answer what a code measures. familydefinitions walks the quantities and
 * hands them to addpowercodes or addplainprocessings, which build keys and names and pass them to
 * familydefinition. That function asks familyquantity for the measured quantity, so the list and
 * the lookup draw on one rule. The tables are constant and nothing else is shared, so calls may
 * come in any order.
 */
#include "telegram/obisfamilies.h"

#include "telegram/units.h"

namespace {

// What a power quantity measures, for its units and classes.
enum class Measure { active, net, reactive, apparent };

// A quantity of power and energy, by its C for all phases.
struct PowerQuantity {
    // The rows' C values and those values plus 20, 40 and 60 for the phased rows must stay
    // distinct, also from the C values of plainquantities: powerquantity returns the first match,
    // and familyquantity looks there before it tries the plain table.
    int c;
    Measure measure;
    const char *energykey;  // the key of its register: "energy_import"
    const char *powerkey;   // of its instantaneous value: "power_import"
    const char *demandkey;  // of its demand: "demand_import"
    const char *energyname;
    const char *powername;
    const char *demandname;
    bool phased;            // also at C + 20, C + 40, C + 60 for L1 to L3
};

// clang-format off
const PowerQuantity powerquantities[] = {
    {1,  Measure::active,   "energy_import",            "power_import",            "demand_import",
     "Energy imported",                 "Power imported",                 "Import demand",                 true},
    {2,  Measure::active,   "energy_export",            "power_export",            "demand_export",
     "Energy exported",                 "Power exported",                 "Export demand",                 true},
    {3,  Measure::reactive, "reactive_energy_import",   "reactive_power_import",   "demand_reactive_import",
     "Reactive energy imported (Q+)",   "Reactive power imported (Q+)",   "Reactive import demand (Q+)",   true},
    {4,  Measure::reactive, "reactive_energy_export",   "reactive_power_export",   "demand_reactive_export",
     "Reactive energy exported (Q-)",   "Reactive power exported (Q-)",   "Reactive export demand (Q-)",   true},
    {5,  Measure::reactive, "reactive_energy_q1",       "reactive_power_q1",       "demand_reactive_q1",
     "Reactive energy, quadrant I",     "Reactive power, quadrant I",     "Reactive demand, quadrant I",   false},
    {6,  Measure::reactive, "reactive_energy_q2",       "reactive_power_q2",       "demand_reactive_q2",
     "Reactive energy, quadrant II",    "Reactive power, quadrant II",    "Reactive demand, quadrant II",  false},
    {7,  Measure::reactive, "reactive_energy_q3",       "reactive_power_q3",       "demand_reactive_q3",
     "Reactive energy, quadrant III",   "Reactive power, quadrant III",   "Reactive demand, quadrant III", false},
    {8,  Measure::reactive, "reactive_energy_q4",       "reactive_power_q4",       "demand_reactive_q4",
     "Reactive energy, quadrant IV",    "Reactive power, quadrant IV",    "Reactive demand, quadrant IV",  false},
    {9,  Measure::apparent, "apparent_energy_import",   "apparent_power_import",   "demand_apparent_import",
     "Apparent energy imported (S+)",   "Apparent power imported (S+)",   "Apparent import demand (S+)",   false},
    {10, Measure::apparent, "apparent_energy_export",   "apparent_power_export",   "demand_apparent_export",
     "Apparent energy exported (S-)",   "Apparent power exported (S-)",   "Apparent export demand (S-)",   false},
    {15, Measure::active,   "energy_absolute",          "power_absolute",          "demand_absolute",
     "Absolute active energy",          "Absolute active power",          "Absolute active demand",        false},
    {16, Measure::net,      "energy_net",               "power_net",               "demand_net",
     "Net active energy",               "Net active power",               "Net active demand",             false},
};
// clang-format on

// A quantity with an instantaneous value only, by its C.
struct PlainQuantity {
    // Unlike a PowerQuantity, a phase has a row of its own here, so this is the final C of the
    // code and no phase step is added to it.
    int c;
    // A key that belongs to a phase must end in "_l" and one digit: addplainprocessings cuts off
    // these three characters to put the processing before them.
    const char *key;
    const char *name;
    const char *unit;
    ReadingKind kind;
    // What familyquantity returns for this C, whichever accepted D the code has: an average
    // voltage is still a voltage.
    ObisQuantity quantity;
};

// clang-format off
const PlainQuantity plainquantities[] = {
    {13, "power_factor",    "Power factor",    "",   ReadingKind::other,   ObisQuantity::powerfactor},
    {14, "frequency",       "Frequency",       "Hz", ReadingKind::other,   ObisQuantity::frequency},
    {31, "current_l1",      "Current L1",      "A",  ReadingKind::current, ObisQuantity::current},
    {51, "current_l2",      "Current L2",      "A",  ReadingKind::current, ObisQuantity::current},
    {71, "current_l3",      "Current L3",      "A",  ReadingKind::current, ObisQuantity::current},
    {32, "voltage_l1",      "Voltage L1",      "V",  ReadingKind::voltage, ObisQuantity::voltage},
    {52, "voltage_l2",      "Voltage L2",      "V",  ReadingKind::voltage, ObisQuantity::voltage},
    {72, "voltage_l3",      "Voltage L3",      "V",  ReadingKind::voltage, ObisQuantity::voltage},
    {33, "power_factor_l1", "Power factor L1", "",   ReadingKind::other,   ObisQuantity::powerfactor},
    {53, "power_factor_l2", "Power factor L2", "",   ReadingKind::other,   ObisQuantity::powerfactor},
    {73, "power_factor_l3", "Power factor L3", "",   ReadingKind::other,   ObisQuantity::powerfactor},
};
// clang-format on

constexpr int phases = 3;
constexpr int phasestep = 20;  // L1 at C + 20, L2 at C + 40, L3 at C + 60
// The highest E, not a count: the loops run from 0 to 4 inclusive, so an energy register and a
// highest demand have five codes each.
constexpr int registertariffs = 4;

// The processings of IEC 62056-61 beyond the instantaneous value, the
// register and the demand of period 1 (4, 5, 6 above): averages, minima
// and maxima of periods 1 to 3 (and the current averages of 5 and 6), each
// with E = 0. A maximum comes with its time.
struct Processing {
    // A D listed here is accepted by isprocessing for power and plain quantities alike, so a new
    // row adds definitions to both. It must not repeat 4 to 8, which are handled by name, or one
    // code would be defined twice.
    int d;
    const char *suffix;  // after the demand key, or the plain quantity's key
    const char *name;
};

// clang-format off
const Processing processings[] = {
    {0,  "_billing_average", "average of the billing period"},
    {1,  "_cumulative_min",  "cumulative minimum"},
    {2,  "_cumulative_max",  "cumulative maximum"},
    {3,  "_min",             "minimum"},
    {11, "_cumulative_min_2", "cumulative minimum, period 2"},
    {12, "_cumulative_max_2", "cumulative maximum, period 2"},
    {13, "_min_2",           "minimum, period 2"},
    {14, "_current_2",       "running average, period 2"},
    {15, "_last_2",          "average of the last period 2"},
    {16, "_max_2",           "highest, period 2"},
    {21, "_cumulative_min_3", "cumulative minimum, period 3"},
    {22, "_cumulative_max_3", "cumulative maximum, period 3"},
    {23, "_min_3",           "minimum, period 3"},
    {24, "_current_3",       "running average, period 3"},
    {25, "_last_3",          "average of the last period 3"},
    {26, "_max_3",           "highest, period 3"},
    {27, "_current_5",       "running average, period 5"},
    {28, "_current_6",       "running average, period 6"},
};
// clang-format on

// Of the plain quantities, the last average and the highest of period 1
// too; not the running average (D = 4): Belgian meters send their current
// limits as 1-0:31.4.0, 51.4.0 and 71.4.0.
// clang-format off
const Processing plainprocessings[] = {
    {5,  "_last",            "average of the last period"},
    {6,  "_max",             "highest"},
};
// clang-format on

bool istimed(int d)
{
    // These are the highest values of periods 1, 2 and 3. The cumulative maxima (2, 12 and 22) are
    // not among them and keep the plain number format.
    return d == 6 || d == 16 || d == 26;
}

// The D values from here to maximumdemand are spelled out because they need their own treatment: a
// different unit, a tariff in E, or a key that does not come from processings.
constexpr int instantaneous = 7;
// For a power quantity this D alone selects the energy unit, kind and quantity; the other accepted
// ones give power. Plain quantities have no register, so familyquantity answers none for
// 1-0:32.8.0.
constexpr int energyregister = 8;
constexpr int currentdemand = 4;
constexpr int lastdemand = 5;
constexpr int maximumdemand = 6;

// Active and net leave the switch for the shared return at the end. With no default label, a
// compiler that warns about unhandled enumerators can point here when Measure grows.
const char *energyunit(Measure measure)
{
    switch (measure) {
    case Measure::reactive: return "kvarh";
    case Measure::apparent: return "kVAh";
    case Measure::active:
    case Measure::net: break;
    }
    return "kWh";
}

const char *powerunit(Measure measure)
{
    switch (measure) {
    case Measure::reactive: return "kvar";
    case Measure::apparent: return "kVA";
    case Measure::active:
    case Measure::net: break;
    }
    return "kW";
}

// Net energy has a quantity of its own, although it shares its unit and reading kind with active
// energy.
ObisQuantity energyof(Measure measure)
{
    switch (measure) {
    case Measure::reactive: return ObisQuantity::reactiveenergy;
    case Measure::apparent: return ObisQuantity::apparentenergy;
    case Measure::net: return ObisQuantity::netenergy;
    case Measure::active: break;
    }
    return ObisQuantity::energy;
}

// Here net falls together with active, unlike in energyof: 1-0:16.7.0 gives power, while
// 1-0:16.8.0 gives netenergy.
ObisQuantity powerof(Measure measure)
{
    switch (measure) {
    case Measure::reactive: return ObisQuantity::reactivepower;
    case Measure::apparent: return ObisQuantity::apparentpower;
    case Measure::active:
    case Measure::net: break;
    }
    return ObisQuantity::power;
}

// Decides the reading kind: net counts as active, while reactive and apparent values get the kind
// other and are told apart by their quantity and unit.
bool isactive(Measure measure)
{
    return measure == Measure::active || measure == Measure::net;
}

// The power quantity whose C, for all phases or one, is c; nullptr when none.
const PowerQuantity *powerquantity(int c)
{
    for (const PowerQuantity &quantity : powerquantities) {
        if (quantity.c == c)
            return &quantity;
        // The phased flag is part of the loop condition, so a row without phases matches its own C
        // alone. C = 41 is found as 1 + 20 * 2, but C = 25 is not taken for phase 1 of C = 5.
        for (int phase = 1; quantity.phased && phase <= phases; ++phase) {
            if (quantity.c + phasestep * phase == c)
                return &quantity;
        }
    }
    return nullptr;
}

// An exact match is enough, since L1, L2 and L3 have separate rows: 52 finds the voltage of L2
// directly.
const PlainQuantity *plainquantity(int c)
{
    for (const PlainQuantity &quantity : plainquantities) {
        if (quantity.c == c)
            return &quantity;
    }
    return nullptr;
}

// The parts a phase adds to a key and a name: "_l1", " L1"; empty for 0.
QString phasekey(int phase)
{
    return phase == 0 ? QString() : QStringLiteral("_l%1").arg(phase);
}

QString phasename(int phase)
{
    return phase == 0 ? QString() : QStringLiteral(" L%1").arg(phase);
}

// Tariff 0 is written out as "_total" for energy registers. The highest demand does not use this
// helper, because its key has no tariff part for E = 0.
QString tariffkey(int tariff)
{
    return tariff == 0 ? QStringLiteral("_total") : QStringLiteral("_t%1").arg(tariff);
}

QString tariffname(int tariff)
{
    return tariff == 0 ? QStringLiteral(", all tariffs") : QStringLiteral(", tariff %1").arg(tariff);
}

// Fills one definition from its three groups and ready-made texts. The caller must pass a C and D
// that familyquantity knows, or the quantity becomes none; c and d must also fit in a byte, which
// the largest table values, 73 and 28, do.
ObisDefinition familydefinition(int c, int d, int e, const QString &key, const QString &name, const char *unit,
                                ReadingKind kind)
{
    ObisDefinition definition;
    // Each arg call replaces the lowest marker left, and the inserted numbers contain no percent
    // sign, so chaining them keeps the order: 21, 8 and 2 give "1-0:21.8.2".
    definition.code = QStringLiteral("1-0:%1.%2.%3").arg(c).arg(d).arg(e);
    definition.key = key;
    definition.name = name;
    definition.unit = unittext(unit);
    // The format follows from D alone, so the highest current or voltage is a timed number just as
    // the highest demand is.
    definition.format = istimed(d) ? ValueFormat::timednumber : ValueFormat::number;
    definition.kind = kind;
    // B and E are left as they are, since familyquantity reads just A, C and D. A must be set to
    // 1, or the answer would be none.
    ObisId id;
    id.a = 1;
    id.c = static_cast<std::uint8_t>(c);
    id.d = static_cast<std::uint8_t>(d);
    // Looked up again from C and D instead of being passed in, so that a definition cannot
    // disagree with what familyquantity tells other callers. For C = 21 and D = 8 it finds the row
    // of C = 1 and returns energy.
    definition.quantity = familyquantity(id);
    return definition;
}

// The codes of quantity for one phase (0: all phases).
void addpowercodes(const PowerQuantity &quantity, int phase, std::vector<ObisDefinition> &definitions)
{
    // Phase 3 of C = 2 gives 62. For a quantity that is not phased, phase must be 0: powerquantity
    // would not recognise the sum, and the definitions would end up without a quantity.
    const int c = quantity.c + phasestep * phase;
    const QString phasedkey = phasekey(phase);
    const QString phasedname = phasename(phase);
    const char *energy = energyunit(quantity.measure);
    const char *power = powerunit(quantity.measure);
    const ReadingKind energykind = isactive(quantity.measure) ? ReadingKind::energy : ReadingKind::other;
    const ReadingKind powerkind = isactive(quantity.measure) ? ReadingKind::power : ReadingKind::other;
    const QString powername = QLatin1String(quantity.powername) + phasedname;
    const QString demandname = QLatin1String(quantity.demandname) + phasedname;
    const QString demandkey = QLatin1String(quantity.demandkey);

    // One call appends 31 definitions: this one, five registers, the running and last demand, five
    // highest demands and the 18 rows of processings.
    definitions.push_back(familydefinition(c, instantaneous, 0, QLatin1String(quantity.powerkey) + phasedkey,
                                           powername, power, powerkind));
    // The tariff goes before the phase in the key and after it in the name: C = 21 with E = 1
    // gives "energy_import_t1_l1" and "Energy imported L1, tariff 1".
    for (int tariff = 0; tariff <= registertariffs; ++tariff) {
        definitions.push_back(familydefinition(c, energyregister, tariff,
                                               QLatin1String(quantity.energykey) + tariffkey(tariff) + phasedkey,
                                               QLatin1String(quantity.energyname) + phasedname + tariffname(tariff),
                                               energy, energykind));
    }
    // Demand is an average power, so from here on the power unit and kind apply, not those of
    // energy.
    definitions.push_back(familydefinition(c, currentdemand, 0, demandkey + QStringLiteral("_current") + phasedkey,
                                           demandname + QStringLiteral(", running period"), power, powerkind));
    definitions.push_back(familydefinition(c, lastdemand, 0, demandkey + QStringLiteral("_last") + phasedkey,
                                           demandname + QStringLiteral(", last period"), power, powerkind));
    for (int tariff = 0; tariff <= registertariffs; ++tariff) {
        // E = 0 adds nothing here, so the key is "demand_import_max" and not
        // "demand_import_max_total"; tariff 2 on L1 gives "demand_import_max_t2_l1".
        const QString tariffpart = tariff == 0 ? QString() : QStringLiteral("_t%1").arg(tariff);
        const QString tariffnamed = tariff == 0 ? QString() : QStringLiteral(", tariff %1").arg(tariff);
        definitions.push_back(familydefinition(c, maximumdemand, tariff,
                                               demandkey + QStringLiteral("_max") + tariffpart + phasedkey,
                                               demandname + QStringLiteral(", highest") + tariffnamed, power,
                                               powerkind));
    }
    // These have no tariffs, hence the fixed E of 0. The suffix again comes before the phase: D =
    // 24 for C = 21 gives "demand_import_current_3_l1".
    for (const Processing &processing : processings)
        definitions.push_back(familydefinition(c, processing.d, 0, demandkey + QLatin1String(processing.suffix) + phasedkey,
                                               demandname + QStringLiteral(", ") + QLatin1String(processing.name), power,
                                               powerkind));
}

// The averages, minima and maxima of a plain quantity: the phase stays last
// in its key ("voltage_min_l1").
void addplainprocessings(const PlainQuantity &quantity, std::vector<ObisDefinition> &definitions)
{
    QString key = QLatin1String(quantity.key);
    QString phase;
    // The size test comes first because at() needs a valid index. "voltage_l1" matches and splits
    // into "voltage" and "_l1", while "power_factor" and "frequency" do not match and keep an
    // empty phase.
    if (key.size() > 3 && key.at(key.size() - 3) == QLatin1Char('_') && key.at(key.size() - 2) == QLatin1Char('l')) {
        phase = key.right(3);
        // The phase has to be copied out before this, as chop shortens key in place.
        key.chop(3);
    }
    // Captures by reference, which holds because add is called only before this function returns.
    // It reads key and phase after the split above.
    const auto add = [&](const Processing &processing) {
        definitions.push_back(familydefinition(quantity.c, processing.d, 0, key + QLatin1String(processing.suffix) + phase,
                                               QLatin1String(quantity.name) + QStringLiteral(", ")
                                                   + QLatin1String(processing.name),
                                               quantity.unit, quantity.kind));
    };
    // The two tables share no D, so running both gives 20 different codes for a quantity. The
    // instantaneous value is not among them; familydefinitions adds it.
    for (const Processing &processing : plainprocessings)
        add(processing);
    for (const Processing &processing : processings)
        add(processing);
}

// Knows the rows of processings but not D = 5 and 6 from plainprocessings, so familyquantity has
// to test those two itself.
bool isprocessing(int d)
{
    for (const Processing &processing : processings)
        if (processing.d == d)
            return true;
    return false;
}

}  // namespace

// B and E play no part, so an answer does not mean that a definition exists: 1-0:1.8.9 gives
// energy, though the list stops at tariff 4.
ObisQuantity familyquantity(ObisId id)
{
    if (id.a != 1)
        return ObisQuantity::none;
    // Once a power quantity is found, each branch of the switch returns, so the plain table is
    // searched only for a C that is not a power quantity.
    if (const PowerQuantity *quantity = powerquantity(id.c)) {
        switch (id.d) {
        case energyregister: return energyof(quantity->measure);
        case instantaneous:
        case currentdemand:
        case lastdemand:
        case maximumdemand: return powerof(quantity->measure);
        // A D outside the tables, such as 9, ends here as none even though C is known.
        default: return isprocessing(id.d) ? powerof(quantity->measure) : ObisQuantity::none;
        }
    }
    const PlainQuantity *quantity = plainquantity(id.c);
    // The running demand, D = 4, is left out on purpose of this test, so 1-0:31.4.0 gives none and
    // a current limit is not reported as a measured current.
    const bool plainprocessing = id.d == lastdemand || id.d == maximumdemand || isprocessing(id.d);
    if (quantity && (id.d == instantaneous || plainprocessing))
        return quantity->quantity;
    return ObisQuantity::none;
}

// Yields 975 definitions: 24 calls of addpowercodes with 31 each, then 11 plain quantities with 21
// each. The order follows the tables, so moving a row moves its definitions in the result.
std::vector<ObisDefinition> familydefinitions()
{
    std::vector<ObisDefinition> definitions;
    for (const PowerQuantity &quantity : powerquantities) {
        // The bound is inclusive and phase 0 stands for all phases: a phased quantity takes four
        // rounds, any other just one.
        for (int phase = 0; phase <= (quantity.phased ? phases : 0); ++phase)
            addpowercodes(quantity, phase, definitions);
    }
    for (const PlainQuantity &quantity : plainquantities) {
        definitions.push_back(familydefinition(quantity.c, instantaneous, 0, QLatin1String(quantity.key),
                                               QLatin1String(quantity.name), quantity.unit, quantity.kind));
        addplainprocessings(quantity, definitions);
    }
    return definitions;
}
