#include "testsupport.h"

#include "telegram/fulltelegram.h"
#include "tools/p1read/hadiscovery.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

// The meter id, the topics and the Home Assistant discovery messages that
// p1read --mqtt publishes, from telegrams of our own.

namespace {

FullTelegram sample(const QString &name)
{
    const QByteArray text = readfile(samplepath(name));
    return decodetelegram(std::string_view(text.constData(), size_t(text.size())));
}

} // namespace

class TestHaDiscovery : public QObject {
    Q_OBJECT

private slots:
    void meterids_data();
    void meterids();
    void topicnames_data();
    void topicnames();
    void sensors_data();
    void sensors();
    void onesensorpercode();
    void manufacturers_data();
    void manufacturers();
    void state();
};

void TestHaDiscovery::meterids_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("id");

    QTest::newRow("equipment identifier") << "sample_gaschannel2.txt" << "KST5000000000511";
    QTest::newRow("DSMR 2.2 equipment identifier") << "sample_dsmr22_gasnextline.txt" << "KST220000011";
    QTest::newRow("Smarty logical device name") << "sample_smarty.txt" << "KSTLU000000000000000000000000001";
    QTest::newRow("all-zero identifier: the identification") << "sample_zerotimes.txt" << "XMX5LGBBLB2410065887";
}

void TestHaDiscovery::meterids()
{
    QFETCH(QString, sample);
    QFETCH(QString, id);
    QCOMPARE(meterid(::sample(sample)), id);
}

void TestHaDiscovery::topicnames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("kept") << "E0051002347821904_a-Z" << "E0051002347821904_a-Z";
    QTest::newRow("identification") << "ISK5\\2M550T-1012" << "ISK5_2M550T-1012";
    QTest::newRow("wildcards, levels, blanks") << "a/+#b c" << "a___b_c";
    QTest::newRow("not ASCII, control") << QString::fromUtf8("m³\t\x01") << "m___";
    QTest::newRow("cut at 64") << QString(70, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
}

void TestHaDiscovery::topicnames()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(topicname(text), name);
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
    QTest::newRow("gas on channel 2") << dsmr50 << "0-2_24_2_1" << "gas" << "total_increasing" << "m³" << "";
    QTest::newRow("telegram time") << dsmr50 << "0-0_1_0_0" << "timestamp" << "" << "" << "";
    QTest::newRow("counter") << dsmr50 << "0-0_96_7_21" << "" << "" << "" << "";
    QTest::newRow("equipment identifier") << dsmr50 << "0-0_96_1_1" << "" << "" << "" << "diagnostic";
    QTest::newRow("message") << dsmr50 << "0-0_96_13_0" << "" << "" << "" << "";
    QTest::newRow("DSMR 2.2 gas, value on the next line")
        << "sample_dsmr22_gasnextline.txt" << "0-1_24_3_0" << "gas" << "total_increasing" << "m³" << "";
    QTest::newRow("water") << "sample_smarty.txt" << "0-2_24_2_1" << "water" << "total_increasing" << "m³" << "";
    QTest::newRow("power sent in W") << "sample_smarty.txt" << "1-0_15_7_0" << "power" << "measurement" << "kW" << "";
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
    const auto messages = discoverymessages(telegram, QStringLiteral("M1"), QStringLiteral("p/m"));
    const auto found = messages.find(QStringLiteral("M1_") + code);
    QVERIFY2(found != messages.end(), qPrintable(code));
    QCOMPARE(found->second.topic, QStringLiteral("homeassistant/sensor/M1_%1/config").arg(code));
    const QJsonObject config = QJsonDocument::fromJson(found->second.payload).object();
    QCOMPARE(config.value("unique_id").toString(), QStringLiteral("M1_") + code);
    QCOMPARE(config.value("device_class").toString(), deviceclass);
    QCOMPARE(config.value("state_class").toString(), stateclass);
    QCOMPARE(config.value("unit_of_measurement").toString(), unit);
    QCOMPARE(config.value("entity_category").toString(), category);
    QCOMPARE(config.value("state_topic").toString(), QStringLiteral("p/m/state"));
    QCOMPARE(config.value("availability_topic").toString(), QStringLiteral("p/m/status"));
    QVERIFY(!config.value("name").toString().isEmpty());
    QVERIFY(config.value("value_template").toString().startsWith("{{ "));
    QCOMPARE(config.value("device").toObject().value("identifiers").toArray(), QJsonArray{"kestrum_M1"});
}

void TestHaDiscovery::onesensorpercode()
{
    QByteArray text = readfile(samplepath(QStringLiteral("sample_gaschannel2.txt")));
    text.replace("1-0:32.7.0(236.2*V)\r\n", "1-0:32.7.0(236.2*V)\r\n1-0:32.7.0(237.0*V)\r\n0-0:99.99.9(1)\r\n");
    const FullTelegram telegram = decodetelegram(std::string_view(text.constData(), size_t(text.size())));
    const auto messages = discoverymessages(telegram, QStringLiteral("M1"), QStringLiteral("p"));
    QCOMPARE(messages.count(QStringLiteral("M1_1-0_32_7_0")), size_t(1));
    QCOMPARE(messages.count(QStringLiteral("M1_0-0_99_99_9")), size_t(0));  // unknown codes make no sensor
    QCOMPARE(messages.count(QStringLiteral("M1_1-0_99_97_0")), size_t(0));  // nor does the failure log
    const QString text2 = QString::fromUtf8(messages.at(QStringLiteral("M1_0-0_96_13_0")).payload);
    QVERIFY2(text2.contains("(value_json.readings['0-0:96.13.0'].value or '')[:255]"), qPrintable(text2));
}

void TestHaDiscovery::manufacturers_data()
{
    QTest::addColumn<QString>("identification");
    QTest::addColumn<QString>("manufacturer");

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
    const QByteArray payload = statepayload(telegram, received);
    QVERIFY(!payload.contains('\n'));
    const QJsonObject state = QJsonDocument::fromJson(payload).object();
    QCOMPARE(state.value("received").toString(), QStringLiteral("2023-08-15T10:22:34+02:00"));
    QCOMPARE(state.value("crc").toString(), QStringLiteral("ok"));
    QCOMPARE(state.value("readings").toObject().value("1-0:2.7.0").toObject().value("value").toDouble(), 1.245);
    QCOMPARE(statetopic("a/b"), QStringLiteral("a/b/state"));
    QCOMPARE(statustopic("a/b"), QStringLiteral("a/b/status"));
    QCOMPARE(defaulttopicprefix("M1"), QStringLiteral("kestrum/M1"));
}

QTEST_GUILESS_MAIN(TestHaDiscovery)
#include "test_hadiscovery.moc"
