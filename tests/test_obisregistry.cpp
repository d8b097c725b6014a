/*
 * Checks how OBIS codes are read from text and what the registry says about them. readobisid()
 * takes a whole code and readobisprefix() one at the start of a line; the resulting id goes to
 * findobisdefinition(), whose entry gives key, unit, kind, quantity and channel. Tables of codes
 * pin those entries one by one, a further table holds codes that must stay unknown, and a last
 * pass over the registry checks rules that no single row can show. Keys and units are compared
 * exactly, so a change to one in the registry fails here.
 */
#include "telegram/obisregistry.h"
#include "testsupport.h"

#include <QSet>
#include <QtTest>

// Lets QtTest carry the enum in a column of its own, as families_data() does. It has to stand at
// global scope, before the first use. The tables pass ReadingKind as an int instead.
Q_DECLARE_METATYPE(ObisQuantity)

namespace {

// Reads the code and looks it up. A null result can mean an unreadable code or one that is not in
// the registry, which is why unknowncodes() does the two steps itself.
const ObisDefinition *definitionof(const QByteArray &code)
{
    ObisId id;
    return readobisid(view(code), id) ? findobisdefinition(id) : nullptr;
}

}  // namespace

class TestObisRegistry : public QObject {
    Q_OBJECT

private slots:
    void readcode_data();
    void readcode();
    void prefix_data();
    void prefix();
    void knowsthestandardscodes_data();
    void knowsthestandardscodes();
    void families_data();
    void families();
    void unknowncodes_data();
    void unknowncodes();
    void tableisconsistent();
    void kindnames();
};

// Pairs a text with the normal form of the code read from it. A null QString, not an empty one,
// marks texts that must be refused.
void TestObisRegistry::readcode_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("read");  // obistext of the id, null when not a code

    QTest::newRow("plain") << QByteArray("1-0:1.8.1") << "1-0:1.8.1";
    // Each group is one byte, so 255 is the largest value; 256 is refused below and does not wrap
    // to 0.
    QTest::newRow("largest groups") << QByteArray("255-255:255.255.255") << "255-255:255.255.255";
    // A group may have up to three digits, and leading zeros vanish in the normal form: 001
    // becomes 1 and 01 becomes 1.
    QTest::newRow("leading zeros") << QByteArray("001-0:01.8.001") << "1-0:1.8.1";
    // A sixth group is accepted behind a point or a star, but the id has five groups, so it is
    // gone from the normal form.
    QTest::newRow("F group after a point") << QByteArray("1-0:31.7.0.255") << "1-0:31.7.0";
    QTest::newRow("F group after a star") << QByteArray("1-0:31.7.0*255") << "1-0:31.7.0";
    // The separator between the third and fourth group may be a colon as well as a point; the
    // normal form has a point.
    QTest::newRow("colon between C and D") << QByteArray("1-0:72:32.0") << "1-0:72.32.0";
    QTest::newRow("group of 256") << QByteArray("1-0:256.8.1") << QString();
    QTest::newRow("group of four digits") << QByteArray("1-0:1.8.1000") << QString();
    QTest::newRow("four groups") << QByteArray("1-0:1.8") << QString();
    QTest::newRow("seven groups") << QByteArray("1-0:1.8.1.255.1") << QString();
    QTest::newRow("empty group") << QByteArray("1-0:.8.1") << QString();
    QTest::newRow("wrong separator") << QByteArray("1.0:1.8.1") << QString();
    QTest::newRow("blank") << QByteArray("1-0:1.8.1 ") << QString();
    QTest::newRow("leading blank") << QByteArray(" 1-0:1.8.1") << QString();
    QTest::newRow("trailing point") << QByteArray("1-0:1.8.1.") << QString();
    QTest::newRow("sign") << QByteArray("1-0:1.8.+1") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // The explicit length keeps the zero byte in the array. Without it the code would be plain
    // 1-0:1.8.1, which is valid.
    QTest::newRow("zero byte") << QByteArray("1-0:1.8.1\0", 10) << QString();
}

void TestObisRegistry::readcode()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, read);
    // The id starts with a value that no row reads, so the second comparison can tell whether a
    // refused text left it untouched: it must still print as 9-9:9.9.9.
    ObisId id{9, 9, 9, 9, 9};
    QCOMPARE(readobisid(view(code), id), !read.isNull());
    QCOMPARE(obistext(id), read.isNull() ? QStringLiteral("9-9:9.9.9") : read);
}

