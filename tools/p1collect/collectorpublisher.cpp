#include "tools/p1collect/collectorpublisher.h"

#include "tools/p1read/backoff.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int keepaliveseconds = 30;
// How long a broker may take to accept a connection once asked.
constexpr int answerwaitms = 30 * 1000;
// The longest one wait in poll(); keep-alives are sent between them.
constexpr int pollms = 1000;
// Not a mosquitto result: no CONNACK in time.
constexpr int noanswer = -1000;

const QByteArray online = "online";
const QByteArray offline = "offline";

QString lowerfirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

QString reasontext(int result, int savederrno)
{
    switch (result) {
    case noanswer: return QStringLiteral("no answer within %1 s").arg(answerwaitms / 1000);
    case MOSQ_ERR_ERRNO: return lowerfirst(QString::fromStdString(std::generic_category().message(savederrno)));
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("the connection was lost");
    case MOSQ_ERR_EAI: return QStringLiteral("host not found");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("no answer within the keep-alive time");
    default: return lowerfirst(QString::fromUtf8(mosquitto_strerror(result)));
    }
}

QString brokertext(const BrokerAddress &broker)
{
    return addresstext(broker.host, broker.port);
}

void initlibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

CollectorPublisher::CollectorPublisher(const CollectorMqtt &settings, std::size_t firstbroker, const QString &will,
                                       int unitms, Report reportline)
    : mqtt(settings),
      willtopic(will),
      backoffunitms(unitms),
      report(std::move(reportline)),
      brokerindex(settings.brokers.empty() ? 0 : firstbroker % settings.brokers.size())
{
}

CollectorPublisher::~CollectorPublisher()
{
    stop();
    if (client)
        mosquitto_destroy(client);
    for (int end : wakepipe)
        if (end >= 0)
            ::close(end);
}

bool CollectorPublisher::start(QString &error)
{
    if (mqtt.brokers.empty()) {
        error = QStringLiteral("no MQTT broker to publish to");
        return false;
    }
    if (::pipe(wakepipe) != 0) {
        error = QStringLiteral("cannot make a pipe: %1").arg(QString::fromStdString(std::generic_category().message(errno)));
        return false;
    }
    for (int end : wakepipe)
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    initlibrary();
    client = mosquitto_new(nullptr, true, this);
    if (!client) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(QString::fromStdString(std::generic_category().message(errno)));
        return false;
    }
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_publish_callback_set(client, onpublish);
    const QByteArray will = willtopic.toUtf8();
    int result = mosquitto_will_set(client, will.constData(), offline.size(), offline.constData(), 1, true);
    if (result == MOSQ_ERR_SUCCESS && !mqtt.user.isEmpty())
        result = mosquitto_username_pw_set(client, mqtt.user.toUtf8().constData(),
                                           mqtt.passwordgiven ? mqtt.password.constData() : nullptr);
    if (result == MOSQ_ERR_SUCCESS && mqtt.tls) {
        const QByteArray path = QFile::encodeName(mqtt.cafile);
        if (mqtt.cafile.isEmpty())
            mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        result = mosquitto_tls_set(client, path.isEmpty() ? nullptr : path.constData(),
                                   path.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (result == MOSQ_ERR_SUCCESS)
            result = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
    }
    if (result != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(lowerfirst(QString::fromUtf8(mosquitto_strerror(result))));
        return false;
    }
    network = std::thread(&CollectorPublisher::run, this);
    return true;
}

void CollectorPublisher::setdiscovery(const QString &prefix, const std::vector<MqttMessage> &messages)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        Meter &meter = meters[prefix];
        meter.discovery = messages;
        for (MqttMessage &message : meter.discovery)
            message.payload = withcollectoravailability(message.payload, willtopic);
        if (!connected || !meter.online)
            return;
        for (const MqttMessage &message : meter.discovery)
            publish(message.topic, message.payload);
    }
    wakeup();
}

void CollectorPublisher::publishstate(const QString &prefix, const QByteArray &payload)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        Meter &meter = meters[prefix];
        meter.state = payload;
        const bool wasonline = meter.online;
        meter.online = true;
        if (!connected)
            return;
        if (wasonline)
            publish(statetopic(prefix), payload);
        else
            publishmeter(prefix, meter);
    }
    wakeup();
}

void CollectorPublisher::setoffline(const QString &prefix)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = meters.find(prefix);
        if (found == meters.end())
            return;
        const bool wasonline = found->second.online;
        meters.erase(found);
        if (!wasonline || !connected)
            return;
        publish(statustopic(prefix), offline);
    }
    wakeup();
}

void CollectorPublisher::stop()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!network.joinable())
            return;
        stopping = true;
    }
    wake.notify_all();
    wakeup();
    network.join();
}

