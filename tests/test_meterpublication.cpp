#include "publish/meterpublication.h"
#include "decodedlines.h"
#include "referencestate.h"

#include "publish/hadiscovery.h"
#include "publish/statewriter.h"
#include "publish/topics.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cmath>
#include <vector>

// The one way from a meter's telegrams to its messages, as p1read and
// p1collect drive it: what each telegram and each fault of the link gives,
// with the clocks handed in.
class TestMeterPublication : public QObject {
    Q_OBJECT

private slots:
    void firsttelegram_data();
    void firsttelegram();
    void verdicts();
    void diagnosticsperiod_data();
    void diagnosticsperiod();
    void faults();
    void forgetsthemeter();
    void keepsinthestore();
    void livefigures_data();
    void livefigures();
    void tariffreadagain();
};

namespace {

// Noon of 15 March 2024 (UTC), and a monotonic clock of its own.
constexpr qint64 noonms = 1710504000000;
constexpr qint64 bootms = 5000;

FullTelegram sample(const QString &name)
{
    return decodetelegram(view(readfile(samplepath(name))));
}

MeterPublication::Moment at(qint64 seconds)
{
    return {noonms + seconds * 1000, bootms + seconds * 1000};
}

QJsonObject diagnosticsof(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The tariff of text, read from a file.
std::shared_ptr<const Tariff> tariffof(const QByteArray &text)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tariff.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return nullptr;
    file.close();
    auto tariff = std::make_shared<Tariff>();
    if (!readtariff(file.fileName(), *tariff).isEmpty())
        return nullptr;
    return tariff;
}

// A telegram of a Dutch meter at TIME (YYMMDDhhmmss, winter), with its
// registers, tariff in force and power; the power left out when negative.
FullTelegram metertelegram(const char *time, double t1, double t2, int tariff, double power)
{
    QList<QByteArray> lines{QByteArray("0-0:1.0.0(") + time + "W)", "0-0:96.1.1(4B414C31)",
                            "1-0:1.8.1(" + QByteArray::number(t1, 'f', 3) + "*kWh)",
                            "1-0:1.8.2(" + QByteArray::number(t2, 'f', 3) + "*kWh)",
                            "0-0:96.14.0(000" + QByteArray::number(tariff) + ")"};
    if (power >= 0)
        lines << "1-0:1.7.0(" + QByteArray::number(power, 'f', 3) + "*kW)";
    return decodedlines(lines);
}

QJsonObject stateof(const MeterPublication::Messages &messages)
{
    return QJsonDocument::fromJson(messages.state).object();
}

// The unique ids of the live sensors among messages' discovery.
QStringList livesensors(const MeterPublication::Messages &messages)
{
    QStringList found;
    if (!messages.discovery)
        return found;
    for (std::size_t index = 0; index < messages.discovery->size(); ++index) {
        const QString topic = messages.discovery->topic(index);
        for (const char *member : {"quarter_demand_kw", "quarter_projected_kw", "month_peak_kw", "peak_headroom_kw",
                                   "peak_warning", "price_now", "cost_today"})
            if (topic.endsWith(QLatin1Char('_') + QLatin1String(member) + QStringLiteral("/config")))
                found << QLatin1String(member);
    }
    found.sort();
    return found;
}

} // namespace

void TestMeterPublication::firsttelegram_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("prefix");    // given; empty: none
    QTest::addColumn<QString>("expected");  // the prefix it publishes under
    QTest::newRow("DSMR 5, prefix of its id") << "sample_gaschannel2.txt" << "" << "kestrum/KST5000000000511";
    QTest::newRow("DSMR 5, prefix given") << "sample_gaschannel2.txt" << "house/meter" << "house/meter";
    QTest::newRow("Swiss, tariff totals") << "sample_switzerland.txt" << "" << "kestrum/41234567";
    QTest::newRow("M-Bus and failures") << "sample_powerfailures.txt" << "p" << "p";
}