// The expected length is the number of bytes that the code takes at the start of the text, with 0
// for no code. What follows the code does not matter as long as the code itself ends properly.
void TestObisRegistry::prefix_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::newRow("code and group") << QByteArray("1-0:1.8.1(000123.456*kWh)") << 9;
    // The sixth group belongs to the length although the id does not keep it: ten bytes for
    // 1-0:31.7.0 and four for .255 make 14.
    QTest::newRow("code with F group and group") << QByteArray("1-0:31.7.0.255(001*A)") << 14;
    QTest::newRow("code alone") << QByteArray("0-0:96.14.0") << 11;
    // A point without digits behind it starts no sixth group and is not counted, so the length
    // stays 9. readobisid() refuses the same code with its trailing point, as it must use up the
    // whole text.
    QTest::newRow("point and no F group") << QByteArray("1-0:1.8.1.(1)") << 9;
    QTest::newRow("blank after the code") << QByteArray("1-0:1.8.1 (1)") << 9;
    QTest::newRow("no code") << QByteArray("(00001.001)") << 0;
    // The code is not cut after three digits: 1000 is no valid last group, so there is no code at
    // all.
    QTest::newRow("four digits") << QByteArray("1-0:1.8.1000(1)") << 0;
    QTest::newRow("identification") << QByteArray("/ISK5") << 0;
}

void TestObisRegistry::prefix()
{
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    ObisId id;
    QCOMPARE(int(readobisprefix(view(text), id)), length);
}

