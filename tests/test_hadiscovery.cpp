/*
 * Runs the publishing functions in memory: sample telegrams are read and decoded, handed to
 * discoverymessages or StateWriter, and the JSON that comes back is parsed again and compared key
 * by key. Smaller checks cover the pieces those messages are built from, such as the meter id,
 * names fit for a topic, and device and state classes. Most checks are tables: Qt Test calls the
 * slot ending in _data first, then the slot of the same name once for each row. The tests share no
 * state, so they can run in any order or singly.
 */
#include "testsupport.h"

#include "publish/hadiscovery.h"
#include "publish/statewriter.h"
#include "publish/topics.h"
#include "telegram/fulltelegram.h"
#include "telegram/obisregistry.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

// The meter id, the topics and the Home Assistant discovery messages that
// p1read --mqtt publishes, from telegrams of our own.

namespace {

// The view handed to decodetelegram points into text, which is gone once this returns. The
// FullTelegram must therefore hold its own copies of whatever it keeps.
FullTelegram sample(const QString &name)
{
    const QByteArray text = readfile(samplepath(name));
    return decodetelegram(std::string_view(text.constData(), size_t(text.size())));
}

} // namespace

// QFETCH finds a column by its name and type, so a column renamed or retyped in a _data slot has
// to change in the matching test as well.
class TestHaDiscovery : public QObject {
    Q_OBJECT

private slots:
    void meterids_data();
    void meterids();
    void topicnames_data();
    void topicnames();
    void familyclasses_data();
    void familyclasses();
    void sensors_data();
    void sensors();
    void onesensorpercode();
    void manufacturers_data();
    void manufacturers();
    void state();
    void tarifftotals_data();
    void tarifftotals();
};

void TestHaDiscovery::meterids_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("id");

    // The rows show which of several sources names the meter: an equipment identifier, a logical
    // device name or a meter number, whichever the country's telegram carries.
    QTest::newRow("equipment identifier") << "sample_gaschannel2.txt" << "KST5000000000511";
    QTest::newRow("DSMR 2.2 equipment identifier") << "sample_dsmr22_gasnextline.txt" << "KST220000011";
    QTest::newRow("Smarty logical device name") << "sample_smarty.txt" << "KSTLU000000000000000000000000001";
    QTest::newRow("Swiss meter number") << "sample_switzerland.txt" << "41234567";
    // An identifier made up of zeros tells no meter from another, so the identification stands in
    // for it.
    QTest::newRow("all-zero identifier: the identification") << "sample_zerotimes.txt" << "XMX5LGBBLB2410065887";
}

void TestHaDiscovery::meterids()
{
    QFETCH(QString, sample);
    QFETCH(QString, id);
    // QFETCH has declared a local string called sample, which hides the function; the leading ::
    // reaches the function.
    QCOMPARE(meterid(::sample(sample)), id);
}

void TestHaDiscovery::topicnames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("kept") << "E0051002347821904_a-Z" << "E0051002347821904_a-Z";
    // The doubled backslash is one character in the string, so it becomes one underscore.
    QTest::newRow("identification") << "ISK5\\2M550T-1012" << "ISK5_2M550T-1012";
    // Slash, plus and hash have a meaning of their own in MQTT topics. Each unfit character gets
    // its own underscore and runs are not merged: three in a row give three, the blank gives one.
    QTest::newRow("wildcards, levels, blanks") << "a/+#b c" << "a___b_c";
    // Replacement goes by character, not by UTF-8 byte: the superscript three takes two bytes but
    // gives one underscore, and with the tab and the control character that makes three.
    QTest::newRow("not ASCII, control") << QString::fromUtf8("m³\t\x01") << "m___";
    QTest::newRow("cut at 64") << QString(70, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
}

void TestHaDiscovery::topicnames()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(topicname(text), name);
}