QByteArray CollectorPublisher::withcollectoravailability(const QByteArray &payload, const QString &will)
{
    QJsonObject config = QJsonDocument::fromJson(payload).object();
    if (config.isEmpty() || !config.contains(QStringLiteral("availability_topic")))
        return payload;
    const QString own = config.take(QStringLiteral("availability_topic")).toString();
    config.remove(QStringLiteral("payload_available"));
    config.remove(QStringLiteral("payload_not_available"));
    config.insert(QStringLiteral("availability"), QJsonArray{QJsonObject{{QStringLiteral("topic"), own}},
                                                             QJsonObject{{QStringLiteral("topic"), will}}});
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

void CollectorPublisher::run()
{
    Backoff backoff;
    std::size_t failedinround = 0;
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            everconnected = false;
            refusal = 0;
        }
        const BrokerAddress broker = mqtt.brokers.at(brokerindex);
        const int result = serve(broker);
        const int savederrno = errno;
        bool wasconnected = false;
        int refused = 0;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                break;
            connected = false;
            wasconnected = everconnected;
            refused = refusal;
        }
        mosquitto_disconnect(client);
        if (wasconnected) {
            backoff.reset();
            failedinround = 0;
        }
        brokerindex = (brokerindex + 1) % mqtt.brokers.size();
        int waitms = 0;
        if (++failedinround >= mqtt.brokers.size()) {
            failedinround = 0;
            waitms = backoff.next() * backoffunitms;
        }
        const QString reason = refused != 0 ? QStringLiteral("refused the connection (CONNACK code %1)").arg(refused)
                                            : reasontext(result, savederrno);
        report(QStringLiteral("%1 MQTT broker %2: %3; trying %4 in %5 ms")
                   .arg(wasconnected ? QStringLiteral("lost the connection to") : QStringLiteral("cannot connect to"),
                        brokertext(broker), reason, brokertext(mqtt.brokers.at(brokerindex)))
                   .arg(waitms));
        if (!waitbeforeretry(waitms))
            break;
    }
    bool wasconnected = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        wasconnected = connected;
        connected = false;
    }
    if (wasconnected)
        goodbye();
}

int CollectorPublisher::serve(const BrokerAddress &broker)
{
    const QByteArray host = broker.host.toUtf8();
    int result = mosquitto_connect_async(client, host.constData(), broker.port, keepaliveseconds);
    if (result != MOSQ_ERR_SUCCESS)
        return result;
    const QDeadlineTimer answer(answerwaitms);
    for (;;) {
        bool accepted = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return MOSQ_ERR_SUCCESS;
            accepted = everconnected;
        }
        pollfd waits[2] = {{mosquitto_socket(client), short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0},
                           {wakepipe[0], POLLIN, 0}};
        if (::poll(waits, 2, pollms) < 0 && errno != EINTR)
            return MOSQ_ERR_ERRNO;
        if (waits[1].revents & POLLIN) {
            char bytes[64];
            while (::read(wakepipe[0], bytes, sizeof bytes) > 0) {
            }
        }
        if (waits[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            result = mosquitto_loop_read(client, 1);
            if (result != MOSQ_ERR_SUCCESS)
                return result;
        }
        if (mosquitto_want_write(client)) {
            result = mosquitto_loop_write(client, 1);
            if (result != MOSQ_ERR_SUCCESS)
                return result;
        }
        result = mosquitto_loop_misc(client);
        if (result != MOSQ_ERR_SUCCESS)
            return result;
        if (!accepted && answer.hasExpired())
            return noanswer;
    }
}

bool CollectorPublisher::waitbeforeretry(int ms)
{
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    return !stopping;
}

void CollectorPublisher::goodbye()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        goodbyetaken = false;
        for (const auto &meter : meters)
            if (meter.second.online)
                publish(statustopic(meter.first), offline);
        lastgoodbyeid = publish(willtopic, offline);
    }
    const QDeadlineTimer taken(2000);
    while (!taken.hasExpired()) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (goodbyetaken)
                break;
        }
        pollfd wait = {mosquitto_socket(client), short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0};
        ::poll(&wait, 1, 100);
        if ((wait.revents & (POLLIN | POLLERR | POLLHUP)) && mosquitto_loop_read(client, 1) != MOSQ_ERR_SUCCESS)
            return;
        if (mosquitto_want_write(client) && mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS)
            return;
    }
    mosquitto_disconnect(client);
    if (mosquitto_want_write(client))
        mosquitto_loop_write(client, 1);
}

int CollectorPublisher::publish(const QString &topic, const QByteArray &payload)
{
    const QByteArray name = topic.toUtf8();
    int id = -1;
    // A message that cannot go now is not lost: the next connection
    // publishes every meter's newest state and discovery again.
    mosquitto_publish(client, &id, name.constData(), payload.size(), payload.constData(), 1, true);
    return id;
}

void CollectorPublisher::publishmeter(const QString &prefix, const Meter &meter)
{
    publish(statustopic(prefix), online);
    for (const MqttMessage &message : meter.discovery)
        publish(message.topic, message.payload);
    if (!meter.state.isEmpty())
        publish(statetopic(prefix), meter.state);
}

void CollectorPublisher::wakeup()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakepipe[1], &byte, 1);
}

void CollectorPublisher::onconnect(struct mosquitto *, void *self, int code)
{
    auto &publisher = *static_cast<CollectorPublisher *>(self);
    {
        const std::lock_guard<std::mutex> guard(publisher.lock);
        if (code != 0) {
            publisher.refusal = code;
            return;
        }
        publisher.connected = true;
        publisher.everconnected = true;
        publisher.publish(publisher.willtopic, online);
        for (const auto &meter : publisher.meters)
            if (meter.second.online)
                publisher.publishmeter(meter.first, meter.second);
    }
    publisher.report(QStringLiteral("connected to MQTT broker %1; collector status at %2")
                         .arg(brokertext(publisher.mqtt.brokers.at(publisher.brokerindex)), publisher.willtopic));
}

void CollectorPublisher::onpublish(struct mosquitto *, void *self, int messageid)
{
    auto &publisher = *static_cast<CollectorPublisher *>(self);
    const std::lock_guard<std::mutex> guard(publisher.lock);
    if (messageid == publisher.lastgoodbyeid)
        publisher.goodbyetaken = true;
}
