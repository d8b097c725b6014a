/*
 * Checks the JSON form of a telegram, from single readings up to the whole object with its time,
 * checksum state, readings and M-Bus channels. Lines or a sample file are decoded first, then
 * passed to telegramjson() or readingjson(), and the result is compared as compact text or member
 * by member. The table of readings runs through both functions, so the two must agree. Further
 * tests cover codes sent more than once, times that are missing or unreadable, and texts with
 * control characters or invalid bytes.
 */
#include "telegram/telegramjson.h"
#include "telegram/utf8.h"
#include "decodedlines.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// QJsonObject keeps its members sorted by key, so the compact text does not depend on the order of
// insertion. Expected strings must list their members in that order too: "name", "unit", "value".
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

class TestTelegramJson : public QObject {
    Q_OBJECT

private slots:
    void telegram();
    void readings_data();
    void readings();
    void codesentagain();
    void unknowntime();
    void textsstayvalidjson();
};

void TestTelegramJson::telegram()
{
    const FullTelegram decoded = decodetelegram(view(readfile(KESTRUM_TEST_DATA "/sample_gaschannel2.txt")));
    const QJsonObject object = telegramjson(decoded);
    QCOMPARE(object.value("meter").toString(), QStringLiteral("ISK5\\2M550T-1011"));
    QCOMPARE(object.value("crc").toString(), QStringLiteral("ok"));
    QCOMPARE(object.value("time").toString(), QStringLiteral("2023-08-15T10:22:33+02:00"));
    // With only the telegram passed in, this member must be left out altogether, not set to null.
    QVERIFY(!object.contains("received"));

    const QJsonObject readings = object.value("readings").toObject();
    // Equal counts show that no reading replaced another under the same key. The cast is there
    // because QCOMPARE wants both sides to have the same type.
    QCOMPARE(readings.size(), int(decoded.readings.size()));
    QCOMPARE(compact(readings.value("1-0:1.8.1").toObject()),
             QByteArray(R"({"name":"energy_import_t1","unit":"kWh","value":1873.041})"));
    QCOMPARE(compact(readings.value("0-0:96.14.0").toObject()), QByteArray(R"({"name":"tariff_indicator","value":2})"));
    QCOMPARE(compact(readings.value("0-2:24.2.1").toObject()),
             QByteArray(R"({"name":"mbus2_value","time":"2023-08-15T10:20:00+02:00","unit":"m3","value":588.913})"));

    const QJsonArray mbus = object.value("mbus").toArray();
    // The lines of one channel are gathered into a single object: id, type, time and value come
    // together under channel 2, and type 3 gives the medium "gas".
    QCOMPARE(mbus.size(), 1);
    QCOMPARE(compact(mbus.at(0).toObject()),
             QByteArray(R"({"channel":2,"id":"KSTG50000000222","medium":"gas","time":"2023-08-15T10:20:00+02:00",)"
                        R"("type":3,"unit":"m3","value":588.913})"));
}

