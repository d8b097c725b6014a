/*
 * Checks an MqttConnection from two sides: a separate subscriber sees what reached the broker, and
 * Lines gathers what the connection reported from its own thread. A test keeps messages before or
 * after start() and then waits on either side, since publishing and reconnecting go on in the
 * background. A subscriber that must see messages live has to be subscribed before start().
 * CountingSet makes payloads that carry a serial number, which tells when and how often they were
 * made.
 */
#include "mosquittobroker.h"
#include "testsupport.h"

#include "tools/mqtt/attemptend.h"
#include "tools/mqtt/mqttconnection.h"

#include <QMutex>
#include <QtTest>

#include <atomic>

// The MQTT connection p1read and p1collect share, against real mosquitto
// brokers: what it keeps and publishes again, its farewell, its broker list
// and the words of its failures.

namespace {

const QString will = QStringLiteral("test/connection/status");

// Lines a connection reported, from its thread.
class Lines {
public:
    // The returned function holds a bare pointer to this object, so the Lines must outlive the
    // connection. The tests declare it first, and C++ destroys locals in reverse order.
    MqttConnection::Report report()
    {
        return [this](const QString &line) {
            const QMutexLocker guard(&lock);
            lines << line;
        };
    }

    // Hands out a copy made under the lock, so a test can filter or join it while the connection
    // goes on appending.
    QStringList all()
    {
        const QMutexLocker guard(&lock);
        return lines;
    }

private:
    QMutex lock;
    QStringList lines;
};

// Messages "t/made/N" = "made N/COUNT", COUNT how many payloads it made
// so far.
class CountingSet : public MessageSet {
public:
    explicit CountingSet(std::size_t messages) : count(messages) {}
    std::size_t size() const override { return count; }
    QString topic(std::size_t index) const override { return QStringLiteral("t/made/%1").arg(index); }
    QByteArray payload(std::size_t index) const override
    {
        // The number after the slash is the order of making, not the index: with index 1 replaced
        // in a set of 3, the first connection gets "made 0/1" and "made 2/2".
        return QByteArrayLiteral("made ") + QByteArray::number(qulonglong(index)) + '/' + QByteArray::number(++made);
    }
    int madesofar() const { return made; }

private:
    const std::size_t count;
    // Mutable because payload() is const, atomic because the test reads the count while another
    // thread may be making payloads.
    mutable std::atomic<int> made{0};
};

BrokerSettings brokers(const QList<quint16> &ports)
{
    BrokerSettings settings;
    for (quint16 port : ports)
        settings.brokers.push_back({QStringLiteral("127.0.0.1"), port});
    return settings;
}

MqttConnectionOptions quick()
{
    MqttConnectionOptions options;
    options.willtopic = will;
    options.backoffunitms = 50;
    options.credentialshint = QStringLiteral("check the test's login");
    return options;
}

} // namespace

class TestMqttConnection : public QObject {
    Q_OBJECT

private slots:
    void keepsforgetsandsaysfarewell();
    void publishesagainonanewconnection();
    void makespayloadswhensent();
    void urgentgoesfirst_data();
    void urgentgoesfirst();
    void movesalongthebrokerlist();
    void tellsarefusal();
    void refusedpublishesdonotblock();
    void waittext();
};

void TestMqttConnection::keepsforgetsandsaysfarewell()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    Lines lines;
    MqttConnection connection(brokers({broker.port()}), quick(), lines.report());
    QString error;
    QVERIFY2(connection.start(error), qPrintable(error));
    QVERIFY(subscriber.waitfor(will, "online"));
    connection.keep({{QStringLiteral("t/a"), "1"}, {QStringLiteral("t/b"), "2"}});
    // Replaces the "1" kept for t/a. The wait is for "3" and not for just any message, as the "1"
    // may arrive first.
    connection.keep(QStringLiteral("t/a"), "3");
    QVERIFY(subscriber.waitfor(QStringLiteral("t/a"), "3"));
    QCOMPARE(subscriber.last(QStringLiteral("t/b")), QByteArray("2"));
    // Messages given to stop() still go out before the connection ends, and the status topic turns
    // to "offline" as well.
    connection.stop({{QStringLiteral("t/b"), "bye"}});
    QVERIFY(subscriber.waitfor(QStringLiteral("t/b"), "bye"));
    QVERIFY(subscriber.waitfor(will, "offline"));
    QVERIFY(!connection.started());
    // Comparing the whole list shows that a wished stop is not reported as a lost connection.
    QCOMPARE(lines.all(), QStringList{QStringLiteral("connected to MQTT broker %1").arg(broker.address())});
}