// Codes with the key, unit, kind and channel that each must have. Several codes may share one key
// when they mean the same thing, as the two for equipment_id do.
void TestObisRegistry::knowsthestandardscodes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("channel");

    const int energy = int(ReadingKind::energy), power = int(ReadingKind::power), voltage = int(ReadingKind::voltage),
              current = int(ReadingKind::current), gas = int(ReadingKind::gas), other = int(ReadingKind::other);
    // The code doubles as the name of the row, so a failure names it. Channel is 0 unless given,
    // and only the M-Bus rows give one.
    auto row = [](const char *code, const char *key, const char *unit, int kind, int channel = 0) {
        QTest::newRow(code) << QByteArray(code) << QString::fromLatin1(key) << QString::fromLatin1(unit) << kind << channel;
    };
    // Header and identification.
    row("1-3:0.2.8", "p1_version", "", other);
    row("0-0:1.0.0", "timestamp", "", other);
    row("0-0:96.1.1", "equipment_id", "", other);
    row("0-0:96.1.0", "equipment_id", "", other);
    row("0-0:42.0.0", "logical_device_name", "", other);
    row("0-0:96.1.4", "be_version_info", "", other);
    // Energy and tariff: tariffs 1 to 16.
    row("1-0:1.8.1", "energy_import_t1", "kWh", energy);
    row("1-0:1.8.2", "energy_import_t2", "kWh", energy);
    row("1-0:2.8.1", "energy_export_t1", "kWh", energy);
    row("1-0:2.8.2", "energy_export_t2", "kWh", energy);
    row("1-0:1.8.3", "energy_import_t3", "kWh", energy);
    // Tariff 16 is the last one; unknowncodes_data() has tariff 17 on the other side of the limit.
    row("1-0:2.8.16", "energy_export_t16", "kWh", energy);
    row("1-0:1.8.0", "energy_import_total", "kWh", energy);
    row("1-0:2.8.0", "energy_export_total", "kWh", energy);
    // Reactive energy has the kind other, not energy. So do reactive and apparent power below: the
    // kind alone does not tell them apart, the quantity checked in families() does.
    row("1-0:3.8.0", "reactive_energy_import_total", "kvarh", other);
    row("1-0:4.8.0", "reactive_energy_export_total", "kvarh", other);
    row("0-0:96.14.0", "tariff_indicator", "", other);
    // Power.
    row("1-0:1.7.0", "power_import", "kW", power);
    row("1-0:2.7.0", "power_export", "kW", power);
    row("1-0:3.7.0", "reactive_power_import", "kvar", other);
    row("1-0:4.7.0", "reactive_power_export", "kvar", other);
    row("1-0:9.7.0", "apparent_power_import", "kVA", other);
    row("1-0:10.7.0", "apparent_power_export", "kVA", other);
    // Limiter, breaker, relays.
    row("0-0:17.0.0", "limiter_threshold", "", other);
    row("0-0:96.3.10", "breaker_state", "", other);
    row("0-0:24.4.0", "breaker_state", "", other);
    // The second group selects the relay and goes into the key, but the channel stays 0: a relay
    // is not an M-Bus channel, although its code also starts with 0-1.
    row("0-1:96.3.10", "relay1_state", "", other);
    row("0-2:96.3.10", "relay2_state", "", other);
    row("1-0:31.4.0", "fuse_threshold_l1", "A", other);
    // The second group matters: 1-1:31.4.0 is current_limits, while 1-0:31.4.0 in the row above is
    // the fuse threshold of one phase.
    row("1-1:31.4.0", "current_limits", "A", other);
    row("1-1:34.4.0", "current_limits", "A", other);
    // Power quality.
    row("0-0:96.7.21", "power_failures", "", other);
    row("0-0:96.7.9", "long_power_failures", "", other);
    row("1-0:99.97.0", "power_failure_log", "s", other);
    row("1-0:32.32.0", "voltage_sags_l1", "", other);
    row("1-0:52.32.0", "voltage_sags_l2", "", other);
    row("1-0:72.32.0", "voltage_sags_l3", "", other);
    // The same counter under medium 0 instead of 1 has the same key, so both spellings arrive as
    // one reading.
    row("0-0:32.32.0", "voltage_sags_l1", "", other);
    row("1-0:32.36.0", "voltage_swells_l1", "", other);
    row("1-0:52.36.0", "voltage_swells_l2", "", other);
    row("1-0:72.36.0", "voltage_swells_l3", "", other);
    row("0-0:72.36.0", "voltage_swells_l3", "", other);
    row("1-0:32.7.0", "voltage_l1", "V", voltage);
    row("1-0:52.7.0", "voltage_l2", "V", voltage);
    row("1-0:72.7.0", "voltage_l3", "V", voltage);
    row("1-0:31.7.0", "current_l1", "A", current);
    row("1-0:51.7.0", "current_l2", "A", current);
    row("1-0:71.7.0", "current_l3", "A", current);
    row("1-0:21.7.0", "power_import_l1", "kW", power);
    row("1-0:41.7.0", "power_import_l2", "kW", power);
    row("1-0:61.7.0", "power_import_l3", "kW", power);
    row("1-0:22.7.0", "power_export_l1", "kW", power);
    row("1-0:42.7.0", "power_export_l2", "kW", power);
    row("1-0:62.7.0", "power_export_l3", "kW", power);
    row("1-0:23.7.0", "reactive_power_import_l1", "kvar", other);
    row("1-0:43.7.0", "reactive_power_import_l2", "kvar", other);
    row("1-0:63.7.0", "reactive_power_import_l3", "kvar", other);
    row("1-0:24.7.0", "reactive_power_export_l1", "kvar", other);
    row("1-0:44.7.0", "reactive_power_export_l2", "kvar", other);
    row("1-0:64.7.0", "reactive_power_export_l3", "kvar", other);
    // Messages.
    row("0-0:96.13.1", "message_code", "", other);
    row("0-0:96.13.0", "message_text", "", other);
    row("0-0:96.13.2", "message_text_2", "", other);
    row("0-0:96.13.5", "message_text_5", "", other);
    // M-Bus, channels 1 to 4.
    row("0-1:24.1.0", "mbus1_device_type", "", other, 1);
    row("0-1:96.1.0", "mbus1_equipment_id", "", other, 1);
    row("0-1:96.1.1", "mbus1_equipment_id", "", other, 1);
    // The value of a channel comes under 24.2.1 or 24.3.0 with one key, but the unconverted value
    // under 24.2.3 keeps a key of its own. The unit is empty here: the registry gives none for
    // these.
    row("0-1:24.2.1", "mbus1_value", "", gas, 1);
    row("0-1:24.2.3", "mbus1_value_unconverted", "", gas, 1);
    row("0-1:24.3.0", "mbus1_value", "", gas, 1);
    row("0-1:24.3.1", "mbus1_cold_value", "GJ", other, 1);
    row("0-1:24.4.0", "mbus1_valve_state", "", other, 1);
    row("0-2:24.2.1", "mbus2_value", "", gas, 2);
    row("0-3:96.1.0", "mbus3_equipment_id", "", other, 3);
    row("0-4:24.1.0", "mbus4_device_type", "", other, 4);
    row("0-4:24.2.3", "mbus4_value_unconverted", "", gas, 4);
    row("0-4:24.3.0", "mbus4_value", "", gas, 4);
    // Belgian peak demand.
    row("1-0:1.4.0", "demand_import_current", "kW", power);
    row("1-0:1.6.0", "demand_import_month_max", "kW", power);
    // The history has the unit kW but the kind other, unlike the two single demand values above
    // it.
    row("0-0:98.1.0", "demand_import_history", "kW", other);
}