void TestHaDiscovery::familyclasses_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("deviceclass");  // empty: none
    QTest::addColumn<QString>("stateclass");
    // The code doubles as the row's name, so a failure names the code it concerns.
    auto row = [](const char *code, const char *deviceclass, const char *stateclass) {
        QTest::newRow(code) << QByteArray(code) << QString::fromLatin1(deviceclass) << QString::fromLatin1(stateclass);
    };
    // Listed codes and those made from the value groups alike get the
    // classes of what they measure; codes outside the families none.
    row("1-0:1.8.1", "energy", "total_increasing");
    row("1-0:1.8.12", "energy", "total_increasing");
    row("1-0:3.8.0", "reactive_energy", "total_increasing");
    row("1-0:3.7.0", "reactive_power", "measurement");
    row("1-0:9.7.0", "apparent_power", "measurement");
    row("1-0:14.7.0", "frequency", "measurement");
    row("1-0:13.7.0", "power_factor", "measurement");
    row("1-0:72.7.0", "voltage", "measurement");
    row("1-0:1.6.0", "power", "measurement");
    // The third value group does not decide alone: 1-0:31.7.0 is a current in sensors_data, while
    // the same group with 4 in fourth place has no classes. For 1-0:2.4.0 further down, that 4
    // still gives power.
    row("1-0:31.4.0", "", "");
    row("1-0:32.32.0", "", "");
    row("1-0:2.8.4", "energy", "total_increasing");
    row("1-0:4.8.3", "reactive_energy", "total_increasing");
    row("1-0:5.8.0", "reactive_energy", "total_increasing");
    row("1-0:8.7.0", "reactive_power", "measurement");
    // The two classes are decided apart: this register counts upwards and says so, though it has
    // no device class.
    row("1-0:10.8.0", "", "total_increasing");
    row("1-0:15.8.0", "energy", "total_increasing");
    // This register is import less export, so it can fall. Under total_increasing Home Assistant
    // would take a fall for a meter that started again from zero; total allows it. The sum of both
    // directions in 1-0:15.8.0 just above cannot fall and keeps total_increasing.
    row("1-0:16.8.0", "energy", "total");
    row("1-0:16.7.0", "power", "measurement");
    row("1-0:21.8.0", "energy", "total_increasing");
    row("1-0:62.8.2", "energy", "total_increasing");
    row("1-0:43.8.0", "reactive_energy", "total_increasing");
    row("1-0:64.7.0", "reactive_power", "measurement");
    row("1-0:2.4.0", "power", "measurement");
    row("1-0:9.5.0", "apparent_power", "measurement");
    row("1-0:1.6.2", "power", "measurement");
    row("1-0:41.6.0", "power", "measurement");
    row("1-0:33.7.0", "power_factor", "measurement");
    row("1-0:73.7.0", "power_factor", "measurement");
    row("0-0:96.7.21", "", "");
    // The code of a channel does not say what is measured there, so it has no classes by itself.
    // In sensors_data the same kind of code turns out as gas or water, depending on the telegram.
    row("0-1:24.2.1", "", "");
    row("0-0:0.0.0", "", "");
}

void TestHaDiscovery::familyclasses()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, deviceclass);
    QFETCH(QString, stateclass);
    const ObisDefinition *definition = findobisdefinition(std::string_view(code.constData(), size_t(code.size())));
    // A null result ends the row here, before the pointer is followed below.
    QVERIFY(definition);
    const HomeAssistantClasses classes = quantityclasses(definition->quantity);
    QCOMPARE(classes.deviceclass, deviceclass);
    QCOMPARE(classes.stateclass, stateclass);
}

