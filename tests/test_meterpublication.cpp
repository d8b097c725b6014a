#include "publish/meterpublication.h"
#include "decodedlines.h"
#include "referencestate.h"

#include "publish/hadiscovery.h"
#include "publish/statewriter.h"
#include "publish/topics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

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

QTEST_GUILESS_MAIN(TestMeterPublication)
#include "test_meterpublication.moc"