// Looks up each code and compares the fields of its definition. The name is only required to be
// there, so its wording can change without a change here.
void TestObisRegistry::knowsthestandardscodes()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, key);
    QFETCH(QString, unit);
    QFETCH(int, kind);
    QFETCH(int, channel);
    const ObisDefinition *definition = definitionof(code);
    QVERIFY(definition);
    QCOMPARE(definition->code, QString::fromLatin1(code));
    QCOMPARE(definition->key, key);
    QCOMPARE(definition->unit, unit);
    QCOMPARE(int(definition->kind), kind);
    QCOMPARE(definition->channel, channel);
    QVERIFY(!definition->name.isEmpty());
}

// Adds the quantity, which is finer than the kind, and covers codes whose key follows from the
// value groups as well as listed ones that keep a key of their own.
void TestObisRegistry::families_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<ObisQuantity>("quantity");
    QTest::addColumn<int>("kind");

    const int energy = int(ReadingKind::energy), power = int(ReadingKind::power), voltage = int(ReadingKind::voltage),
              other = int(ReadingKind::other);
    auto row = [](const char *code, const char *key, const char *unit, ObisQuantity quantity, int kind) {
        QTest::newRow(code) << QByteArray(code) << QString::fromLatin1(key) << QString::fromLatin1(unit)
                            << quantity << kind;
    };
    // Listed codes keep their keys and get the quantity of their family.
    row("1-0:1.8.1", "energy_import_t1", "kWh", ObisQuantity::energy, energy);
    row("1-0:1.8.12", "energy_import_t12", "kWh", ObisQuantity::energy, energy);
    row("1-0:3.8.0", "reactive_energy_import_total", "kvarh", ObisQuantity::reactiveenergy, other);
    row("1-0:3.7.0", "reactive_power_import", "kvar", ObisQuantity::reactivepower, other);
    row("1-0:9.7.0", "apparent_power_import", "kVA", ObisQuantity::apparentpower, other);
    row("1-0:14.7.0", "frequency", "Hz", ObisQuantity::frequency, other);
    row("1-0:13.7.0", "power_factor", "", ObisQuantity::powerfactor, other);
    row("1-0:72.7.0", "voltage_l3", "V", ObisQuantity::voltage, voltage);
    // This code keeps its own key, demand_import_month_max. With tariff 2, as 1-0:1.6.2 below, the
    // key is built by the pattern and reads demand_import_max_t2.
    row("1-0:1.6.0", "demand_import_month_max", "kW", ObisQuantity::power, power);
    row("1-0:31.4.0", "fuse_threshold_l1", "A", ObisQuantity::none, other);
    row("1-0:32.32.0", "voltage_sags_l1", "", ObisQuantity::none, other);
    // Generated from the value groups.
    row("1-0:2.8.4", "energy_export_t4", "kWh", ObisQuantity::energy, energy);
    row("1-0:4.8.3", "reactive_energy_export_t3", "kvarh", ObisQuantity::reactiveenergy, other);
    row("1-0:5.8.0", "reactive_energy_q1_total", "kvarh", ObisQuantity::reactiveenergy, other);
    row("1-0:8.7.0", "reactive_power_q4", "kvar", ObisQuantity::reactivepower, other);
    row("1-0:10.8.0", "apparent_energy_export_total", "kVAh", ObisQuantity::apparentenergy, other);
    row("1-0:15.8.0", "energy_absolute_total", "kWh", ObisQuantity::energy, energy);
    // Net energy has a quantity of its own, while net power in the next row shares the quantity
    // power; both keep the ordinary kind.
    row("1-0:16.8.0", "energy_net_total", "kWh", ObisQuantity::netenergy, energy);
    row("1-0:16.7.0", "power_net", "kW", ObisQuantity::power, power);
    row("1-0:21.8.0", "energy_import_total_l1", "kWh", ObisQuantity::energy, energy);
    // The third group is the base value plus 20 for each phase: 62 is 2, export, plus 60 for L3.
    // With 8 for energy and 2 for the tariff this gives energy_export_t2_l3.
    row("1-0:62.8.2", "energy_export_t2_l3", "kWh", ObisQuantity::energy, energy);
    row("1-0:43.8.0", "reactive_energy_import_total_l2", "kvarh", ObisQuantity::reactiveenergy, other);
    row("1-0:64.7.0", "reactive_power_export_l3", "kvar", ObisQuantity::reactivepower, other);
    row("1-0:2.4.0", "demand_export_current", "kW", ObisQuantity::power, power);
    row("1-0:9.5.0", "demand_apparent_import_last", "kVA", ObisQuantity::apparentpower, other);
    row("1-0:1.6.2", "demand_import_max_t2", "kW", ObisQuantity::power, power);
    row("1-0:41.6.0", "demand_import_max_l2", "kW", ObisQuantity::power, power);
    row("1-0:33.7.0", "power_factor_l1", "", ObisQuantity::powerfactor, other);
    row("1-0:73.7.0", "power_factor_l3", "", ObisQuantity::powerfactor, other);
    // The last processings: averages, minima and maxima of every period.
    row("1-0:16.24.0", "demand_net_current_3", "kW", ObisQuantity::power, power);
    row("1-0:13.3.0", "power_factor_min", "", ObisQuantity::powerfactor, other);
    row("1-0:1.0.0", "demand_import_billing_average", "kW", ObisQuantity::power, power);
    row("1-0:2.2.0", "demand_export_cumulative_max", "kW", ObisQuantity::power, power);
    row("1-0:1.15.0", "demand_import_last_2", "kW", ObisQuantity::power, power);
    row("1-0:3.16.0", "demand_reactive_import_max_2", "kvar", ObisQuantity::reactivepower, other);
    row("1-0:21.26.0", "demand_import_max_3_l1", "kW", ObisQuantity::power, power);
    row("1-0:9.28.0", "demand_apparent_import_current_6", "kVA", ObisQuantity::apparentpower, other);
    row("1-0:32.6.0", "voltage_max_l1", "V", ObisQuantity::voltage, voltage);
    row("1-0:72.23.0", "voltage_min_3_l3", "V", ObisQuantity::voltage, voltage);
    row("1-0:51.5.0", "current_last_l2", "A", ObisQuantity::current, int(ReadingKind::current));
    row("1-0:14.5.0", "frequency_last", "Hz", ObisQuantity::frequency, other);
    // The last group counts from 0 and the key from 1, so 2 gives measuring_period_3, and 1 in the
    // next row gives tariff_indicator_2.
    row("1-0:0.8.2", "measuring_period_3", "s", ObisQuantity::none, other);
    row("0-0:96.14.1", "tariff_indicator_2", "", ObisQuantity::none, other);
    // Not electricity, nor of the families: no quantity.
    row("0-0:96.7.21", "power_failures", "", ObisQuantity::none, other);
    row("0-1:24.2.1", "mbus1_value", "", ObisQuantity::none, int(ReadingKind::gas));
    row("0-0:0.0.0", "equipment_id", "", ObisQuantity::none, other);
}