void TestTelegramJson::readings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("json");

    // The conversion of json is needed: Qt Test would stream a bare char pointer as a QString,
    // which does not fit a QByteArray column.
    auto row = [](const char *name, const QByteArray &line, const char *json) {
        QTest::newRow(name) << line << QByteArray(json);
    };
    row("number", "1-0:1.7.0(01.193*kW)", R"({"name":"power_import","unit":"kW","value":1.193})");
    row("negative zero, written as JSON writes it", "1-0:1.7.0(-0*kW)", R"({"name":"power_import","unit":"kW","value":0})");
    row("empty", "0-0:96.13.0()", R"({"name":"message_text","value":null})");
    row("text", "0-0:96.13.0(48690A)", R"({"name":"message_text","value":"Hi\n"})");
    // A decimal comma does not make a number, so the value stays a JSON string, while the unit is
    // still split off.
    row("not a number", "1-0:1.7.0(1,5*kW)", R"({"name":"power_import","unit":"kW","value":"1,5"})");
    row("time", "0-0:1.0.0(240315143012W)", R"({"name":"timestamp","value":"2024-03-15T14:30:12+01:00"})");
    // A time that cannot be read gives null and keeps what was sent in "value_raw". In the next
    // row nothing was sent, so there is no raw member either.
    row("zero time", "0-0:1.0.0(000000000000W)", R"({"name":"timestamp","value":null,"value_raw":"000000000000W"})");
    row("empty time", "0-0:1.0.0()", R"({"name":"timestamp","value":null})");
    row("M-Bus value", "0-1:24.2.1(240315143005W)(03217.654*m3)",
        R"({"name":"mbus1_value","time":"2024-03-15T14:30:05+01:00","unit":"m3","value":3217.654})");
    // The parts are judged separately: the time is null with its raw text, yet 00000.000 still
    // gives the number 0. No unit was sent, so that member is missing.
    row("placeholder M-Bus value", "0-1:24.2.1(632525252525S)(00000.000)",
        R"({"name":"mbus1_value","time":null,"time_raw":"632525252525S","value":0})");
    row("pair", "1-1:31.4.0(100*A)(-063*A)", R"({"name":"current_limits","unit":"A","value":[100,-63]})");
    // The count 2 and the inner code do not appear in the result. The unit stands once beside the
    // list, not in the entries, and "x" gives a null duration.
    row("power failure log",
        "1-0:99.97.0(2)(0-0:96.7.19)(101208152415W)(0000000240*s)(000000000000W)(x)",
        R"({"name":"power_failure_log","unit":"s","value":[{"duration":240,"end":"2010-12-08T15:24:15+01:00"},)"
        R"({"duration":null,"end":null,"end_raw":"000000000000W"}]})");
    // Entries here carry a unit of their own as well as the one beside the list. The letter S
    // gives the period the offset +02:00.
    row("peak demand history",
        "0-0:98.1.0(1)(1-0:1.6.0)(1-0:1.6.0)(200501000000S)(632525252525S)(03.695*kW)",
        R"({"name":"demand_import_history","unit":"kW","value":[{"period":"2020-05-01T00:00:00+02:00",)"
        R"("time":null,"time_raw":"632525252525S","unit":"kW","value":3.695}]})");
    // The name is made from the code with underscores. As the meaning of the groups is unknown,
    // the value is null and the groups are kept as texts.
    row("unknown code", "1-0:13.9.0(1)(x)", R"({"groups":["1","x"],"name":"obis_1_0_13_9_0","value":null})");
    row("no OBIS code", "XY(1)", R"({"groups":["1"],"value":null})");
    // Of the two groups the last one gives the value and unit here, 7 and kW. "groups" keeps both,
    // so the 5 is not lost.
    row("groups kept beside a value", "1-0:1.7.0(5)(7*kW)",
        R"({"groups":["5","7*kW"],"name":"power_import","unit":"kW","value":7})");
}

void TestTelegramJson::readings()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, json);
    const FullTelegram decoded = decodedlines({line});
    QCOMPARE(compact(readingjson(decoded.readings.front())), json);
    // The member of "readings" is the same object, under the code.
    const QJsonObject readings = telegramjson(decoded).value("readings").toObject();
    // The size is checked first because begin() of an empty object must not be dereferenced; a
    // failed QCOMPARE leaves the function.
    QCOMPARE(readings.size(), 1);
    QCOMPARE(compact(readings.begin().value().toObject()), json);
}