void TestHaDiscovery::sensors_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("code");          // made fit, as in the unique id
    QTest::addColumn<QString>("deviceclass");   // empty: none
    QTest::addColumn<QString>("stateclass");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("category");

    const QString dsmr50 = QStringLiteral("sample_gaschannel2.txt");
    QTest::newRow("energy register") << dsmr50 << "1-0_2_8_2" << "energy" << "total_increasing" << "kWh" << "";
    QTest::newRow("power") << dsmr50 << "1-0_2_7_0" << "power" << "measurement" << "kW" << "";
    QTest::newRow("voltage") << dsmr50 << "1-0_32_7_0" << "voltage" << "measurement" << "V" << "";
    QTest::newRow("current") << dsmr50 << "1-0_31_7_0" << "current" << "measurement" << "A" << "";
    // The second number of the code is the channel. The Smarty row further down has the same code
    // 0-2_24_2_1 as water, so the device class must come from the telegram and cannot be tied to
    // the code.
    QTest::newRow("gas on channel 2") << dsmr50 << "0-2_24_2_1" << "gas" << "total_increasing" << "m³" << "";
    // A point in time is no quantity, so it has neither a state class nor a unit.
    QTest::newRow("telegram time") << dsmr50 << "0-0_1_0_0" << "timestamp" << "" << "" << "";
    QTest::newRow("counter") << dsmr50 << "0-0_96_7_21" << "" << "" << "" << "";
    QTest::newRow("equipment identifier") << dsmr50 << "0-0_96_1_1" << "" << "" << "" << "diagnostic";
    QTest::newRow("message") << dsmr50 << "0-0_96_13_0" << "" << "" << "" << "";
    QTest::newRow("DSMR 2.2 gas, value on the next line")
        << "sample_dsmr22_gasnextline.txt" << "0-1_24_3_0" << "gas" << "total_increasing" << "m³" << "";
    QTest::newRow("water") << "sample_smarty.txt" << "0-2_24_2_1" << "water" << "total_increasing" << "m³" << "";
    // Rows named "sent in" have a telegram unit that differs from the published one. They check
    // the unit announced to Home Assistant; the converted value is in the state, not in this
    // message.
    QTest::newRow("power sent in W") << "sample_smarty.txt" << "1-0_15_7_0" << "power" << "measurement" << "kW" << "";
    // The families of electricity codes.
    const QString austria = QStringLiteral("sample_austria.txt");
    const QString sweden = QStringLiteral("sample_sweden.txt");
    const QString hungary = QStringLiteral("sample_hungary.txt");
    QTest::newRow("reactive energy sent in varh")
        << austria << "1-0_3_8_0" << "reactive_energy" << "total_increasing" << "kvarh" << "";
    QTest::newRow("reactive power sent in var")
        << austria << "1-0_3_7_0" << "reactive_power" << "measurement" << "kvar" << "";
    QTest::newRow("apparent power sent in VA")
        << austria << "1-0_9_7_0" << "apparent_power" << "measurement" << "kVA" << "";
    // A power factor is a bare ratio, so it has a device class and no unit.
    QTest::newRow("power factor") << austria << "1-0_13_7_0" << "power_factor" << "measurement" << "" << "";
    QTest::newRow("power factor L1") << hungary << "1-0_33_7_0" << "power_factor" << "measurement" << "" << "";
    QTest::newRow("reactive energy, quadrant") << hungary << "1-0_7_8_0" << "reactive_energy" << "total_increasing"
                                               << "kvarh" << "";
    QTest::newRow("tariff 4") << hungary << "1-0_2_8_4" << "energy" << "total_increasing" << "kWh" << "";
    QTest::newRow("frequency") << hungary << "1-0_14_7_0" << "frequency" << "measurement" << "Hz" << "";
    QTest::newRow("frequency sent in kHz")
        << "sample_lithuania.txt" << "1-0_14_7_0" << "frequency" << "measurement" << "Hz" << "";
    QTest::newRow("voltage sent in kV")
        << "sample_lithuania.txt" << "1-0_32_7_0" << "voltage" << "measurement" << "V" << "";
    QTest::newRow("energy of a phase") << sweden << "1-0_21_8_0" << "energy" << "total_increasing" << "kWh" << "";
    QTest::newRow("reactive power of a phase")
        << sweden << "1-0_44_7_0" << "reactive_power" << "measurement" << "kvar" << "";
    QTest::newRow("Swiss equipment identifier")
        << "sample_switzerland.txt" << "0-0_0_0_0" << "" << "" << "" << "diagnostic";
}

void TestHaDiscovery::sensors()
{
    QFETCH(QString, sample);
    QFETCH(QString, code);
    QFETCH(QString, deviceclass);
    QFETCH(QString, stateclass);
    QFETCH(QString, unit);
    QFETCH(QString, category);

    const FullTelegram telegram = ::sample(sample);
    // The meter id and the prefix are made up, so the expected names do not depend on the sample.
    // The prefix has a slash in it to show that its levels are kept.
    const auto messages = discoverymessages(telegram, QStringLiteral("M1"), QStringLiteral("p/m"));
    // Messages are keyed by unique id: the meter id, an underscore and the code made fit. With M1,
    // 1-0:2.8.2 is found under M1_1-0_2_8_2.
    const auto found = messages.find(QStringLiteral("M1_") + code);
    QVERIFY2(found != messages.end(), qPrintable(code));
    // The message goes under homeassistant, the prefix Home Assistant listens to by default, and
    // not under the meter's own p/m.
    QCOMPARE(found->second.topic, QStringLiteral("homeassistant/sensor/M1_%1/config").arg(code));
    const QJsonObject config = QJsonDocument::fromJson(found->second.payload).object();
    QCOMPARE(config.value("unique_id").toString(), QStringLiteral("M1_") + code);
    // A key missing from the object reads as an empty string, so an empty column in the table
    // stands for a class, unit or category that is left out.
    QCOMPARE(config.value("device_class").toString(), deviceclass);
    QCOMPARE(config.value("state_class").toString(), stateclass);
    QCOMPARE(config.value("unit_of_measurement").toString(), unit);
    QCOMPARE(config.value("entity_category").toString(), category);
    QCOMPARE(config.value("state_topic").toString(), QStringLiteral("p/m/state"));
    QCOMPARE(config.value("availability_topic").toString(), QStringLiteral("p/m/status"));
    QVERIFY(!config.value("name").toString().isEmpty());
    QVERIFY(config.value("value_template").toString().startsWith("{{ "));
    // Home Assistant joins entities with the same identifiers into one device, so every sensor of
    // a meter has to carry this same value.
    QCOMPARE(config.value("device").toObject().value("identifiers").toArray(), QJsonArray{"kestrum_M1"});
}

