#include "mosquittobroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <mosquitto.h>

#include <pwd.h>
#include <unistd.h>

MosquittoBroker::MosquittoBroker(const QString &mosquittopath) : program(mosquittopath)
{
    // Its log is read to the end, so that the pipe never fills and blocks it.
    // The tail is kept, to see when it runs.
    QObject::connect(&process, &QProcess::readyRead, [this] { logtail = (logtail + process.readAll()).right(4096); });
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(brokerport);
}

bool MosquittoBroker::start()
{
    if (brokerport != 0)
        return startonport(brokerport);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const quint16 candidate = quint16(20000 + QRandomGenerator::global()->bounded(40000));
        if (startonport(candidate)) {
            brokerport = candidate;
            return true;
        }
    }
    return false;
}

bool MosquittoBroker::startonport(quint16 port)
{
    const QString config = QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                          "log_dest stderr\nlog_type error\nlog_type information\nuser %2\n")
                               .arg(port)
                               .arg(QString::fromLocal8Bit(getpwuid(getuid())->pw_name));
    QFile file(directory.filePath(QStringLiteral("mosquitto.conf")));
    if (!directory.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {"-c", file.fileName()});
    if (!process.waitForStarted(5000))
        return false;
    logtail.clear();
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        process.waitForReadyRead(100);
        if (logtail.contains(" running"))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

MqttSubscriber::MqttSubscriber(quint16 port)
{
    mosquitto_lib_init();
    client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_subscribe_callback_set(client, onsubscribe);
    mosquitto_message_callback_set(client, onmessage);
    mosquitto_reconnect_delay_set(client, 1, 1, false);
    mosquitto_connect(client, "127.0.0.1", port, 30);
    mosquitto_loop_start(client);
}

MqttSubscriber::~MqttSubscriber()
{
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

bool MqttSubscriber::subscribed() const
{
    const QMutexLocker guard(&lock);
    return issubscribed;
}

std::vector<QByteArray> MqttSubscriber::payloads(const QString &topic) const
{
    const QMutexLocker guard(&lock);
    const auto found = received.find(topic);
    return found == received.end() ? std::vector<QByteArray>() : found->second;
}

QByteArray MqttSubscriber::last(const QString &topic) const
{
    const QMutexLocker guard(&lock);
    const auto found = received.find(topic);
    return found == received.end() || found->second.empty() ? QByteArray() : found->second.back();
}

std::vector<QString> MqttSubscriber::topics() const
{
    const QMutexLocker guard(&lock);
    std::vector<QString> names;
    for (const auto &topic : received)
        names.push_back(topic.first);
    return names;
}

void MqttSubscriber::onconnect(struct mosquitto *client, void *, int code)
{
    if (code == 0)
        mosquitto_subscribe(client, nullptr, "#", 1);
}

void MqttSubscriber::onsubscribe(struct mosquitto *, void *self, int, int, const int *)
{
    auto &subscriber = *static_cast<MqttSubscriber *>(self);
    const QMutexLocker guard(&subscriber.lock);
    subscriber.issubscribed = true;
}

void MqttSubscriber::onmessage(struct mosquitto *, void *self, const struct mosquitto_message *message)
{
    auto &subscriber = *static_cast<MqttSubscriber *>(self);
    const QMutexLocker guard(&subscriber.lock);
    subscriber.received[QString::fromUtf8(message->topic)].push_back(
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}