// A broker that restarts without its retained messages gets, on the new
// connection, "online" and every kept message, without the forgotten ones.
void TestMqttConnection::publishesagainonanewconnection()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    Lines lines;
    MqttConnection connection(brokers({broker.port()}), quick(), lines.report());
    QString error;
    QVERIFY(connection.start(error));
    connection.keep({{QStringLiteral("t/first"), "1"}, {QStringLiteral("t/gone"), "2"}, {QStringLiteral("t/last"), "3"}});
    connection.forget({QStringLiteral("t/gone")});
    connection.keep(QStringLiteral("t/first"), "4");
    // Waits for the "connected" line; stopping the broker earlier could give a failed attempt to
    // connect instead of the lost connection looked for below.
    QTRY_VERIFY_WITH_TIMEOUT(lines.all().size() == 1, 5000);
    broker.stop();
    const QString lost = QStringLiteral("lost the connection to MQTT broker %1: ").arg(broker.address());
    QTRY_VERIFY_WITH_TIMEOUT(!lines.all().filter(lost).isEmpty(), 5000);
    QVERIFY2(lines.all().filter(lost).first().endsWith("; retrying in 50 ms"), qPrintable(lines.all().join('\n')));
    QVERIFY(broker.start());
    // Joins after the restart, perhaps before and perhaps after the connection is back, so the
    // messages may come live or as retained ones and in differing order; hence the sort below.
    MqttSubscriber subscriber(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.messages().size() >= 3, 10000);
    QTest::qWait(200);  // room for a message that should not come
    QStringList got;
    for (const ReceivedMessage &message : subscriber.messages())
        got << message.topic + QLatin1Char('=') + QString::fromUtf8(message.payload);
    got.sort();
    QCOMPARE(got, (QStringList{"t/first=4", "t/last=3", will + "=online"}));
    // A subscriber this late gets what the broker stored, so it shows that the messages were
    // published with the retain flag.
    MqttSubscriber late(broker.port());
    QTRY_COMPARE_WITH_TIMEOUT(late.messages().size(), 3, 5000);
    for (const ReceivedMessage &message : late.messages())
        QVERIFY2(message.retained, qPrintable(message.topic));
}

// The messages of a set are made each time they go: none before the
// connection, each once on it, each again on the next one, in the set's
// order; a plain message kept on a topic of the set replaces it.
void TestMqttConnection::makespayloadswhensent()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    Lines lines;
    MqttConnection connection(brokers({broker.port()}), quick(), lines.report());
    const auto set = std::make_shared<CountingSet>(3);
    connection.keep(set, MqttConnection::Urgency::background);
    // Takes over the topic of index 1, so that payload is never made: the first connection makes 2
    // payloads, not 3.
    connection.keep(QStringLiteral("t/made/1"), "plain");
    QCOMPARE(set->madesofar(), 0);
    MqttSubscriber subscriber(broker.port(), QString(), QByteArray(), QStringLiteral("t/#"));
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    QString error;
    QVERIFY(connection.start(error));
    QVERIFY(subscriber.waitfor(QStringLiteral("t/made/2"), "made 2/2"));
    QCOMPARE(subscriber.last(QStringLiteral("t/made/0")), QByteArray("made 0/1"));
    QCOMPARE(subscriber.last(QStringLiteral("t/made/1")), QByteArray("plain"));
    QCOMPARE(set->madesofar(), 2);

    broker.stop();
    // The first line is "connected", the second tells of the loss; waiting for it makes sure the
    // next round runs on a new connection.
    QTRY_VERIFY_WITH_TIMEOUT(lines.all().size() >= 2, 5000);
    QVERIFY(broker.start());
    MqttSubscriber again(broker.port(), QString(), QByteArray(), QStringLiteral("t/#"));
    QTRY_COMPARE_WITH_TIMEOUT(again.messages().size(), 3, 10000);
    QStringList got;
    for (const ReceivedMessage &message : again.messages())
        got << message.topic + QLatin1Char('=') + QString::fromUtf8(message.payload);
    got.sort();  // they may come as the broker's retained ones
    // The same set goes on counting from 2, so 3 and 4 prove that the payloads were made anew and
    // not stored from the first round.
    QCOMPARE(got, (QStringList{"t/made/0=made 0/3", "t/made/1=plain", "t/made/2=made 2/4"}));
}

