#include "tools/p1read/mqttpublisher.h"

#include "tools/p1read/backoff.h"
#include "tools/p1read/mqttdiagnostics.h"

#include <QDeadlineTimer>
#include <QFile>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

constexpr int keepaliveseconds = 30;
// How long a broker may take to accept a connection once TCP is up.
constexpr int answerwaitms = 30 * 1000;
// How long one pass of the network loop waits for the socket.
constexpr int looppassms = 250;
// mosquitto results are 0 or more; this one is ours: no CONNACK in time.
constexpr int noanswer = -1000;

const char *const online = "online";
const char *const offline = "offline";

// How an attempt to be connected ended, for the line that tells it.
struct AttemptEnd {
    int result = MOSQ_ERR_SUCCESS;  // what ended it: a mosquitto result or noanswer
    int savederrno = 0;             // errno right after, for MOSQ_ERR_ERRNO
    int refusal = 0;                // the broker's CONNACK refusal code, 0 when none
    bool wasconnected = false;      // the broker had accepted the connection
    QString lasterror;              // libmosquitto's last error log line
};

// The MQTT 3.1.1 CONNACK refusal codes.
QString refusaltext(int code)
{
    switch (code) {
    case 1: return QStringLiteral("the protocol version is not accepted");
    case 2: return QStringLiteral("the client id is rejected");
    case 3: return QStringLiteral("the broker is unavailable");
    case 4: return QStringLiteral("bad user name or password (check --mqtt-user and the password)");
    case 5: return QStringLiteral("not authorised (check --mqtt-user and the password)");
    default: return QStringLiteral("refusal code %1").arg(code);
    }
}

QString lowerfirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

QString reasontext(const AttemptEnd &end)
{
    switch (end.result) {
    case noanswer: return QStringLiteral("no answer within %1 s").arg(answerwaitms / 1000);
    case MOSQ_ERR_ERRNO:
        return lowerfirst(QString::fromStdString(std::generic_category().message(end.savederrno)));
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("the connection was lost");
    case MOSQ_ERR_EAI: return QStringLiteral("host not found");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("no answer within the keep-alive time");
    case MOSQ_ERR_TLS:
        return end.lasterror.isEmpty() ? QStringLiteral("TLS failed")
                                       : QStringLiteral("TLS failed: ") + end.lasterror;
    default: return lowerfirst(QString::fromUtf8(mosquitto_strerror(end.result)));
    }
}

// The line that tells how an attempt on broker ended, retried in seconds.
QString failureline(const AttemptEnd &end, const QString &broker, int seconds)
{
    QString line;
    if (end.refusal != 0)
        line = QStringLiteral("p1read: MQTT broker %1 refused the connection: %2").arg(broker, refusaltext(end.refusal));
    else if (end.wasconnected)
        line = QStringLiteral("p1read: lost the connection to MQTT broker %1: %2").arg(broker, reasontext(end));
    else
        line = QStringLiteral("p1read: cannot connect to MQTT broker %1: %2").arg(broker, reasontext(end));
    return line + QStringLiteral("; retrying in %1 s").arg(seconds);
}

void initlibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MqttPublisher::MqttPublisher(const BrokerSettings &brokersettings, Report reportline)
    : settings(brokersettings), report(std::move(reportline))
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
    if (client)
        mosquitto_destroy(client);
}

bool MqttPublisher::start(const QString &topicprefix, QString &error)
{
    QFile cafile(settings.cafile);
    if (settings.tls && !settings.cafile.isEmpty() && !cafile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the CA file '%1': %2").arg(settings.cafile, cafile.errorString());
        return false;
    }
    initlibrary();
    prefix = topicprefix;
    client = mosquitto_new(nullptr, true, this);
    if (!client) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(QString::fromStdString(std::generic_category().message(errno)));
        return false;
    }
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_publish_callback_set(client, onpublish);
    mosquitto_log_callback_set(client, onlog);
    const QByteArray will = statustopic(prefix).toUtf8();
    int result = mosquitto_will_set(client, will.constData(), int(qstrlen(offline)), offline, 1, true);
    if (result == MOSQ_ERR_SUCCESS && !settings.user.isEmpty()) {
        result = mosquitto_username_pw_set(client, settings.user.toUtf8().constData(),
                                           settings.passwordgiven ? settings.password.constData() : nullptr);
    }
    if (result == MOSQ_ERR_SUCCESS && settings.tls) {
        const QByteArray path = QFile::encodeName(settings.cafile);
        if (settings.cafile.isEmpty())
            mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        result = mosquitto_tls_set(client, path.isEmpty() ? nullptr : path.constData(),
                                   path.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (result == MOSQ_ERR_SUCCESS)
            result = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);  // 1: verify the peer
    }
    if (result != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(lowerfirst(QString::fromUtf8(mosquitto_strerror(result))));
        return false;
    }
    network = std::thread(&MqttPublisher::run, this);
    return true;
}

bool MqttPublisher::started() const
{
    return network.joinable();
}

