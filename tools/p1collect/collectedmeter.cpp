#include "tools/p1collect/collectedmeter.h"

#include "telegram/fulltelegram.h"
#include "tools/p1collect/publisherretirement.h"
#include "tools/p1read/hadiscovery.h"
#include "tools/p1read/mqttpublisher.h"

#include <QDateTime>

#include <string_view>

namespace {

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString telegramtime(const FullTelegram &telegram)
{
    if (telegram.time.valid)
        return isotext(telegram.time);
    return telegram.time.raw.isEmpty() ? QStringLiteral("no time") : telegram.time.raw;
}

// The publisher's lines begin with the name of the program it was written
// for; the collector tells the meter instead.
QString withoutprogram(const QString &line)
{
    const int colon = line.indexOf(QStringLiteral(": "));
    return colon >= 0 ? line.mid(colon + 2) : line;
}

} // namespace

CollectedMeter::CollectedMeter(const MeterConfig &config, const MeterSurroundings &around, QObject *parent)
    : QObject(parent),
      meter(config),
      surroundings(around),
      mailbox(std::make_shared<Mailbox>()),
      reader(config.host, config.port, around.reader,
             [this](const QByteArray &block) { taketelegram(block); },
             [this](const QString &reason, int retryms) { lose(reason, retryms); }, this),
      brokerindex(around.mqtt.brokers.empty() ? 0 : around.firstbroker % around.mqtt.brokers.size())
{
    mailbox->meter = this;
    brokerretry.setSingleShot(true);
    connect(&brokerretry, &QTimer::timeout, this, &CollectedMeter::startpublisher);
}

CollectedMeter::~CollectedMeter()
{
    {
        const std::lock_guard<std::mutex> guard(mailbox->lock);
        mailbox->meter = nullptr;
    }
    surroundings.retirement->retire(std::move(publisher));
}

void CollectedMeter::start()
{
    reader.start();
}

void CollectedMeter::taketelegram(const QByteArray &block)
{
    const FullTelegram telegram = decodetelegram(std::string_view(block.constData(), size_t(block.size())));
    if (!telegram.complete)
        return;
    if (telegram.crc == CrcStatus::bad) {
        ++badcount;
        surroundings.log(QStringLiteral("meter %1: the telegram at %2 has a bad checksum (%3 sent, %4 computed); not published")
                             .arg(meter.name, telegramtime(telegram), hex4(telegram.crcsent), hex4(telegram.crccomputed)));
        return;
    }
    adddiscovery(telegram, meterid(telegram));
    state = statepayload(telegram, QDateTime::currentDateTime());
    ++publishedcount;
    if (publisher) {
        publisher->publishstate(state);
        return;
    }
    wantpublisher = true;
    if (!retiring && !brokerretry.isActive())
        startpublisher();
}

void CollectedMeter::lose(const QString &reason, int retryms)
{
    surroundings.log(QStringLiteral("meter %1: %2; connecting again in %3 ms").arg(meter.name, reason).arg(retryms));
    wantpublisher = false;
    brokerretry.stop();
    retirepublisher();
}

void CollectedMeter::startpublisher()
{
    if (!wantpublisher || publisher || retiring || surroundings.mqtt.brokers.empty())
        return;
    const BrokerAddress &broker = surroundings.mqtt.brokers.at(brokerindex);
    BrokerSettings settings;
    settings.host = broker.host;
    settings.port = broker.port;
    settings.user = surroundings.mqtt.user;
    settings.password = surroundings.mqtt.password;
    settings.passwordgiven = surroundings.mqtt.passwordgiven;
    settings.tls = surroundings.mqtt.tls;
    settings.cafile = surroundings.mqtt.cafile;
    const int mine = ++generation;
    const std::shared_ptr<Mailbox> box = mailbox;
    auto report = [box, mine](const QString &line) {
        const std::lock_guard<std::mutex> guard(box->lock);
        if (CollectedMeter *target = box->meter)
            QMetaObject::invokeMethod(target, [target, mine, line] { target->takereport(mine, line); }, Qt::QueuedConnection);
    };
    publisher = std::make_unique<MqttPublisher>(settings, report);
    QString error;
    if (!publisher->start(meter.topic, error)) {
        surroundings.log(QStringLiteral("meter %1: %2").arg(meter.name, error));
        publisher.reset();
        return;
    }
    wantpublisher = false;
    std::vector<MqttMessage> messages;
    for (const auto &sensor : sensors)
        messages.push_back(sensor.second);
    publisher->setdiscovery(messages);
    if (!state.isEmpty())
        publisher->publishstate(state);
}

void CollectedMeter::retirepublisher()
{
    if (!publisher)
        return;
    retiring = true;
    const std::shared_ptr<Mailbox> box = mailbox;
    surroundings.retirement->retire(std::move(publisher), [box] {
        const std::lock_guard<std::mutex> guard(box->lock);
        if (CollectedMeter *target = box->meter) {
            QMetaObject::invokeMethod(target, [target] {
                target->retiring = false;
                if (!target->brokerretry.isActive())
                    target->startpublisher();
            }, Qt::QueuedConnection);
        }
    });
}

void CollectedMeter::takereport(int from, const QString &line)
{
    if (from != generation || !publisher)
        return;
    surroundings.log(QStringLiteral("meter %1: %2").arg(meter.name, withoutprogram(line)));
    if (line.contains(QStringLiteral("connected to MQTT broker")) && !line.contains(QStringLiteral("retrying"))) {
        failedinround = 0;
        brokerbackoff.reset();
        return;
    }
    const std::size_t brokers = surroundings.mqtt.brokers.size();
    if (brokers < 2)
        return;  // the publisher retries its one broker by itself
    // Leave this broker for the next; after a whole round failed, back off.
    brokerindex = (brokerindex + 1) % brokers;
    ++failedinround;
    int waitms = 0;
    if (failedinround >= brokers) {
        failedinround = 0;
        waitms = brokerbackoff.next() * surroundings.brokerbackoffunitms;
    }
    surroundings.log(QStringLiteral("meter %1: moving to MQTT broker %2 in %3 ms").arg(meter.name, brokerfor(brokerindex)).arg(waitms));
    wantpublisher = true;
    retirepublisher();
    brokerretry.start(waitms);
}

void CollectedMeter::adddiscovery(const FullTelegram &telegram, const QString &meterid)
{
    QStringList codes;
    codes.reserve(int(telegram.readings.size()));
    for (const Reading &reading : telegram.readings)
        codes.append(readingcode(reading));
    if (codes == lastcodes)
        return;
    lastcodes = codes;
    bool grown = false;
    for (const auto &[id, message] : discoverymessages(telegram, meterid, meter.topic))
        grown = sensors.emplace(id, message).second || grown;
    if (!grown || !publisher)
        return;
    std::vector<MqttMessage> messages;
    for (const auto &sensor : sensors)
        messages.push_back(sensor.second);
    publisher->setdiscovery(messages);
}

QString CollectedMeter::brokerfor(std::size_t index) const
{
    const BrokerAddress &broker = surroundings.mqtt.brokers.at(index);
    return addresstext(broker.host, broker.port);
}
