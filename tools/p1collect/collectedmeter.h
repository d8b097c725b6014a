#pragma once

#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/meterreader.h"
#include "tools/p1read/mqtttopics.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class MqttPublisher;
class PublisherRetirement;

// What every meter of a collector shares.
struct MeterSurroundings {
    CollectorMqtt mqtt;                       // the brokers and how to log in
    std::size_t firstbroker = 0;              // the broker each meter tries first
    PublisherRetirement *retirement = nullptr;
    std::function<void(const QString &line)> log;  // called on the collector's thread only
    ReaderTiming reader;
    int brokerbackoffunitms = 1000;           // one step of the back-off between broker rounds
};

// One meter of the collector: its reader and its MQTT publishing, exactly
// as p1read --follow --mqtt publishes a meter under its topic prefix
// (PREFIX/state, PREFIX/status with the last will "offline", the Home
// Assistant discovery messages; see MqttPublisher).
//
// Each meter has an MQTT connection of its own, so that its last will is
// its own status: a collector that dies leaves every one of its meters
// "offline". The connection is opened once the meter's first telegram with
// a good or absent checksum came, and closed ("offline") when the meter is
// lost (its bridge is down, closed the connection or went silent) and when
// the meter is destroyed. A telegram with a bad checksum is never
// published; a line says so. With several brokers, a broker that cannot be
// reached or goes away is left for the next in the list; once every broker
// of a round failed, the next round waits a back-off (1, 2, 4 ... 60 units).
//
// Lives on the collector's thread and never blocks it: publishers are
// stopped by surroundings.retirement.
class CollectedMeter : public QObject {
public:
    CollectedMeter(const MeterConfig &config, const MeterSurroundings &surroundings, QObject *parent = nullptr);
    // Hands its publisher to the retirement ("offline" follows there).
    ~CollectedMeter() override;

    // Starts reading. Call once.
    void start();

    const MeterConfig &config() const { return meter; }
    // Telegrams published, and refused for a bad checksum, so far.
    quint64 published() const { return publishedcount; }
    quint64 badchecksums() const { return badcount; }

private:
    void taketelegram(const QByteArray &block);
    void lose(const QString &reason, int retryms);
    void startpublisher();
    void retirepublisher();
    void takereport(int generation, const QString &line);
    void adddiscovery(const FullTelegram &telegram, const QString &meterid);
    QString brokerfor(std::size_t index) const;

    // Lets the publisher's threads reach this meter while it lives.
    struct Mailbox {
        std::mutex lock;
        CollectedMeter *meter = nullptr;
    };

    const MeterConfig meter;
    const MeterSurroundings &surroundings;
    std::shared_ptr<Mailbox> mailbox;
    MeterReader reader;

    std::unique_ptr<MqttPublisher> publisher;
    int generation = 0;           // of the current publisher; reports of older ones are ignored
    bool retiring = false;        // a publisher of this meter is being stopped
    bool wantpublisher = false;   // a telegram waits for a publisher to start
    std::size_t brokerindex = 0;  // into surroundings.mqtt.brokers
    std::size_t failedinround = 0;
    Backoff brokerbackoff;
    QTimer brokerretry;

    QByteArray state;             // the newest state published
    QStringList lastcodes;        // the reading codes of the last telegram
    std::map<QString, MqttMessage> sensors;
    quint64 publishedcount = 0;
    quint64 badcount = 0;
};
