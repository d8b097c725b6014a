// The live figures of a meter's quarter hour, end to end: p1bridge's
// simulated meter draws a load the test sets and raises within a quarter
// hour (--load-file, on a fast clock), p1read --follow --mqtt --tariff and
// p1collect (tariff =, peak-warning =) read it at once, and a real
// subscriber on a real mosquitto checks every state against the figures
// worked out by hand from the load drawn.

#include "mosquittobroker.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// The simulated meter's clock: 60 times as fast as the wall clock from a
// weekday noon, one telegram a real second, so that each telegram is a
// minute later and a quarter hour passes in 15 s.
constexpr int speed = 60;
const char *const simulatedstart = "2026-01-15T12:00";
constexpr double firstload = 1.0;   // kW, from the start
constexpr double raisedload = 4.0;  // kW, from about 12:05 on
constexpr double price = 0.25;      // EUR per kWh, every hour
constexpr double floorkw = 2.5;     // the tariff's floor
constexpr double ownwarning = 1.5;  // kW, peak-warning = of the meter without a tariff

// What a state says, and the live figures it holds.
struct State {
    qint64 time = 0;  // the meter's, seconds since the epoch
    double power = 0; // 1-0:1.7.0
    QJsonObject object;
};

std::optional<State> stateof(const QByteArray &payload)
{
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const QDateTime time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    const QJsonValue power =
        object.value(QStringLiteral("readings")).toObject().value(QStringLiteral("1-0:1.7.0")).toObject().value(QStringLiteral("value"));
    if (!time.isValid() || !power.isDouble())
        return std::nullopt;
    return State{time.toSecsSinceEpoch(), power.toDouble(), object};
}

QString describe(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

class TestLiveCosts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void figuresAsTheLoadRises_data();
    void figuresAsTheLoadRises();
    void sensors_data();
    void sensors();
    void mistakes_data();
    void mistakes();

private:
    QString filepath(const QString &name) const { return directory.filePath(name); }
    void writefile(const QString &name, const QByteArray &text);

    QTemporaryDir directory;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<MqttSubscriber> subscriber;
    QProcess bridge;
    QProcess otherbridge;  // another meter (another id, so other sensors), the same load
    QProcess reader;
    QProcess collector;
    QString tariff;
    bool raised = false;
};