void TestMqttConnection::urgentgoesfirst_data()
{
    QTest::addColumn<bool>("connectedfirst");
    QTest::newRow("while connected") << true;
    QTest::newRow("on connecting") << false;
}

// An urgent message kept behind many background ones overtakes them: it
// waits for the 20 in flight (and the few the broker acknowledged in the
// meantime), on a new connection for none; the background ones all
// arrive, none lost.
void TestMqttConnection::urgentgoesfirst()
{
    QFETCH(bool, connectedfirst);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // The filter leaves out the will topic, which does not begin with t/. So "online" counts
    // neither among the 301 messages nor for the place of the urgent one.
    MqttSubscriber subscriber(broker.port(), QString(), QByteArray(), QStringLiteral("t/#"));
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    Lines lines;
    MqttConnection connection(brokers({broker.port()}), quick(), lines.report());
    QString error;
    if (connectedfirst) {
        QVERIFY(connection.start(error));
        // Without this wait the background messages could be queued before the connection is up,
        // which is the other row's case.
        QTRY_VERIFY_WITH_TIMEOUT(lines.all().size() == 1, 5000);
    }
    constexpr int background = 300;
    std::vector<MqttMessage> discovery;
    for (int index = 0; index < background; ++index)
        discovery.push_back({QStringLiteral("t/background/%1").arg(index), QByteArray::number(index)});
    connection.keep(discovery, MqttConnection::Urgency::background);
    // Kept last, with the default urgency, so only overtaking can bring it forward from place 300.
    connection.keep(QStringLiteral("t/state"), "urgent");
    if (!connectedfirst)
        QVERIFY(connection.start(error));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.messages().size(), background + 1, 10000);
    int place = -1;
    const QList<ReceivedMessage> got = subscriber.messages();
    for (int index = 0; index < got.size(); ++index)
        if (got[index].topic == QLatin1String("t/state"))
            place = index;
    // Places count from 0. While connected, up to 50 background messages may be ahead: the 20 in
    // flight and 30 more for acknowledgements that free places before the urgent one is kept.
    QVERIFY2(place >= 0 && place <= (connectedfirst ? 50 : 0), qPrintable(QString::number(place)));
    // Also shows that overtaking leaves the end of the queue alone: the background message kept
    // last is the last to arrive.
    QCOMPARE(got.last().topic, QStringLiteral("t/background/%1").arg(background - 1));
}

// A broker that refuses connections is left for the next of the list at
// once; a round that failed waits.
void TestMqttConnection::movesalongthebrokerlist()
{
    RefusingPort refusing;
    QVERIFY(refusing.port() != 0);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    Lines lines;
    MqttConnection connection(brokers({refusing.port(), broker.port()}), quick(), lines.report());
    QString error;
    QVERIFY(connection.start(error));
    QVERIFY(subscriber.waitfor(will, "online"));
    // The 0 ms shows that moving on within the list costs no wait, and the exact list that the
    // refusal is told once.
    QCOMPARE(lines.all(), (QStringList{QStringLiteral("cannot connect to MQTT broker 127.0.0.1:%1: connection refused; trying %2 in 0 ms")
                                           .arg(refusing.port())
                                           .arg(broker.address()),
                                       QStringLiteral("connected to MQTT broker %1").arg(broker.address())}));
    MqttConnectionOptions second = quick();
    second.firstbroker = 3;  // modulo 2: the second broker first
    Lines direct;
    MqttConnection other(brokers({refusing.port(), broker.port()}), second, direct.report());
    QVERIFY(other.start(error));
    // With no line about the refusing port, the first entry of the list was not tried at all.
    QTRY_COMPARE_WITH_TIMEOUT(direct.all(), QStringList{QStringLiteral("connected to MQTT broker %1").arg(broker.address())}, 5000);
}