void TestObisRegistry::families()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, key);
    QFETCH(QString, unit);
    QFETCH(ObisQuantity, quantity);
    QFETCH(int, kind);
    const ObisDefinition *definition = definitionof(code);
    QVERIFY(definition);
    QCOMPARE(definition->code, QString::fromLatin1(code));
    QCOMPARE(definition->key, key);
    QCOMPARE(definition->unit, unit);
    QCOMPARE(definition->quantity, quantity);
    QCOMPARE(int(definition->kind), kind);
    // For these codes a fourth group of 6, 16 or 26, a maximum, must have the format timednumber,
    // and the others number. The points on both sides matter: the 16 in 1-0:16.8.0 is the third
    // group, follows a colon and does not match.
    if (code.startsWith("1-0:"))
        QCOMPARE(definition->format, code.contains(".6.") || code.contains(".16.") || code.contains(".26.")
                                         ? ValueFormat::timednumber
                                         : ValueFormat::number);
    QVERIFY(!definition->name.isEmpty());
}

// Well-formed codes just outside what the registry holds. They guard the generated families
// against growing too far.
void TestObisRegistry::unknowncodes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("tariff 17") << QByteArray("1-0:1.8.17");
    QTest::newRow("channel 5") << QByteArray("0-5:24.2.1");
    QTest::newRow("channel 0 reading") << QByteArray("0-0:24.2.1");
    QTest::newRow("relay 3") << QByteArray("0-3:96.3.10");
    QTest::newRow("other medium") << QByteArray("2-0:1.8.1");
    QTest::newRow("message 6") << QByteArray("0-0:96.13.6");
    QTest::newRow("logged duration itself") << QByteArray("0-0:96.7.19");
    // The quadrant register 1-0:5.8.0 is known, but adding 20 for the first phase, as other
    // families do, must not lead to an entry.
    QTest::newRow("register of a quadrant per phase") << QByteArray("1-0:25.8.0");
    QTest::newRow("tariff 5 of reactive energy") << QByteArray("1-0:3.8.5");
    QTest::newRow("frequency as a register") << QByteArray("1-0:14.8.0");
    QTest::newRow("processing 9") << QByteArray("1-0:13.9.0");
}