void TestHaDiscovery::onesensorpercode()
{
    QByteArray text = readfile(samplepath(QStringLiteral("sample_gaschannel2.txt")));
    // Puts a second voltage reading and an unknown code right behind the first voltage. The line
    // searched for must match the sample to the byte, line end included, or nothing is inserted.
    // The new lines also change the bytes the telegram's CRC covers, and the sensors are expected
    // all the same.
    text.replace("1-0:32.7.0(236.2*V)\r\n", "1-0:32.7.0(236.2*V)\r\n1-0:32.7.0(237.0*V)\r\n0-0:99.99.9(1)\r\n");
    const FullTelegram telegram = decodetelegram(std::string_view(text.constData(), size_t(text.size())));
    const auto messages = discoverymessages(telegram, QStringLiteral("M1"), QStringLiteral("p"));
    QCOMPARE(messages.count(QStringLiteral("M1_1-0_32_7_0")), size_t(1));
    QCOMPARE(messages.count(QStringLiteral("M1_0-0_99_99_9")), size_t(0));  // unknown codes make no sensor
    QCOMPARE(messages.count(QStringLiteral("M1_1-0_99_97_0")), size_t(0));  // nor does the failure log
    const QString text2 = QString::fromUtf8(messages.at(QStringLiteral("M1_0-0_96_13_0")).payload);
    // Home Assistant takes states of up to 255 characters, so a long message is cut. An empty
    // message may arrive as null, which cannot be sliced; the "or ''" turns it into an empty
    // string first. Readings are looked up by the code as sent, not by its form in the unique id.
    QVERIFY2(text2.contains("(value_json.readings['0-0:96.13.0'].value or '')[:255]"), qPrintable(text2));
}

void TestHaDiscovery::manufacturers_data()
{
    QTest::addColumn<QString>("identification");
    QTest::addColumn<QString>("manufacturer");

    // The first three letters decide, whatever their case. Letters that are not known are returned
    // in capitals, as Lux gives LUX below, and an identification that does not start with three
    // letters gives nothing.
    QTest::newRow("Iskraemeco") << "ISK5\\2M550T-1012" << "Iskraemeco";
    QTest::newRow("lower case") << "ISk5\\2MT382-1000" << "Iskraemeco";
    QTest::newRow("Kaifa") << "KFM5KAIFA-METER" << "Kaifa";
    QTest::newRow("unknown: the letters") << "Lux5\\253694471_M" << "LUX";
    QTest::newRow("no letters") << "12345" << "";
    QTest::newRow("too short") << "AB" << "";
}

void TestHaDiscovery::manufacturers()
{
    QFETCH(QString, identification);
    QFETCH(QString, manufacturer);
    QCOMPARE(metermanufacturer(identification), manufacturer);
}