void TestMeterPublication::firsttelegram()
{
    // The first telegram brings the state, every sensor of the meter (its
    // readings', its totals' and its diagnostics') and the diagnostics.
    QFETCH(QString, sample);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    const FullTelegram telegram = ::sample(sample);
    StateWriter writer;
    MeterPublication publication(prefix, 60000, writer);
    const MeterPublication::Messages messages = publication.take(telegram, at(0));
    QCOMPARE(messages.verdict, MeterPublication::Verdict::published);
    QCOMPARE(publication.prefix(), expected);
    QCOMPARE(publication.meterid(), meterid(telegram));
    QCOMPARE(messages.state, referencestatepayload(telegram, QDateTime::fromMSecsSinceEpoch(noonms)));

    QVERIFY(messages.discovery);
    std::map<QString, MqttMessage> wanted = discoverymessages(telegram, meterid(telegram), expected);
    wanted.merge(diagnosticsdiscovery(telegram, meterid(telegram), expected));
    QCOMPARE(messages.discovery->size(), wanted.size());
    std::size_t index = 0;
    for (const auto &[id, message] : wanted) {
        QCOMPARE(messages.discovery->topic(index), message.topic);
        QCOMPARE(messages.discovery->payload(index), message.payload);
        ++index;
    }
    const QJsonObject diagnostics = diagnosticsof(messages.diagnostics);
    QCOMPARE(diagnostics.value("telegrams").toInt(), 1);
    QVERIFY(!diagnostics.contains("store_dropped"));
}

void TestMeterPublication::verdicts()
{
    // Unfinished telegrams are neither counted nor published; one with a
    // bad checksum is counted and not published; the sensors go again only
    // when a telegram brings one not held before.
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), 0, writer);
    FullTelegram cut = decodedlines({"1-0:1.7.0(1*kW)"});
    cut.complete = false;
    MeterPublication::Messages messages = publication.take(cut, at(0));
    QCOMPARE(messages.verdict, MeterPublication::Verdict::unfinished);
    QVERIFY(messages.state.isEmpty() && messages.diagnostics.isEmpty() && !messages.discovery);

    const FullTelegram bad = sample(QStringLiteral("sample_badcrc.txt"));
    QCOMPARE(bad.crc, CrcStatus::bad);
    messages = publication.take(bad, at(1));
    QCOMPARE(messages.verdict, MeterPublication::Verdict::badchecksum);
    QVERIFY(messages.state.isEmpty() && !messages.discovery);
    QCOMPARE(diagnosticsof(messages.diagnostics).value("checksum_failures").toInt(), 1);
    QCOMPARE(diagnosticsof(messages.diagnostics).value("telegrams").toInt(), 1);
    QVERIFY(publication.meterid().isEmpty());
    QVERIFY(badchecksumnote(bad).contains(QStringLiteral("has a bad checksum")));

    messages = publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), at(2));
    QCOMPARE(messages.verdict, MeterPublication::Verdict::published);
    QVERIFY(messages.discovery);
    const std::size_t first = messages.discovery->size();
    messages = publication.take(decodedlines({"1-0:1.7.0(2*kW)"}), at(3));
    QVERIFY(!messages.discovery);
    messages = publication.take(decodedlines({"1-0:1.7.0(2*kW)", "1-0:32.7.0(230*V)"}), at(4));
    QVERIFY(messages.discovery);
    QCOMPARE(messages.discovery->size(), first + 1);
    // Codes that change back bring no sensor not held before.
    messages = publication.take(decodedlines({"1-0:1.7.0(3*kW)"}), at(5));
    QVERIFY(!messages.discovery);
    QCOMPARE(diagnosticsof(messages.diagnostics).value("telegrams").toInt(), 5);
}