void TestObisRegistry::unknowncodes()
{
    QFETCH(QByteArray, code);
    ObisId id;
    // The code has to be readable first; otherwise a refusal by the reader would pass for an
    // unknown code.
    QVERIFY(readobisid(view(code), id));
    QVERIFY(!findobisdefinition(id));
}

// Goes over the whole registry, so entries that no table above names are checked as well.
void TestObisRegistry::tableisconsistent()
{
    // Each code once, written as obistext writes it, found at itself; a key
    // shared by several codes means the same thing for each.
    QSet<QString> codes;
    // Holds the first definition met for each key; later ones with that key are compared with it.
    // The pointers refer to the registry's own entries.
    QHash<QString, const ObisDefinition *> bykey;
    for (const ObisDefinition &definition : obisdefinitions()) {
        QVERIFY2(!codes.contains(definition.code), qPrintable(definition.code));
        codes.insert(definition.code);
        QCOMPARE(obistext(definition.id), definition.code);
        // The address must match, not just the content, so two entries with one id cannot both
        // pass.
        QCOMPARE(findobisdefinition(definition.id), &definition);
        QVERIFY(!definition.key.isEmpty() && !definition.name.isEmpty());
        QVERIFY2(!definition.key.contains(QLatin1Char(' ')), qPrintable(definition.key));
        QCOMPARE(definition.key, definition.key.toLower());
        // value() gives a null pointer for a key not met yet, which sends the first holder of a
        // key to the insertion below.
        const ObisDefinition *first = bykey.value(definition.key);
        if (first) {
            // Sharing a key requires the same name, unit and channel, for instance for 0-0:96.1.1
            // and 0-0:96.1.0. Kind, quantity and format are not compared.
            QCOMPARE(definition.name, first->name);
            QCOMPARE(definition.unit, first->unit);
            QCOMPARE(definition.channel, first->channel);
        } else {
            bykey.insert(definition.key, &definition);
        }
    }
    // A lower bound, not an exact count: new codes pass, but a registry that lost many of its
    // entries fails.
    QVERIFY(codes.size() >= 130);
}

// Pins the text of each kind, so renaming one has to be done here as well.
void TestObisRegistry::kindnames()
{
    QCOMPARE(kindname(ReadingKind::energy), QStringLiteral("energy"));
    QCOMPARE(kindname(ReadingKind::power), QStringLiteral("power"));
    QCOMPARE(kindname(ReadingKind::voltage), QStringLiteral("voltage"));
    QCOMPARE(kindname(ReadingKind::current), QStringLiteral("current"));
    QCOMPARE(kindname(ReadingKind::gas), QStringLiteral("gas"));
    QCOMPARE(kindname(ReadingKind::other), QStringLiteral("other"));
}

QTEST_GUILESS_MAIN(TestObisRegistry)
#include "test_obisregistry.moc"