void TestTelegramJson::codesentagain()
{
    // A JSON object holds a key once, so repeats get a suffix: the second 1-0:1.7.0 becomes #2,
    // the third #3. The count runs for each code on its own, which is why XY starts again at #2.
    const FullTelegram decoded = decodedlines({"1-0:1.7.0(1*kW)", "1-0:1.7.0(2*kW)", "1-0:1.7.0(3*kW)", "XY(1)", "XY(2)"});
    const QJsonObject readings = telegramjson(decoded).value("readings").toObject();
    QCOMPARE(readings.keys(), QStringList({"1-0:1.7.0", "1-0:1.7.0#2", "1-0:1.7.0#3", "XY", "XY#2"}));
    // The suffix follows the order of sending, so #3 must hold the third value.
    QCOMPARE(readings.value("1-0:1.7.0#3").toObject().value("value").toDouble(), 3.0);
}

void TestTelegramJson::unknowntime()
{
    // No timestamp line: null and no raw text; a zero one: null and its text.
    QJsonObject object = telegramjson(decodedlines({"1-0:1.7.0(1*kW)"}));
    // A missing member would be undefined and not null, so this also proves that "time" is
    // present.
    QVERIFY(object.value("time").isNull());
    QVERIFY(!object.contains("time_raw"));
    QCOMPARE(object.value("crc").toString(), QStringLiteral("absent"));
    QCOMPARE(object.value("mbus").toArray().size(), 0);

    // All digits are there, but the text gives no valid time. Unlike above, something was sent, so
    // "time_raw" must show it.
    object = telegramjson(decodedlines({"0-0:1.0.0(000101000000W)"}));
    QVERIFY(object.value("time").isNull());
    QCOMPARE(object.value("time_raw").toString(), QStringLiteral("000101000000W"));
}

void TestTelegramJson::textsstayvalidjson()
{
    // Control characters come out escaped, invalid bytes replaced: the
    // line is valid UTF-8 and reads back to the same texts.
    const FullTelegram decoded = decodedlines({"0-0:96.13.0(00010D0A09225C7F)", "1-3:0.2.8(\xFF\xC3(\x01)",
                                               "0-0:96.1.1(E282AC)", "0-1:24.1.0()", "0-1:96.1.0(414243)",
                                               "0-1:24.2.1(240315143005W)(00001.000*m3)"});
    const QByteArray line = compact(telegramjson(decoded));
    QVERIFY(isutf8(view(line)));
    // Compact JSON adds no line breaks of its own, so a byte below 0x20 could only come from a
    // text that was not escaped. The cast matters where char is signed: the bytes of a replaced or
    // non-ASCII character would otherwise be negative and fail the check.
    for (const char c : line)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20, line.constData());
    QJsonParseError error;
    const QJsonObject back = QJsonDocument::fromJson(line, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject readings = back.value("readings").toObject();
    // The eight hex pairs come back as eight characters, beginning with the zero character, which
    // must not end the text early.
    QCOMPARE(readings.value("0-0:96.13.0").toObject().value("value").toString(),
             QString(QChar(0)) + QStringLiteral("\x01\r\n\t\"\\\x7f"));
    // 0xFF is never valid in UTF-8, and 0xC3 needs a continuation byte that "(" is not. Each gives
    // one replacement character, and the "(" itself is kept.
    QCOMPARE(readings.value("1-3:0.2.8").toObject().value("value").toString(), QStringLiteral("\ufffd\ufffd(\x01"));
    QCOMPARE(readings.value("0-0:96.1.1").toObject().value("value").toString(), QStringLiteral("\u20ac"));

    // A channel without a device type: type and medium null.
    const QJsonArray mbus = back.value("mbus").toArray();
    // An empty type line does not drop the channel: it is still listed, with its id decoded from
    // hex 414243 to ABC.
    QCOMPARE(mbus.size(), 1);
    QCOMPARE(compact(mbus.at(0).toObject()),
             QByteArray(R"({"channel":1,"id":"ABC","medium":null,"time":"2024-03-15T14:30:05+01:00",)"
                        R"("type":null,"unit":"m3","value":1})"));
}

QTEST_GUILESS_MAIN(TestTelegramJson)
#include "test_telegramjson.moc"
