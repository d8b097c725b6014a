#include "tools/p1read/discoverysensors.h"
#include "decodedlines.h"

#include <QtTest>

// A meter's discovery messages, gathered over its telegrams: a sensor once
// held stays as it first came, and only a sensor not held before asks for
// the set to be sent again.
class TestDiscoverySensors : public QObject {
    Q_OBJECT

private slots:
    void gathersbytopic();
    void codeschanged();
};

namespace {

QString topicof(const QString &id)
{
    return QStringLiteral("homeassistant/sensor/%1/config").arg(id);
}

std::map<QString, MqttMessage> sensors(const QStringList &ids, const QByteArray &payload)
{
    std::map<QString, MqttMessage> messages;
    for (const QString &id : ids)
        messages.emplace(id, MqttMessage{topicof(id), payload + id.toUtf8()});
    return messages;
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
    DiscoverySensors discovery;
    QVERIFY(discovery.add(sensors({QStringLiteral("m_b"), QStringLiteral("m_a")}, "first ")));
    // The same sensors again, with other payloads: nothing new, the first stay.
    QVERIFY(!discovery.add(sensors({QStringLiteral("m_a"), QStringLiteral("m_b")}, "second ")));
    QVERIFY(!discovery.add({}));
    // One new sensor among held ones grows the set, in the order of topics.
    QVERIFY(discovery.add(sensors({QStringLiteral("m_c"), QStringLiteral("m_a"), QStringLiteral("m_0")}, "third ")));
    const std::vector<MqttMessage> held = discovery.messages();
    QCOMPARE(topics(held), QStringList({topicof(QStringLiteral("m_0")), topicof(QStringLiteral("m_a")),
                                         topicof(QStringLiteral("m_b")), topicof(QStringLiteral("m_c"))}));
    QCOMPARE(held[0].payload, QByteArray("third m_0"));
    QCOMPARE(held[1].payload, QByteArray("first m_a"));
    QCOMPARE(held[2].payload, QByteArray("first m_b"));
    QCOMPARE(held[3].payload, QByteArray("third m_c"));

    discovery.clear();
    QVERIFY(discovery.messages().empty());
    QVERIFY(discovery.add(sensors({QStringLiteral("m_a")}, "again ")));
    QCOMPARE(discovery.messages().at(0).payload, QByteArray("again m_a"));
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