void TestMeterPublication::diagnosticsperiod_data()
{
    QTest::addColumn<qint64>("periodms");
    QTest::addColumn<qint64>("wallstepms");  // how the wall clock moves on each second
    QTest::addColumn<QList<int>>("sentat");  // the seconds whose telegram brings the diagnostics

    QTest::newRow("every telegram") << qint64(0) << qint64(1000) << QList<int>{0, 1, 2, 59, 60, 61, 120, 150};
    QTest::newRow("once a minute") << qint64(60000) << qint64(1000) << QList<int>{0, 60, 120};
    QTest::newRow("wall clock set back") << qint64(60000) << qint64(-3600000) << QList<int>{0, 60, 120};
}

void TestMeterPublication::diagnosticsperiod()
{
    // The period runs on the monotonic clock, whatever the wall clock does.
    QFETCH(qint64, periodms);
    QFETCH(qint64, wallstepms);
    QFETCH(QList<int>, sentat);
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), periodms, writer);
    QList<int> sent;
    for (const int second : {0, 1, 2, 59, 60, 61, 120, 150}) {
        const MeterPublication::Moment now{noonms + second * wallstepms, bootms + second * 1000};
        if (!publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), now).diagnostics.isEmpty())
            sent << second;
    }
    QCOMPARE(sent, sentat);
}

void TestMeterPublication::faults()
{
    // Faults are counted and their diagnostics go at once, the minute of
    // the telegrams starting again from them.
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), 60000, writer);
    QVERIFY(!publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), at(0)).diagnostics.isEmpty());
    QVERIFY(publication.framesfailed(0, at(1)).isEmpty());
    QJsonObject diagnostics = diagnosticsof(publication.framesfailed(2, at(1)));
    QCOMPARE(diagnostics.value("decryption_failures").toInt(), 2);
    QCOMPARE(diagnostics.value("telegrams_dropped").toInt(), 0);
    QVERIFY(publication.telegramsdropped(0, at(2)).isEmpty());
    publication.telegramsdropped(1, at(2));
    diagnostics = diagnosticsof(publication.telegramsdropped(2, at(3)));
    QCOMPARE(diagnostics.value("telegrams_dropped").toInt(), 3);
    diagnostics = diagnosticsof(publication.linklost(QStringLiteral("127.0.0.1:2023 closed the connection"), at(30)));
    QCOMPARE(diagnostics.value("reconnects").toInt(), 1);
    QCOMPARE(diagnostics.value("last_error").toString(), QStringLiteral("127.0.0.1:2023 closed the connection"));
    QCOMPARE(QDateTime::fromString(diagnostics.value("last_error_time").toString(), Qt::ISODate),
             QDateTime::fromMSecsSinceEpoch(at(30).wallms));
    QVERIFY(publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), at(61)).diagnostics.isEmpty());
    QVERIFY(!publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), at(90)).diagnostics.isEmpty());
}

void TestMeterPublication::forgetsthemeter()
{
    // The id is that of the first telegram until the meter is forgotten
    // (a lost link in p1collect); then the next one's holds, and its sensors
    // come out whole again under the prefix, which stays.
    StateWriter writer;
    MeterPublication publication(QString(), 0, writer);
    const FullTelegram first = decodedlines({"0-0:96.1.1(4B414C31)", "1-0:1.7.0(1*kW)"});
    const FullTelegram second = decodedlines({"0-0:96.1.1(4B414C32)", "1-0:1.7.0(1*kW)"});
    QVERIFY(publication.take(first, at(0)).discovery);
    const QString id = publication.meterid();
    QCOMPARE(publication.prefix(), QStringLiteral("kestrum/") + id);
    QVERIFY(!publication.take(second, at(1)).discovery);
    QCOMPARE(publication.meterid(), id);

    publication.forget();
    const MeterPublication::Messages messages = publication.take(second, at(2));
    QVERIFY(messages.discovery);
    QCOMPARE(publication.meterid(), meterid(second));
    QVERIFY(publication.meterid() != id);
    QCOMPARE(publication.prefix(), QStringLiteral("kestrum/") + id);
    QVERIFY(messages.discovery->topic(0).contains(publication.meterid()));
    QCOMPARE(diagnosticsof(messages.diagnostics).value("telegrams").toInt(), 3);
}