void TestMqttConnection::tellsarefusal()
{
    MosquittoBroker broker(QStringLiteral("meter"), "right");
    QVERIFY(broker.start());
    BrokerSettings settings = brokers({broker.port()});
    settings.user = QStringLiteral("meter");
    settings.password = "wrong";
    settings.passwordgiven = true;
    Lines lines;
    MqttConnection connection(settings, quick(), lines.report());
    QString error;
    // start() succeeds although the login is wrong: the broker's answer comes later, through the
    // report. It returns false for what shows without a broker, as with the empty list and the CA
    // file below.
    QVERIFY(connection.start(error));
    const QString refused = QStringLiteral("MQTT broker %1 refused the connection: not authorised (check the test's login); retrying in ")
                                .arg(broker.address());
    QTRY_VERIFY_WITH_TIMEOUT(lines.all().size() >= 2, 5000);
    // The wait doubles from 50 to 100 ms. Only the first two lines are compared, as further
    // attempts may already have added more.
    QCOMPARE(lines.all().mid(0, 2), (QStringList{refused + "50 ms", refused + "100 ms"}));
    QVERIFY(!lines.all().join(QLatin1Char('\n')).contains("wrong"));

    MqttConnection nowhere(BrokerSettings(), quick(), lines.report());
    QVERIFY(!nowhere.start(error));
    QCOMPARE(error, QStringLiteral("no MQTT broker to publish to"));
    BrokerSettings missingca = brokers({broker.port()});
    missingca.tls = true;
    missingca.cafile = QStringLiteral("/no/such/ca.pem");
    MqttConnection untrusted(missingca, quick(), lines.report());
    QVERIFY(!untrusted.start(error));
    QVERIFY2(error.startsWith("cannot read the CA file '/no/such/ca.pem': "), qPrintable(error));
}

// A message libmosquitto refuses (a topic with a wildcard, which no
// publish may have) is told with its topic and takes no place among those
// in flight: more of them than may be in flight at once hold back no good
// message.
void TestMqttConnection::refusedpublishesdonotblock()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 5000);
    Lines lines;
    MqttConnection connection(brokers({broker.port()}), quick(), lines.report());
    QString error;
    QVERIFY2(connection.start(error), qPrintable(error));
    QVERIFY(subscriber.waitfor(will, "online"));
    std::vector<MqttMessage> refused;
    // 30 is more than the 20 places in flight: if refused messages held on to theirs, t/good would
    // never go out.
    for (int at = 0; at < 30; ++at)
        refused.push_back({QStringLiteral("t/bad/+/%1").arg(at), "x"});
    connection.keep(refused);
    connection.keep(QStringLiteral("t/good"), "1");
    QVERIFY(subscriber.waitfor(QStringLiteral("t/good"), "1"));
    connection.keep(QStringLiteral("t/good"), "2");
    QVERIFY(subscriber.waitfor(QStringLiteral("t/good"), "2"));
    QTRY_VERIFY_WITH_TIMEOUT(!lines.all().filter(QStringLiteral("cannot publish to MQTT topic 't/bad/+/0' (1 bytes): ")).isEmpty(),
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(!lines.all().filter(QStringLiteral("more publishes refused")).isEmpty(), 5000);
    // 30 refusals must fit in at most 10 lines, so they cannot be told one by one; the line with
    // "more publishes refused" sums up the rest.
    QVERIFY2(lines.all().size() <= 10, qPrintable(lines.all().join('\n')));
    QVERIFY(lines.all().filter(QStringLiteral("t/good")).isEmpty());
}

// A wait is written in seconds only when it is a whole number of them, so 1500 stays in ms and
// nothing is rounded; 0 stays in ms too. The :: is needed because the slot of the same name hides
// the function under test.
void TestMqttConnection::waittext()
{
    QCOMPARE(::waittext(0), QStringLiteral("0 ms"));
    QCOMPARE(::waittext(250), QStringLiteral("250 ms"));
    QCOMPARE(::waittext(1000), QStringLiteral("1 s"));
    QCOMPARE(::waittext(1500), QStringLiteral("1500 ms"));
    QCOMPARE(::waittext(60000), QStringLiteral("60 s"));
}

QTEST_GUILESS_MAIN(TestMqttConnection)
#include "test_mqttconnection.moc"