void TestHaDiscovery::state()
{
    const FullTelegram telegram = sample(QStringLiteral("sample_gaschannel2.txt"));
    const QDateTime received(QDate(2023, 8, 15), QTime(10, 22, 34), Qt::OffsetFromUTC, 7200);
    // The 999 milliseconds show that the time is cut and not rounded: 10:22:34.999 has to come out
    // as 10:22:34. The writer gets just the instant, and the comparison below is between instants,
    // so the time zone of the machine does not matter.
    const QByteArray payload = StateWriter().payload(telegram, received.toMSecsSinceEpoch() + 999);
    QVERIFY(!payload.contains('\n'));
    const QJsonObject state = QJsonDocument::fromJson(payload).object();
    // When it was received, to the second, with its offset from UTC.
    QCOMPARE(QDateTime::fromString(state.value("received").toString(), Qt::ISODate), received);
    QCOMPARE(state.value("crc").toString(), QStringLiteral("ok"));
    QCOMPARE(state.value("readings").toObject().value("1-0:2.7.0").toObject().value("value").toDouble(), 1.245);
    // Slashes in the prefix stay levels here, whereas topicname would turn them into underscores.
    QCOMPARE(statetopic("a/b"), QStringLiteral("a/b/state"));
    QCOMPARE(statustopic("a/b"), QStringLiteral("a/b/status"));
    QCOMPARE(defaulttopicprefix("M1"), QStringLiteral("kestrum/M1"));
}

void TestHaDiscovery::tarifftotals_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QByteArray>("totals");  // the state's "totals" as JSON; empty: none

    // The expected text has its keys in alphabetical order because QJsonObject keeps them so.
    QTest::newRow("DSMR 5.0, two tariffs") << "sample_gaschannel2.txt"
                                           << QByteArray(R"({"energy_export":1315.722,"energy_import":3528.771})");
    QTest::newRow("Swiss, two tariffs") << "sample_switzerland.txt"
                                        << QByteArray(R"({"energy_export":150.375,"energy_import":16666.687})");
    // A sum beside the meter's own total would show the same energy twice.
    QTest::newRow("Hungarian: totals of its own") << "sample_hungary.txt" << QByteArray();
    QTest::newRow("Swedish: no tariffs") << "sample_sweden.txt" << QByteArray();
}

void TestHaDiscovery::tarifftotals()
{
    // Where a meter splits energy into tariffs, their sum is a sensor of
    // its own, its value in the state; summed as decimals, so exactly.
    QFETCH(QString, sample);
    QFETCH(QByteArray, totals);
    const FullTelegram telegram = ::sample(sample);
    const QDateTime received(QDate(2024, 3, 15), QTime(10, 20, 31), Qt::OffsetFromUTC, 3600);
    const QJsonObject state = QJsonDocument::fromJson(StateWriter().payload(telegram, received.toMSecsSinceEpoch())).object();
    const auto messages = discoverymessages(telegram, QStringLiteral("M1"), QStringLiteral("p"));
    // Without tariffs the state and the discovery must agree: a sensor announced with no total
    // behind it would never get a value. The return ends this row, not the whole test.
    if (totals.isEmpty()) {
        QVERIFY(!state.contains("totals"));
        QCOMPARE(messages.count(QStringLiteral("M1_energy_import_sum")), size_t(0));
        return;
    }
    // Compared as text because it is stricter than comparing doubles: a sum that was off in its
    // last binary digits would print as a longer number than 3528.771.
    QCOMPARE(QJsonDocument(state.value("totals").toObject()).toJson(QJsonDocument::Compact), totals);
    for (const char *direction : {"import", "export"}) {
        const QString id = QStringLiteral("M1_energy_%1_sum").arg(QLatin1String(direction));
        const auto found = messages.find(id);
        QVERIFY2(found != messages.end(), qPrintable(id));
        QCOMPARE(found->second.topic, QStringLiteral("homeassistant/sensor/%1/config").arg(id));
        const QJsonObject config = QJsonDocument::fromJson(found->second.payload).object();
        QCOMPARE(config.value("device_class").toString(), QStringLiteral("energy"));
        QCOMPARE(config.value("state_class").toString(), QStringLiteral("total_increasing"));
        QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("kWh"));
        QCOMPARE(config.value("state_topic").toString(), QStringLiteral("p/state"));
        // The template asks for the object and then for the key, since a state can come without
        // totals; None then leaves the sensor without a value instead of raising an error. Both %1
        // are filled by the single arg call, which replaces every occurrence of the marker.
        QCOMPARE(config.value("value_template").toString(),
                 QStringLiteral("{{ value_json.totals.energy_%1 if 'totals' in value_json and 'energy_%1' in "
                                "value_json.totals else None }}")
                     .arg(QLatin1String(direction)));
        QCOMPARE(config.value("device").toObject().value("identifiers").toArray(), QJsonArray{"kestrum_M1"});
    }
}

// Runs without a display. The moc file is included below because the Q_OBJECT class is declared in
// a source file, not in a header.
QTEST_GUILESS_MAIN(TestHaDiscovery)
#include "test_hadiscovery.moc"
