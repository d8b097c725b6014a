/*
 * Runs a mosquitto process on a configuration it writes, and collects messages from a broker
 * through libmosquitto. start() chooses ports, writes the configuration and reads the process's
 * log until it reports running; later starts keep those ports. The subscriber connects in its
 * constructor, after which library callbacks fill its message list under a mutex. The reading
 * functions work on that list under the same lock or on a copy, and the wait functions poll it.
 */
#include "mosquittobroker.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>

#include <mosquitto.h>

#include <pwd.h>
#include <unistd.h>

quint16 unassignedport()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const QList<QByteArray> range = file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ') : QList<QByteArray>();
    const int low = range.value(0).toInt();
    const int high = range.value(1).toInt();
    // With a range of 32768 to 60999 this draws from 10000 to 32767, as the upper bound is
    // exclusive. With a range that starts at 1024 and ends at 60999 the draw below is from 61000
    // to 65535. An unreadable file gives 0 for both ends, and so 10000 to 65535.
    if (low > 11000)
        return quint16(QRandomGenerator::global()->bounded(10000, low));
    return quint16(QRandomGenerator::global()->bounded(qMax(high + 1, 10000), 65536));
}

MosquittoBroker::MosquittoBroker(const QString &user, const QByteArray &password, const QString &tlsfiles)
    : tlsdirectory(tlsfiles)
{
    if (user.isEmpty()) {
        access = QStringLiteral("allow_anonymous true\n");
        return;
    }
    const QString file = directory.filePath(QStringLiteral("passwords"));
    QProcess made;
    made.start(QStringLiteral(MOSQUITTO_PASSWD_PATH), {"-c", "-b", file, user, QString::fromUtf8(password)});
    // A password file that could not be made is remembered here and makes start() fail.
    valid = made.waitForFinished(10000) && made.exitStatus() == QProcess::NormalExit && made.exitCode() == 0;
    access = QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(plainport);
}

bool MosquittoBroker::start()
{
    if (!valid || !directory.isValid())
        return false;
    // A port other than 0 means an earlier start succeeded. The same ports are used again, without
    // other attempts, so that clients can find the broker where it was.
    if (plainport != 0)
        return writeconfig() && run();
    for (int attempt = 0; attempt < 20; ++attempt) {
        plainport = unassignedport();
        secureport = tlsdirectory.isEmpty() ? 0 : unassignedport();
        // Without TLS secureport is 0, which plainport cannot be here. Two equal ports cost one
        // attempt.
        if (plainport != secureport && writeconfig() && run())
            return true;
    }
    // Back to 0, so that the next start() draws ports again instead of insisting on the last
    // failed ones.
    plainport = secureport = 0;
    return false;
}

bool MosquittoBroker::writeconfig()
{
    QString config = QStringLiteral("listener %1 127.0.0.1\npersistence false\nlog_dest stderr\n"
                                    "log_type error\nlog_type information\n")
                         .arg(plainport);
    if (!tlsdirectory.isEmpty()) {
        config += QStringLiteral("listener %1 127.0.0.1\ncafile %2/ca.pem\ncertfile %2/server.pem\nkeyfile %2/server.key\n")
                      .arg(secureport)
                      .arg(tlsdirectory);
    }
    // When started as root, mosquitto switches to another user by default, who could not read this
    // temporary directory; naming the current user prevents that.
    config += QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(getpwuid(getuid())->pw_name));
    config += access;
    QFile file(directory.filePath(QStringLiteral("mosquitto.conf")));
    // The file is closed on return, so run() starts mosquitto on the complete text.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(config.toUtf8()) == config.toUtf8().size();
}

// Runs mosquitto until it says it runs, having opened its listeners; false
// when it ends first (a port taken) or is silent for 10 s. Its log is read
// to the end afterwards too, so that the pipe never fills and blocks it.
bool MosquittoBroker::run()
{
    // The reader left by an earlier run would swallow the lines that the loop below waits for.
    QObject::disconnect(drain);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(MOSQUITTO_PATH), {"-c", directory.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process.waitForStarted(5000))
        return false;
    QByteArray log;
    const QDeadlineTimer deadline(10000);
    while (!log.contains(" running")) {
        const bool more = process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        // Read before the state is tested, so that the last output of a process that has just
        // ended still counts.
        log += process.readAll();
        if (!more && (process.state() == QProcess::NotRunning || deadline.hasExpired()))
            break;
    }
    if (log.contains(" running")) {
        drain = QObject::connect(&process, &QProcess::readyRead, [this] { process.readAll(); });
        return true;
    }
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    stopprocess(process);
}