void TestMeterPublication::keepsinthestore()
{
    // Only telegrams published reach the store, with when they came, and
    // what it dropped or kept out shows in the diagnostics of the same telegram.
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), 0, writer);
    std::vector<qint64> kept;
    publication.keepin([&kept](const FullTelegram &, qint64 receivedms) {
        kept.push_back(receivedms);
        return MeterPublication::Kept{qint64(kept.size() * 10), 3};
    });
    publication.take(sample(QStringLiteral("sample_badcrc.txt")), at(0));
    QVERIFY(kept.empty());
    const MeterPublication::Messages messages = publication.take(decodedlines({"1-0:1.7.0(1*kW)"}), at(1));
    QCOMPARE(kept, std::vector<qint64>{at(1).wallms});
    QCOMPARE(diagnosticsof(messages.diagnostics).value("store_dropped").toInt(), 10);
    QCOMPARE(diagnosticsof(messages.diagnostics).value("store_future").toInt(), 3);
}

void TestMeterPublication::livefigures_data()
{
    QTest::addColumn<QByteArray>("tariff");       // the tariff file; empty: none
    QTest::addColumn<double>("warningkw");        // 0: no threshold of one's own
    QTest::addColumn<double>("power");            // kW now; negative: not sent
    QTest::addColumn<QJsonObject>("figures");     // what the second state holds of them
    QTest::addColumn<QStringList>("sensors");     // the live sensors offered
    const QStringList peaks{"month_peak_kw", "peak_headroom_kw", "peak_warning", "quarter_demand_kw", "quarter_projected_kw"};
    QStringList all = QStringList{"cost_today", "price_now"} + peaks;
    all.sort();
    // 12:05, 0.25 kWh since 12:00 (the quarter's own first reading), 3 kW now:
    // demand 1 kW, heading for 4 * (0.25 + 3 / 6) = 3 kW; limit the floor 2.5 kW,
    // headroom (2.5 / 4 - 0.25) * 6 - 3; no quarter closed, no peak known.
    QTest::newRow("tariff: every figure but the peak")
        << QByteArray("[import]\nt1 = 0.20\nt2 = 0.30\n") << 0.0 << 3.0
        << QJsonObject{{"quarter_demand_kw", 1.0}, {"quarter_projected_kw", 3.0}, {"peak_headroom_kw", -0.75},
                       {"peak_warning", true}, {"price_now", 0.2}, {"cost_today", 0.05}}
        << all;
    QTest::newRow("tariff with a floor of its own")
        << QByteArray("[import]\nprice = 0.25\ncharges = 0.05\ntax = 0.1\n[capacity]\nfloor = 4\n") << 0.0 << 3.0
        << QJsonObject{{"quarter_demand_kw", 1.0}, {"quarter_projected_kw", 3.0}, {"peak_headroom_kw", 1.5},
                       {"peak_warning", false}, {"price_now", 0.33}, {"cost_today", 0.0825}}
        << all;
    QTest::newRow("tariff without prices") << QByteArray("[capacity]\nfloor = 2\n") << 0.0 << 1.0
        << QJsonObject{{"quarter_demand_kw", 1.0}, {"quarter_projected_kw", 1.667}, {"peak_headroom_kw", 0.5},
                       {"peak_warning", false}}
        << peaks;
    QTest::newRow("a threshold alone") << QByteArray() << 2.0 << 3.0
        << QJsonObject{{"quarter_demand_kw", 1.0}, {"quarter_projected_kw", 3.0}, {"peak_headroom_kw", -1.5},
                       {"peak_warning", true}}
        << peaks;
    QTest::newRow("no power: where the quarter heads is not known") << QByteArray() << 2.0 << -1.0
        << QJsonObject{{"quarter_demand_kw", 1.0}} << peaks;
    QTest::newRow("neither") << QByteArray() << 0.0 << 3.0 << QJsonObject() << QStringList();
}