void TestLiveCosts::writefile(const QString &name, const QByteArray &text)
{
    QFile file(filepath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

// One run of the bridges for every case: p1read and p1collect's meters read
// the same telegrams while the load rises.
void TestLiveCosts::initTestCase()
{
    QVERIFY(directory.isValid());
    broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(broker->start(), "mosquitto did not start");
    subscriber = std::make_unique<MqttSubscriber>(broker->port(), QString(), QByteArray(), QStringLiteral("#"));
    QTRY_VERIFY_WITH_TIMEOUT(subscriber->subscribed(), 5000);

    writefile(QStringLiteral("tariff.ini"), "[import]\nprice = 0.25\n[capacity]\nfloor = 2.5\n");
    tariff = filepath(QStringLiteral("tariff.ini"));
    writefile(QStringLiteral("load"), "1.0\n");
    const auto startbridge = [this](QProcess &process, const char *meter, QString &port) {
        startprogram(process, QStringLiteral(P1BRIDGE_PATH),
                     {"--port", "0", "--meter", meter, "--speed", QString::number(speed), "--start",
                      QString::fromLatin1(simulatedstart), "--load-file", filepath(QStringLiteral("load"))});
        QVERIFY(process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QRegularExpressionMatch listening = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                                                      .match(QString::fromLocal8Bit(process.readLine()));
        QVERIFY(listening.hasMatch());
        port = listening.captured(1);
    };
    QString port, otherport;
    startbridge(bridge, "dsmr50", port);
    startbridge(otherbridge, "dsmr42", otherport);
    QVERIFY(!port.isEmpty() && !otherport.isEmpty());

    writefile(QStringLiteral("meters.ini"),
              "[mqtt]\nbroker = " + broker->address().toUtf8() + "\n"
              "[meter/priced]\nconnect = 127.0.0.1:" + port.toUtf8() + "\ntopic = live/priced\ntariff = " + tariff.toUtf8() + "\n"
              "[meter/own]\nconnect = 127.0.0.1:" + otherport.toUtf8() + "\ntopic = live/own\npeak-warning = 1.5\n"
              "[meter/plain]\nconnect = 127.0.0.1:" + port.toUtf8() + "\ntopic = live/plain\n");
    // The collector in a locale that writes a decimal comma: the figures keep their point.
    startprogram(collector, QStringLiteral(P1COLLECT_PATH), {"--config", filepath(QStringLiteral("meters.ini"))},
                 QStringLiteral("nl_NL.UTF-8"));
    startprogram(reader, QStringLiteral(P1READ_PATH),
                 {"--connect", "127.0.0.1", port, "--follow", "--mqtt", broker->address(), "--topic", "live/p1read",
                  "--tariff", tariff});
    QVERIFY(collector.waitForStarted(5000));
    QVERIFY(reader.waitForStarted(5000));

    // The load rises once every reader published a state at 12:05 or later.
    const qint64 raiseat = QDateTime::fromString(QStringLiteral("2026-01-15T12:05:00+01:00"), Qt::ISODate).toSecsSinceEpoch();
    const qint64 lastat = QDateTime::fromString(QStringLiteral("2026-01-15T12:13:00+01:00"), Qt::ISODate).toSecsSinceEpoch();
    const auto reached = [this](const QString &topic, qint64 time) {
        return subscriber->waitfor(topic + QStringLiteral("/state"), [time](const ReceivedMessage &message) {
            const std::optional<State> state = stateof(message.payload);
            return state && state->time >= time;
        }, 20000);
    };
    for (const char *topic : {"live/p1read", "live/priced", "live/own", "live/plain"})
        QVERIFY2(reached(QLatin1String(topic), raiseat), topic);
    writefile(QStringLiteral("load"), "4.0\n");
    raised = true;
    for (const char *topic : {"live/p1read", "live/priced", "live/own", "live/plain"})
        QVERIFY2(reached(QLatin1String(topic), lastat), topic);
}

void TestLiveCosts::cleanupTestCase()
{
    stopprocess(reader);
    stopprocess(collector);
    stopprocess(bridge);
    stopprocess(otherbridge);
}

void TestLiveCosts::figuresAsTheLoadRises_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<double>("limit");  // kW
    QTest::addColumn<bool>("priced");
    QTest::newRow("p1read --tariff") << "live/p1read" << floorkw << true;
    QTest::newRow("p1collect tariff =") << "live/priced" << floorkw << true;
    QTest::newRow("p1collect peak-warning =") << "live/own" << ownwarning << false;
}

// Every state of the first quarter hour, worked out from the load: the
// energy of each step since the first state is the power the meter shows
// at its end times its length (the simulated household draws it all
// through the step), the quarter's energy so far their sum.
void TestLiveCosts::figuresAsTheLoadRises()
{
    QFETCH(QString, topic);
    QFETCH(double, limit);
    QFETCH(bool, priced);
    QVERIFY(raised);
    std::vector<State> states;
    for (const QByteArray &payload : subscriber->payloads(topic + QStringLiteral("/state"))) {
        const std::optional<State> state = stateof(payload);
        QVERIFY2(state, payload.constData());
        states.push_back(*state);
    }
    QVERIFY(states.size() >= 8);
    const qint64 quarterend = QDateTime::fromString(QStringLiteral("2026-01-15T12:15:00+01:00"), Qt::ISODate).toSecsSinceEpoch();
    double sofar = 0;  // kWh
    bool sawlow = false, sawhigh = false, sawwarning = false;
    for (std::size_t at = 0; at < states.size(); ++at) {
        const State &state = states[at];
        if (state.time >= quarterend)
            break;
        if (at > 0) {
            QVERIFY2(state.time - states[at - 1].time <= 61, "a telegram was missed");
            sofar += state.power * double(state.time - states[at - 1].time) / 3600;
        }
        const double hoursleft = double(quarterend - state.time) / 3600;
        const double projected = 4 * (sofar + state.power * hoursleft);
        const double headroom = (limit / 4 - sofar) / hoursleft - state.power;
        const QJsonObject &live = state.object;
        const QString where = describe(live);
        // A minute's energy shows to the watt hour in the registers, the time to the second.
        const double tolerance = 0.02;
        QVERIFY2(std::fabs(live.value(QStringLiteral("quarter_demand_kw")).toDouble(-1) - 4 * sofar) < tolerance, qPrintable(where));
        QVERIFY2(std::fabs(live.value(QStringLiteral("quarter_projected_kw")).toDouble(-1) - projected) < tolerance, qPrintable(where));
        // The headroom spreads the energy left over the time left: its error grows as that shrinks.
        QVERIFY2(std::fabs(live.value(QStringLiteral("peak_headroom_kw")).toDouble(-100) - headroom) < tolerance + 0.004 / hoursleft,
                 qPrintable(where));
        QVERIFY2(live.value(QStringLiteral("peak_warning")).isBool(), qPrintable(where));
        if (std::fabs(projected - limit) > tolerance)
            QVERIFY2(live.value(QStringLiteral("peak_warning")).toBool() == (projected > limit), qPrintable(where));
        // No quarter closed yet, and the meter sends no peak of its own: the month's peak is not known.
        QVERIFY2(!live.contains(QStringLiteral("month_peak_kw")), qPrintable(where));
        if (priced) {
            QCOMPARE(live.value(QStringLiteral("price_now")).toDouble(), price);
            QVERIFY2(std::fabs(live.value(QStringLiteral("cost_today")).toDouble(-1) - sofar * price) < 0.001, qPrintable(where));
        } else {
            QVERIFY2(!live.contains(QStringLiteral("price_now")) && !live.contains(QStringLiteral("cost_today")), qPrintable(where));
        }
        sawlow = sawlow || state.power == firstload;
        sawhigh = sawhigh || state.power == raisedload;
        sawwarning = sawwarning || live.value(QStringLiteral("peak_warning")).toBool();
    }
    QVERIFY(sawlow && sawhigh);
    // At 1 kW the quarter heads for 1 kW at most; at 4 kW from 12:05 past either limit.
    QVERIFY(sawwarning);
    QVERIFY(!states.front().object.value(QStringLiteral("peak_warning")).toBool());
}

void TestLiveCosts::sensors_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<bool>("priced");
    QTest::newRow("p1read --tariff") << "live/p1read" << true << true;
    QTest::newRow("p1collect tariff =") << "live/priced" << true << true;
    QTest::newRow("p1collect peak-warning =") << "live/own" << true << false;
    QTest::newRow("p1collect without either") << "live/plain" << false << false;
}

// Home Assistant's sensors of the live figures, of the meters that have them.
void TestLiveCosts::sensors()
{
    QFETCH(QString, topic);
    QFETCH(bool, tracked);
    QFETCH(bool, priced);
    std::map<QString, QJsonObject> configs;  // by member
    for (const ReceivedMessage &message : subscriber->messages()) {
        if (!message.topic.startsWith(QLatin1String("homeassistant/")))
            continue;
        const QJsonObject config = QJsonDocument::fromJson(message.payload).object();
        if (config.value(QStringLiteral("state_topic")).toString() != topic + QStringLiteral("/state"))
            continue;
        const QString id = config.value(QStringLiteral("unique_id")).toString();
        for (const char *member : {"quarter_demand_kw", "quarter_projected_kw", "month_peak_kw", "peak_headroom_kw",
                                   "peak_warning", "price_now", "cost_today"}) {
            if (id.endsWith(QLatin1Char('_') + QLatin1String(member))) {
                configs[QLatin1String(member)] = config;
                QCOMPARE(message.topic.startsWith(QLatin1String("homeassistant/binary_sensor/")),
                         QByteArray(member) == "peak_warning");
            }
        }
    }
    if (!tracked) {
        // Nor are there figures in its states: the payload is as it always was.
        QVERIFY(configs.empty());
        const QByteArray last = subscriber->last(topic + QStringLiteral("/state"));
        QVERIFY(last.contains("\"readings\""));
        for (const char *member : {"quarter_demand_kw", "peak_warning", "cost_today"})
            QVERIFY(!last.contains(member));
        return;
    }
    for (const char *power : {"quarter_demand_kw", "quarter_projected_kw", "month_peak_kw", "peak_headroom_kw"}) {
        const QJsonObject config = configs[QLatin1String(power)];
        QCOMPARE(config.value(QStringLiteral("device_class")).toString(), QStringLiteral("power"));
        QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("kW"));
        QCOMPARE(config.value(QStringLiteral("state_class")).toString(), QStringLiteral("measurement"));
    }
    const QJsonObject warning = configs[QStringLiteral("peak_warning")];
    QCOMPARE(warning.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
    QVERIFY(!warning.contains(QStringLiteral("unit_of_measurement")));
    QCOMPARE(configs.count(QStringLiteral("cost_today")), std::size_t(priced));
    QCOMPARE(configs.count(QStringLiteral("price_now")), std::size_t(priced));
    if (priced) {
        // Home Assistant takes a monetary sensor only without state_class measurement.
        const QJsonObject cost = configs[QStringLiteral("cost_today")];
        QCOMPARE(cost.value(QStringLiteral("device_class")).toString(), QStringLiteral("monetary"));
        QCOMPARE(cost.value(QStringLiteral("state_class")).toString(), QStringLiteral("total"));
        QCOMPARE(cost.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("EUR"));
        const QJsonObject pricenow = configs[QStringLiteral("price_now")];
        QVERIFY(!pricenow.contains(QStringLiteral("device_class")));
        QCOMPARE(pricenow.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("EUR/kWh"));
    }
}

void TestLiveCosts::mistakes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");  // written before, in meters.ini's folder
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");  // a line of standard error, %1 the folder
    const QString p1read = QStringLiteral(P1READ_PATH);
    const QString p1collect = QStringLiteral(P1COLLECT_PATH);
    const QStringList follow{"--connect", "127.0.0.1", "1", "--follow", "--mqtt", "127.0.0.1:1"};
    QTest::newRow("p1read: a mistake in the tariff")
        << p1read << follow + QStringList{"--tariff", "%1/typo.ini"} << "typo.ini" << QByteArray("[import]\nprise = 0.25\n")
        << "p1read: %1/typo.ini:2: prise: unknown key";
    QTest::newRow("p1read: no tariff file")
        << p1read << follow + QStringList{"--tariff", "%1/none.ini"} << "" << QByteArray()
        << "p1read: %1/none.ini: cannot read the tariff";
    QTest::newRow("p1read: --tariff --follow without --mqtt")
        << p1read << QStringList{"--connect", "127.0.0.1", "1", "--follow", "--tariff", "%1/tariff.ini"} << "" << QByteArray()
        << "p1read: option '--tariff' with '--follow' needs '--mqtt'";
    QTest::newRow("p1read: --peak-warning without --follow")
        << p1read << QStringList{"--connect", "127.0.0.1", "1", "--mqtt", "127.0.0.1:1", "--peak-warning", "2"} << "" << QByteArray()
        << "p1read: option '--peak-warning' needs '--follow' and '--mqtt'";
    QTest::newRow("p1read: --peak-warning with a comma")
        << p1read << follow + QStringList{"--peak-warning", "2,5"} << "" << QByteArray()
        << "p1read: option '--peak-warning' needs a power in kW above 0, such as 3.5, not '2,5'";
    QTest::newRow("p1bridge: no load file")
        << QStringLiteral(P1BRIDGE_PATH) << QStringList{"--port", "0", "--load-file", "%1/none"} << "" << QByteArray()
        << "p1bridge: --load-file: cannot read the load file '%1/none'";
    QTest::newRow("p1bridge: no load in the file")
        << QStringLiteral(P1BRIDGE_PATH) << QStringList{"--port", "0", "--load-file", "%1/load"} << "load" << QByteArray("2,5\n")
        << "p1bridge: --load-file: the load file '%1/load' holds no load in kW";
    const QByteArray mqtt = "[mqtt]\nbroker = 127.0.0.1:1\n[meter/a]\nconnect = 127.0.0.1:1\n";
    QTest::newRow("p1collect: a mistake in the tariff")
        << p1collect << QStringList{"--config", "%1/bad.ini"} << "bad.ini" << mqtt + "tariff = %1/typo.ini\n"
        << "%1/bad.ini:5: tariff: %1/typo.ini:2: prise: unknown key";
    QTest::newRow("p1collect: peak-warning no number")
        << p1collect << QStringList{"--config", "%1/bad.ini"} << "bad.ini" << mqtt + "peak-warning = lots\n"
        << "%1/bad.ini:5: peak-warning: 'lots' is no power in kW above 0, such as 3.5";
}

// A tariff or load file that cannot be read, or options that do not go together, end the
// program at once with status 2 and say what and where.
void TestLiveCosts::mistakes()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.path();
    QFile typo(folder.filePath(QStringLiteral("typo.ini")));
    QVERIFY(typo.open(QIODevice::WriteOnly));
    typo.write("[import]\nprise = 0.25\n");
    typo.close();
    if (!file.isEmpty()) {
        QFile out(folder.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QString::fromUtf8(text).replace(QStringLiteral("%1"), path).toUtf8());
    }
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%1"), path);
    const ProgramRun run = runprogram(program, arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(message.replace(QStringLiteral("%1"), path)), run.err.constData());
}

QTEST_GUILESS_MAIN(TestLiveCosts)
#include "test_livecosts.moc"