MqttSubscriber::MqttSubscriber(quint16 port, const QString &user, const QByteArray &password, const QString &topics)
    : filter(topics.toUtf8())
{
    mosquitto_lib_init();
    // Without a client id the library makes one up, which it permits only with a clean session.
    client = mosquitto_new(nullptr, true, this);
    if (!user.isEmpty())
        mosquitto_username_pw_set(client, user.toUtf8().constData(), password.constData());
    // The callbacks are set before the network thread starts, so no event can come before them.
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_subscribe_callback_set(client, onsubscribe);
    mosquitto_message_callback_set(client, onmessage);
    mosquitto_reconnect_delay_set(client, 1, 1, false);
    mosquitto_connect(client, "127.0.0.1", port, 30);
    mosquitto_loop_start(client);
}

MqttSubscriber::~MqttSubscriber()
{
    // The disconnect lets the network thread end, and the stop then waits for it; without it the
    // stop would not return. Only after that may the client be destroyed, as callbacks could still
    // use it and this object.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

bool MqttSubscriber::subscribed() const
{
    const QMutexLocker guard(&lock);
    return issubscribed;
}

QList<ReceivedMessage> MqttSubscriber::messages() const
{
    const QMutexLocker guard(&lock);
    return received;
}

QList<ReceivedMessage> MqttSubscriber::on(const QString &topic) const
{
    QList<ReceivedMessage> found;
    for (const ReceivedMessage &message : messages())
        if (message.topic == topic)
            found.append(message);
    return found;
}

std::vector<QByteArray> MqttSubscriber::payloads(const QString &topic) const
{
    std::vector<QByteArray> found;
    for (const ReceivedMessage &message : on(topic))
        found.push_back(message.payload);
    return found;
}

QByteArray MqttSubscriber::last(const QString &topic) const
{
    const QMutexLocker guard(&lock);
    // Searches from the newest message back. An empty result can also mean that the last payload
    // was empty.
    for (auto at = received.crbegin(); at != received.crend(); ++at)
        if (at->topic == topic)
            return at->payload;
    return QByteArray();
}

std::vector<QString> MqttSubscriber::topics() const
{
    // The map's keys remove the duplicates and give the sorted order.
    std::map<QString, bool> names;
    for (const ReceivedMessage &message : messages())
        names[message.topic] = true;
    std::vector<QString> sorted;
    for (const auto &name : names)
        sorted.push_back(name.first);
    return sorted;
}

// Looks every 20 ms, and at least once even when ms is 0. Only the newest message is tested, so a
// matching one that another overtakes between two looks is missed. test runs without the lock and
// may call the other members.
bool MqttSubscriber::waitfor(const QString &topic, const std::function<bool(const ReceivedMessage &)> &test, int ms) const
{
    const QDeadlineTimer deadline(ms);
    do {
        const QList<ReceivedMessage> found = on(topic);
        if (!found.isEmpty() && test(found.last()))
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

bool MqttSubscriber::waitfor(const QString &topic, const QByteArray &payload, int ms) const
{
    return waitfor(topic, [&payload](const ReceivedMessage &message) { return message.payload == payload; }, ms);
}

bool MqttSubscriber::firstis(const QString &topic, const std::function<bool(const ReceivedMessage &)> &test, int ms) const
{
    // first() needs a list that is not empty, which the successful wait ensures, since messages
    // are only ever added.
    return waitfor(topic, [](const ReceivedMessage &) { return true; }, ms) && test(on(topic).first());
}

void MqttSubscriber::onconnect(struct mosquitto *client, void *self, int code)
{
    // Subscribing here rather than in the constructor renews the subscription after each
    // reconnect, which a clean session would otherwise lose.
    if (code == 0)
        mosquitto_subscribe(client, nullptr, static_cast<MqttSubscriber *>(self)->filter.constData(), 1);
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
    // Topic and payload are copied because the library frees the message after the callback.
    subscriber.received.append({QString::fromUtf8(message->topic),
                                QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                                message->retain});
}