// The figures a tracked meter's states hold, and the sensors it offers;
// each state is the writer's with them, and without tracking the state is
// the one it always was.
void TestMeterPublication::livefigures()
{
    QFETCH(QByteArray, tariff);
    QFETCH(double, warningkw);
    QFETCH(double, power);
    QFETCH(QJsonObject, figures);
    QFETCH(QStringList, sensors);
    MeterPublication::CostTracking costs;
    if (!tariff.isEmpty()) {
        costs.tariff = tariffof(tariff);
        QVERIFY(costs.tariff);
    }
    if (warningkw > 0)
        costs.warningkw = warningkw;
    costs.zone = MeterZone().timezone();
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), 0, writer);
    publication.trackcosts(costs);
    const FullTelegram first = metertelegram("260115120000", 100.0, 50.0, 1, power);
    const FullTelegram second = metertelegram("260115120500", 100.25, 50.0, 1, power);
    const MeterPublication::Messages opening = publication.take(first, at(0));
    QCOMPARE(livesensors(opening), sensors);
    const MeterPublication::Messages messages = publication.take(second, at(300));
    const QJsonObject state = stateof(messages);
    for (const char *member : {"quarter_demand_kw", "quarter_projected_kw", "month_peak_kw", "peak_headroom_kw",
                               "peak_warning", "price_now", "cost_today"}) {
        const QString key = QLatin1String(member);
        QVERIFY2(state.contains(key) == figures.contains(key), member);
        if (figures.value(key).isBool())
            QCOMPARE(state.value(key).toBool(), figures.value(key).toBool());
        else if (figures.contains(key))
            QVERIFY2(std::fabs(state.value(key).toDouble() - figures.value(key).toDouble()) < 1e-9,
                     qPrintable(key + QLatin1Char(' ') + QString::number(state.value(key).toDouble())));
    }
    QCOMPARE(messages.state, referencestatepayload(second, QDateTime::fromMSecsSinceEpoch(at(300).wallms), publication.live()));
    if (figures.isEmpty()) {
        QVERIFY(!publication.live());
        StateWriter plain;
        QCOMPARE(messages.state, plain.payload(second, at(300).wallms));
    }
}

// A tariff read again prices what comes from then on; the quarter and the
// day so far stay, and the sensors come whole again when the prices came.
void TestMeterPublication::tariffreadagain()
{
    StateWriter writer;
    MeterPublication publication(QStringLiteral("p"), 0, writer);
    publication.trackcosts({nullptr, MeterZone().timezone(), 3.0});
    QVERIFY(publication.take(metertelegram("260115120000", 100.0, 50.0, 1, 1.0), at(0)).discovery);
    QVERIFY(!publication.take(metertelegram("260115120100", 100.1, 50.0, 1, 1.0), at(60)).discovery);
    publication.usetariff(tariffof("[import]\nprice = 0.20\n"));
    const MeterPublication::Messages priced = publication.take(metertelegram("260115120200", 100.2, 50.0, 1, 1.0), at(120));
    QCOMPARE(livesensors(priced).size(), 7);
    QJsonObject state = stateof(priced);
    QCOMPARE(state.value("quarter_demand_kw").toDouble(), 0.8);  // 0.2 kWh since 12:00
    QCOMPARE(state.value("cost_today").toDouble(), 0.02);         // the step since the tariff came
    publication.usetariff(tariffof("[import]\nprice = 0.40\n"));
    const MeterPublication::Messages dearer = publication.take(metertelegram("260115120300", 100.3, 50.0, 1, 1.0), at(180));
    QVERIFY(!dearer.discovery);
    state = stateof(dearer);
    QCOMPARE(state.value("quarter_demand_kw").toDouble(), 1.2);
    QCOMPARE(state.value("price_now").toDouble(), 0.4);
    QCOMPARE(state.value("cost_today").toDouble(), 0.06);
}

QTEST_GUILESS_MAIN(TestMeterPublication)
#include "test_meterpublication.moc"
