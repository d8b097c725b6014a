#include "publish/discoverysensors.h"
#include "decodedlines.h"

#include "publish/diagnostics.h"
#include "publish/hadiscovery.h"

#include <QtTest>

// A meter's discovery messages, gathered over its telegrams: a sensor once
// held stays as it first came, only a sensor not held before asks for the
// set to be sent again, and the set makes exactly the messages p1read's
// discovery makes.
class TestDiscoverySensors : public QObject {
    Q_OBJECT

private slots:
    void gathersbytopic();
    void codeschanged();
};

namespace {

// The messages discoverymessages() and diagnosticsdiscovery() make of
// telegram, by topic.
std::map<QString, QByteArray> madeof(const FullTelegram &telegram)
{
    std::map<QString, QByteArray> made;
    for (const auto &sensors : {discoverymessages(telegram, QStringLiteral("m"), QStringLiteral("p/m")),
                                diagnosticsdiscovery(telegram, QStringLiteral("m"), QStringLiteral("p/m"))})
        for (const auto &sensor : sensors)
            made.emplace(sensor.second.topic, sensor.second.payload);
    return made;
}

std::map<QString, QByteArray> held(const DiscoverySensors &discovery)
{
    std::map<QString, QByteArray> all;
    for (const MqttMessage &message : discovery.messages())
        all.emplace(message.topic, message.payload);
    return all;
}

QStringList topics(const std::vector<MqttMessage> &messages)
{
    QStringList all;
    for (const MqttMessage &message : messages)
        all << message.topic;
    return all;
}

}  // namespace

void TestDiscoverySensors::gathersbytopic()
{
    // Their P1 version, in every sensor's device, differs.
    const FullTelegram versionfifty = decodedlines({"1-3:0.2.8(50)", "1-0:1.7.0(01.193*kW)", "1-0:2.7.0(00.000*kW)"});
    const FullTelegram versionfortytwo = decodedlines({"1-3:0.2.8(42)", "1-0:1.7.0(01.193*kW)", "1-0:2.7.0(00.000*kW)"});
    const FullTelegram tariffs = decodedlines({"1-3:0.2.8(42)", "1-0:1.7.0(01.193*kW)", "1-0:1.8.1(000123.456*kWh)",
                                               "1-0:1.8.2(000100.000*kWh)"});
    DiscoverySensors discovery;
    QVERIFY(!discovery.sensors());
    QVERIFY(discovery.add(versionfifty, QStringLiteral("m"), QStringLiteral("p/m")));
    QCOMPARE(held(discovery), madeof(versionfifty));
    // The same sensors of another device: nothing new, the first stay.
    QVERIFY(!discovery.add(versionfortytwo, QStringLiteral("m"), QStringLiteral("p/m")));
    QCOMPARE(held(discovery), madeof(versionfifty));
    // New sensors among held ones grow the set, made as their telegram
    // makes them (a total of tariffs among them, of the later device); the
    // held ones stay.
    QVERIFY(discovery.add(tariffs, QStringLiteral("m"), QStringLiteral("p/m")));
    std::map<QString, QByteArray> expected = madeof(versionfifty);
    expected.merge(madeof(tariffs));
    QVERIFY(expected.size() > madeof(versionfifty).size() + 2);
    QCOMPARE(held(discovery), expected);
    // In the order of their topics, as the shared set makes them.
    const std::vector<MqttMessage> messages = discovery.messages();
    QStringList sorted = topics(messages);
    sorted.sort();
    QCOMPARE(topics(messages), sorted);
    const std::shared_ptr<const DiscoverySet> set = discovery.sensors();
    QCOMPARE(set->size(), messages.size());
    for (std::size_t index = 0; index < set->size(); ++index) {
        QCOMPARE(set->topic(index), messages[index].topic);
        QCOMPARE(set->payload(index), messages[index].payload);
    }

    discovery.clear();
    QVERIFY(discovery.messages().empty());
    QVERIFY(discovery.add(versionfortytwo, QStringLiteral("m"), QStringLiteral("p/m")));
    QCOMPARE(held(discovery), madeof(versionfortytwo));
    QVERIFY(madeof(versionfortytwo) != madeof(versionfifty));
    // A set handed out is never changed by what comes later.
    QCOMPARE(set->size(), messages.size());
}

void TestDiscoverySensors::codeschanged()
{
    DiscoverySensors discovery;
    const FullTelegram power = decodedlines({"1-0:1.7.0(01.193*kW)", "1-0:2.7.0(00.000*kW)"});
    const FullTelegram morepower = decodedlines({"1-0:1.7.0(02.000*kW)", "1-0:2.7.0(00.100*kW)"});
    const FullTelegram withenergy = decodedlines({"1-0:1.7.0(01.193*kW)", "1-0:2.7.0(00.000*kW)", "1-0:1.8.1(000123.456*kWh)"});
    QVERIFY(discovery.codeschanged(power));
    QVERIFY(!discovery.codeschanged(morepower));  // other values, same codes
    QVERIFY(discovery.codeschanged(withenergy));
    QVERIFY(discovery.codeschanged(power));
    discovery.clear();
    QVERIFY(discovery.codeschanged(power));
}

QTEST_GUILESS_MAIN(TestDiscoverySensors)
#include "test_discoverysensors.moc"