void MqttPublisher::setdiscovery(const std::vector<MqttMessage> &messages)
{
    const std::lock_guard<std::mutex> guard(lock);
    discovery = messages;
    if (!connected)
        return;
    for (const MqttMessage &message : discovery)
        publish(message.topic, message.payload);
}

void MqttPublisher::publishstate(const QByteArray &payload)
{
    const std::lock_guard<std::mutex> guard(lock);
    state = payload;
    if (connected)
        publish(statetopic(prefix), state);
}

void MqttPublisher::publishdiagnostics(const QByteArray &payload)
{
    const std::lock_guard<std::mutex> guard(lock);
    diagnostics = payload;
    if (connected)
        publish(diagnosticstopic(prefix), diagnostics);
}

void MqttPublisher::stop()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!network.joinable())
            return;
        stopping = true;
    }
    wake.notify_all();
    network.join();
}

void MqttPublisher::run()
{
    Backoff backoff;
    for (int attempt = 0;; ++attempt) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            everconnected = false;
            refusal = 0;
        }
        {
            const std::lock_guard<std::mutex> guard(loglock);
            lasterror.clear();
        }
        AttemptEnd end;
        end.result = serve(attempt);
        end.savederrno = errno;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                break;
            connected = false;
            end.refusal = refusal;
            end.wasconnected = everconnected;
        }
        {
            const std::lock_guard<std::mutex> guard(loglock);
            end.lasterror = lasterror;
        }
        if (end.wasconnected)
            backoff.reset();
        const int seconds = backoff.next();
        report(failureline(end, brokertext(), seconds));
        if (!waitbeforeretry(seconds))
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

int MqttPublisher::serve(int attempt)
{
    const QByteArray host = settings.host.toUtf8();
    int result = attempt == 0 ? mosquitto_connect_async(client, host.constData(), settings.port, keepaliveseconds)
                              : mosquitto_reconnect_async(client);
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
        result = mosquitto_loop(client, looppassms, 1);
        if (result != MOSQ_ERR_SUCCESS)
            return result;
        if (!accepted && answer.hasExpired()) {
            mosquitto_disconnect(client);
            return noanswer;
        }
    }
}

bool MqttPublisher::waitbeforeretry(int seconds)
{
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, std::chrono::seconds(seconds), [this] { return stopping; });
    return !stopping;
}

void MqttPublisher::goodbye()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        offlinetaken = false;
        offlineid = publish(statustopic(prefix), offline);
    }
    const QDeadlineTimer taken(2000);
    while (!taken.hasExpired()) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (offlinetaken)
                break;
        }
        if (mosquitto_loop(client, 100, 1) != MOSQ_ERR_SUCCESS)
            return;
    }
    mosquitto_disconnect(client);
    const QDeadlineTimer flushed(1000);
    while (!flushed.hasExpired() && mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS) {
    }
}

int MqttPublisher::publish(const QString &topic, const QByteArray &payload)
{
    const QByteArray name = topic.toUtf8();
    int id = -1;
    // A message that cannot go now is not lost: the next connection
    // publishes the newest state and the discovery messages again.
    mosquitto_publish(client, &id, name.constData(), payload.size(), payload.constData(), 1, true);
    return id;
}

QString MqttPublisher::brokertext() const
{
    const QString host = settings.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(settings.host)
                                                                  : settings.host;
    return QStringLiteral("%1:%2").arg(host).arg(settings.port);
}

void MqttPublisher::onconnect(struct mosquitto *, void *self, int code)
{
    auto &publisher = *static_cast<MqttPublisher *>(self);
    {
        const std::lock_guard<std::mutex> guard(publisher.lock);
        if (code != 0) {
            publisher.refusal = code;
            return;
        }
        publisher.connected = true;
        publisher.everconnected = true;
        publisher.publish(statustopic(publisher.prefix), online);
        for (const MqttMessage &message : publisher.discovery)
            publisher.publish(message.topic, message.payload);
        if (!publisher.state.isEmpty())
            publisher.publish(statetopic(publisher.prefix), publisher.state);
        if (!publisher.diagnostics.isEmpty())
            publisher.publish(diagnosticstopic(publisher.prefix), publisher.diagnostics);
    }
    publisher.report(QStringLiteral("p1read: connected to MQTT broker %1; publishing under %2")
                         .arg(publisher.brokertext(), publisher.prefix));
}

void MqttPublisher::onpublish(struct mosquitto *, void *self, int messageid)
{
    auto &publisher = *static_cast<MqttPublisher *>(self);
    const std::lock_guard<std::mutex> guard(publisher.lock);
    if (messageid == publisher.offlineid)
        publisher.offlinetaken = true;
}

void MqttPublisher::onlog(struct mosquitto *, void *self, int level, const char *text)
{
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto &publisher = *static_cast<MqttPublisher *>(self);
    const std::lock_guard<std::mutex> guard(publisher.loglock);
    publisher.lasterror = QString::fromUtf8(text);
}
