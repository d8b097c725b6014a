/*
 * Keeps the newest message of each topic and publishes it, retained, to one of several brokers
 * from a network thread and from the threads that call keep(). run() tries the brokers in turn,
 * serve() holds one connection by repeated pass() calls, and each accepted connection publishes
 * everything kept again. While connected, keep() puts topics in line and drain() sends them as far
 * as the in-flight limit allows; onpublish() makes room for more. lock guards the state that the
 * threads share, loglock only lasterror. stop() ends the thread after a goodbye.
 */
#include "tools/mqtt/mqttconnection.h"

#include "common/backoff.h"
#include "tools/mqtt/attemptend.h"

#include <QDeadlineTimer>
#include <QFile>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int keepaliveseconds = 30;
// The longest one wait in poll(); keep-alives are sent between them.
constexpr int pollms = 1000;
// How long the final messages may take to be acknowledged.
constexpr int goodbyems = 2000;
// Messages handed to libmosquitto at a time: its own limit of messages in
// flight, so that it keeps no line of its own.
constexpr int inflightcap = 20;

// Refused publishes told at most between two passes of the network
// thread; the rest are counted in one line.
constexpr std::size_t refusallines = 8;

// The two values of the will topic: publishall() sends the first on each connection and goodbye()
// the second, which is also the will for a connection that ends without a goodbye.
const QByteArray online = "online";
const QByteArray offline = "offline";

QString errnotext(int number)
{
    return QString::fromStdString(std::generic_category().message(number));
}

QString lowerfirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

QString mosquittotext(int result)
{
    return lowerfirst(QString::fromUtf8(mosquitto_strerror(result)));
}

// libmosquitto's own set-up: MOSQ_ERR_SUCCESS, or what failed.
int initlibrary()
{
    static std::once_flag once;
    static int result = MOSQ_ERR_SUCCESS;
    std::call_once(once, [] { result = mosquitto_lib_init(); });
    return result;
}

} // namespace

// firstbroker wraps around: 5 with three brokers starts at index 2. An empty list gives 0 instead
// of a division by zero, and setup() refuses it later.
MqttConnection::MqttConnection(const BrokerSettings &brokersettings, const MqttConnectionOptions &connectionoptions,
                               Report reportline)
    : settings(brokersettings),
      options(connectionoptions),
      report(std::move(reportline)),
      brokerindex(brokersettings.brokers.empty() ? 0 : connectionoptions.firstbroker % brokersettings.brokers.size())
{
}

MqttConnection::~MqttConnection()
{
    // The thread uses client and the pipe, so it has to be joined before they are destroyed.
    stop();
    if (client)
        mosquitto_destroy(client);
    for (int end : wakepipe)
        if (end >= 0)
            ::close(end);
}

// Set-up runs on the caller's thread, so its failure can be returned in error; later trouble goes
// to report. What a failed setup() made is left to the destructor.
bool MqttConnection::start(QString &error)
{
    if (!setup(error))
        return false;
    network = std::thread(&MqttConnection::run, this);
    return true;
}

bool MqttConnection::setup(QString &error)
{
    if (settings.brokers.empty()) {
        error = QStringLiteral("no MQTT broker to publish to");
        return false;
    }
    QFile cafile(settings.cafile);
    if (settings.tls && !settings.cafile.isEmpty() && !cafile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the CA file '%1': %2").arg(settings.cafile, cafile.errorString());
        return false;
    }
    if (::pipe(wakepipe) != 0) {
        error = QStringLiteral("cannot make a pipe: %1").arg(errnotext(errno));
        return false;
    }
    // With blocking ends, a caller of keep() could hang on a full pipe and pass() on an empty one.
    for (int end : wakepipe)
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    int result = initlibrary();
    if (result != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("cannot set up the MQTT library: %1").arg(mosquittotext(result));
        return false;
    }
    // Without an id libmosquitto makes one up, which requires the clean session (true). this comes
    // back as self in the callbacks, so the object must stay at its address.
    client = mosquitto_new(nullptr, true, this);
    if (!client) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(errnotext(errno));
        return false;
    }
    mosquitto_connect_callback_set(client, onconnect);
    mosquitto_publish_callback_set(client, onpublish);
    mosquitto_log_callback_set(client, onlog);
    // keep() publishes from its callers' threads while the network thread runs the loop. From here
    // on each step runs only if those before it succeeded, so error tells the first failure.
    result = mosquitto_threaded_set(client, true);
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The will travels in the CONNECT packet, so it must be set before connecting. The broker
    // publishes it when the connection ends without a DISCONNECT.
    const QByteArray will = options.willtopic.toUtf8();
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_will_set(client, will.constData(), offline.size(), offline.constData(), 1, true);
    if (result == MOSQ_ERR_SUCCESS && !settings.user.isEmpty())
        result = mosquitto_username_pw_set(client, settings.user.toUtf8().constData(),
                                           settings.passwordgiven ? settings.password.constData() : nullptr);
    if (result == MOSQ_ERR_SUCCESS && settings.tls) {
        const QByteArray path = QFile::encodeName(settings.cafile);
        if (settings.cafile.isEmpty())
            result = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (result == MOSQ_ERR_SUCCESS)
            result = mosquitto_tls_set(client, path.isEmpty() ? nullptr : path.constData(),
                                   path.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (result == MOSQ_ERR_SUCCESS)
            result = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);  // 1: verify the peer
    }
    if (result != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("cannot set up the MQTT client: %1").arg(mosquittotext(result));
        return false;
    }
    return true;
}

bool MqttConnection::started() const
{
    return network.joinable();
}

// Without a connection the messages are only stored, and publishall() sends them once one is
// accepted. With one, libmosquitto has merely queued the packets, and the thread may sit in a
// poll() that does not watch for writing yet; wakeup() makes it look again.
void MqttConnection::keep(const std::vector<MqttMessage> &messages, Urgency urgency)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const MqttMessage &message : messages)
            keeplocked(message.topic, message.payload, urgency);
        if (!connected)
            return;
    }
    wakeup();
}

void MqttConnection::keep(const QString &topic, const QByteArray &payload, Urgency urgency)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        keeplocked(topic, payload, urgency);
        if (!connected)
            return;
    }
    wakeup();
}

// Copies no payload: each entry shares ownership of the set and asks it for the payload at the
// moment of publishing.
void MqttConnection::keep(const std::shared_ptr<const MessageSet> &messages, Urgency urgency)
{
    if (!messages)
        return;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t index = 0; index < messages->size(); ++index)
            keeplocked(messages->topic(index), messages, index, urgency);
        if (!connected)
            return;
    }
    wakeup();
}

// Sends nothing, so the broker goes on holding its retained message. A topic still in line stays
// there until drain() meets it and passes over it.
void MqttConnection::forget(const std::vector<QString> &topics)
{
    const std::lock_guard<std::mutex> guard(lock);
    for (const QString &topic : topics)
        kept.erase(topic.toUtf8());
}

// Waits for the thread to end, the goodbye included. A second call, or one without start(), finds
// no joinable thread and does nothing.
void MqttConnection::stop(const std::vector<MqttMessage> &farewell)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!network.joinable())
            return;
        for (const MqttMessage &message : farewell) {
            Kept &farewellentry = keptentry(message.topic).second;
            farewellentry.payload = message.payload;
            farewellentry.made.reset();
        }
        goodbyemessages = farewell;
        stopping = true;
    }
    // Both are needed: the thread may be asleep on the condition variable in waitbeforeretry() or
    // in poll() on the pipe.
    wake.notify_all();
    wakeup();
    network.join();
}

void MqttConnection::run()
{
    Backoff backoff(options.backoffunitms, std::int64_t(options.backoffunitms) * 60);
    std::size_t failedinround = 0;
    for (;;) {
        {
            // Values left from the last attempt would give this one the wrong reason for its end.
            const std::lock_guard<std::mutex> guard(lock);
            everconnected = false;
            refusal = 0;
        }
        {
            const std::lock_guard<std::mutex> guard(loglock);
            lasterror.clear();
        }
        const BrokerAddress broker = settings.brokers.at(brokerindex);
        AttemptEnd end;
        end.result = serve(broker);
        end.savederrno = errno;
        firstattemptdone.store(true);
        {
            // On a stop connected is left as it is, because the code after the loop reads it to
            // decide whether to say goodbye.
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                break;
            connected = false;
            connectedto.clear();
            end.refusal = refusal;
            end.wasconnected = everconnected;
        }
        {
            const std::lock_guard<std::mutex> guard(loglock);
            end.lasterror = lasterror;
        }
        // Closes what is left of the connection before the next attempt; one
        // that is gone already (MOSQ_ERR_NO_CONN) has nothing to close.
        [[maybe_unused]] const int closed = mosquitto_disconnect(client);
        if (end.wasconnected) {
            backoff.reset();
            failedinround = 0;
        }
        brokerindex = (brokerindex + 1) % settings.brokers.size();
        int waitms = 0;
        // Only a full round of failures is followed by the backoff's wait. With three brokers the
        // first two failures move on after 0 ms and the third waits; with one broker each failure
        // does. A lost connection counts as the first of a new round.
        if (++failedinround >= settings.brokers.size()) {
            failedinround = 0;
            waitms = int(backoff.nextms());
        }
        QString line = attemptendtext(end, brokertext(broker), options.answerwaitms, options.credentialshint);
        if (settings.brokers.size() == 1)
            line += QStringLiteral("; retrying in %1").arg(waittext(waitms));
        else
            line += QStringLiteral("; trying %1 in %2").arg(brokertext(settings.brokers.at(brokerindex)), waittext(waitms));
        // Called on the network thread with neither lock held, so a slow report delays the network
        // but does not block keep() on lock.
        report(line);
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

// Returns what ended the connection; MOSQ_ERR_SUCCESS means that stop() was called. answerwaitms
// limits only the time until onconnect() sets everconnected.
int MqttConnection::serve(const BrokerAddress &broker)
{
    const QByteArray host = broker.host.toUtf8();
    int result = mosquitto_connect_async(client, host.constData(), broker.port, keepaliveseconds);
    if (result != MOSQ_ERR_SUCCESS)
        return result;
    const QDeadlineTimer answer(options.answerwaitms);
    for (;;) {
        bool accepted = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return MOSQ_ERR_SUCCESS;
            accepted = everconnected;
        }
        if (!accepted && answer.hasExpired())
            return noanswerresult;
        // At least 1 ms, so that the loop does not spin. With answerwaitms 2500 and a silent
        // broker the waits are about 1000, 1000 and 500 ms, then noanswerresult.
        const int waitms = accepted ? pollms : int(std::min<qint64>(pollms, std::max<qint64>(1, answer.remainingTime())));
        result = pass(waitms);
        if (result != MOSQ_ERR_SUCCESS)
            return result;
    }
}

// Waits for the socket or the pipe, then reads, writes and lets the library do its timed work.
// lock must not be held here, since the callbacks run from these calls take it.
int MqttConnection::pass(int waitms)
{
    pollfd waits[2] = {{mosquitto_socket(client), short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0},
                       {wakepipe[0], POLLIN, 0}};
    if (::poll(waits, 2, waitms) < 0 && errno != EINTR)
        return MOSQ_ERR_ERRNO;
    if (waits[1].revents & POLLIN) {
        // Cleared before the read, and one byte read for it: a wake-up
        // asked for from now on writes a byte of its own, which this read
        // never takes unless an older one stays behind to wake the next
        // poll.
        wakepending.store(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t taken = ::read(wakepipe[0], &byte, 1);
    }
    int result = MOSQ_ERR_SUCCESS;
    if (waits[0].revents & (POLLIN | POLLERR | POLLHUP))
        result = mosquitto_loop_read(client, 1);
    // Asked anew instead of testing POLLOUT: callbacks during the read may have queued publishes
    // that poll() knew nothing of.
    if (result == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
        result = mosquitto_loop_write(client, 1);
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_loop_misc(client);
    if (refusalswaiting.exchange(false))
        tellrefused();
    return result;
}

bool MqttConnection::waitbeforeretry(int ms)
{
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    return !stopping;
}

// Sends the farewell, then "offline", and waits for the acknowledgement of that last one alone:
// MQTT has a broker acknowledge in the order of arrival. connected is false by now, so neither
// keep() nor drain() puts anything in between.
void MqttConnection::goodbye()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        goodbyetaken = false;
        for (const MqttMessage &message : goodbyemessages)
            publish(message.topic.toUtf8(), message.payload);
        // Nothing to wait for when the "offline" could not go.
        goodbyetaken = !publish(options.willtopic.toUtf8(), offline, &lastgoodbyeid);
    }
    tellrefused();
    const QDeadlineTimer taken(goodbyems);
    while (!taken.hasExpired()) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (goodbyetaken)
                break;
        }
        if (pass(100) != MOSQ_ERR_SUCCESS)
            return;
    }
    // The connection ends here whatever these say: a broker that does not
    // take the DISCONNECT sends the will instead.
    if (mosquitto_disconnect(client) == MOSQ_ERR_SUCCESS && mosquitto_want_write(client)) {
        [[maybe_unused]] const int written = mosquitto_loop_write(client, 1);
    }
}

// Needs lock held, as it notes refusals for tellrefused() instead of reporting them itself. QoS 1
// brings the acknowledgement that onpublish() counts, and retained gives later subscribers the
// newest value. messageid gets -1 when the message was not accepted.
bool MqttConnection::publish(const QByteArray &topic, const QByteArray &payload, int *messageid)
{
    int id = -1;
    const int result = mosquitto_publish(client, &id, topic.constData(), payload.size(), payload.constData(), 1, true);
    if (messageid)
        *messageid = result == MOSQ_ERR_SUCCESS ? id : -1;
    if (result == MOSQ_ERR_SUCCESS)
        return true;
    // A message that cannot go for want of a connection is not lost: the
    // next connection publishes every kept message again. Any other
    // refusal (a topic or payload MQTT does not allow) is told.
    if (result != MOSQ_ERR_NO_CONN) {
        ++refusedcount;
        refusalswaiting.store(true);
        if (refused.size() < refusallines)
            refused.push_back(QStringLiteral("cannot publish to MQTT topic '%1' (%2 bytes): %3")
                                  .arg(QString::fromUtf8(topic))
                                  .arg(payload.size())
                                  .arg(mosquittotext(result)));
    }
    return false;
}

void MqttConnection::tellrefused()
{
    std::vector<QString> lines;
    std::size_t more = 0;
    {
        // After 11 refusals this takes 8 lines and leaves 3 for the count. Swapping them out lets
        // report run without the lock.
        const std::lock_guard<std::mutex> guard(lock);
        lines.swap(refused);
        more = refusedcount - lines.size();
        refusedcount = 0;
    }
    for (const QString &line : lines)
        report(line);
    if (more > 0)
        report(QStringLiteral("%1 more publishes refused").arg(more));
}

// Finds the topic's entry or makes an empty one; needs lock held. order is given once, so a topic
// kept again keeps its place in what publishall() sends.
std::pair<const QByteArray, MqttConnection::Kept> &MqttConnection::keptentry(const QString &topic)
{
    QByteArray utf8 = topic.toUtf8();
    auto at = kept.find(utf8);
    if (at == kept.end()) {
        utf8.squeeze();  // toUtf8() leaves room for three bytes a character
        at = kept.emplace(std::move(utf8), Kept()).first;
        at->second.order = keptcount++;
    }
    return *at;
}

void MqttConnection::keeplocked(const QString &topic, const QByteArray &payload, Urgency urgency)
{
    auto &[utf8, newest] = keptentry(topic);
    // A payload lives either here or in a set. drain() looks at made first, so a set left there
    // would hide the new payload.
    newest.payload = payload;
    newest.made.reset();
    offer(utf8, newest, urgency);
}

void MqttConnection::keeplocked(const QString &topic, const std::shared_ptr<const MessageSet> &set,
                                std::size_t index, Urgency urgency)
{
    auto &[utf8, newest] = keptentry(topic);
    newest.payload = QByteArray();
    newest.made = set;
    newest.madeindex = std::uint32_t(index);
    offer(utf8, newest, urgency);
}

// Topics wait in line, not payloads: one kept three times while waiting goes out once, with the
// third payload. Kept again as urgent meanwhile, it still stays in the background line.
void MqttConnection::offer(const QByteArray &topic, Kept &newest, Urgency urgency)
{
    // A topic in line keeps its place there.
    if (!newest.waiting)
        newest.urgency = urgency;
    if (!connected)
        return;
    enqueue(topic);
    drain();
}

// Only for topics already kept, as kept[topic] would make an empty entry for another. waiting
// prevents a second place in line.
void MqttConnection::enqueue(const QByteArray &topic)
{
    Kept &entry = kept[topic];
    if (entry.waiting)
        return;
    entry.waiting = true;
    sending[int(entry.urgency)].push_back(topic);
}

// Needs lock held. Publishes until 20 messages are unacknowledged, background topics only while no
// urgent one waits. A publish that fails is not counted, since no acknowledgement would take it
// off again.
void MqttConnection::drain()
{
    while (connected && !stopping && inflight < inflightcap) {
        std::deque<QByteArray> &line = sending[int(Urgency::urgent)].empty() ? sending[int(Urgency::background)]
                                                                            : sending[int(Urgency::urgent)];
        if (line.empty())
            return;
        const QByteArray topic = line.front();
        line.pop_front();
        const auto entry = kept.find(topic);
        // A topic forgotten, or kept again and already sent, since it
        // was put in line.
        if (entry == kept.end() || !entry->second.waiting)
            continue;
        Kept &sent = entry->second;
        sent.waiting = false;
        if (publish(topic, sent.made ? sent.made->payload(sent.madeindex) : sent.payload))
            ++inflight;
    }
}

void MqttConnection::publishall()
{
    const bool onlinegone = publish(options.willtopic.toUtf8(), online);
    std::vector<std::pair<std::uint64_t, const std::pair<const QByteArray, Kept> *>> ordered;
    ordered.reserve(kept.size());
    for (const auto &entry : kept)
        ordered.emplace_back(entry.second.order, &entry);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // A new connection starts a new line: what libmosquitto held of the
    // last one is not waited for.
    for (std::deque<QByteArray> &line : sending)
        line.clear();
    // An accepted "online" fills one of the 20 places, so drain() below sends at most 19 kept
    // messages before the first acknowledgement.
    inflight = onlinegone ? 1 : 0;
    for (auto &entry : kept)
        entry.second.waiting = false;
    for (const auto &entry : ordered)
        enqueue(entry.second->first);
    drain();
}

void MqttConnection::wakeup()
{
    // One byte waits in the pipe at most: the telegrams of a busy second
    // cost one write and one wake-up for all that came before the thread
    // woke.
    if (wakepending.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakepipe[1], &byte, 1);
}

void MqttConnection::onconnect(struct mosquitto *, void *self, int code)
{
    auto &connection = *static_cast<MqttConnection *>(self);
    {
        const std::lock_guard<std::mutex> guard(connection.lock);
        if (code != 0) {
            connection.refusal = code;
            return;
        }
        // One step under lock: what was kept before goes out with publishall(), and a later keep()
        // finds connected true and offers its message itself.
        connection.connected = true;
        connection.everconnected = true;
        connection.connectedto = brokertext(connection.settings.brokers.at(connection.brokerindex));
        connection.publishall();
    }
    // Set here too, because run() reaches its own store only after this connection has ended.
    connection.firstattemptdone.store(true);
    QString line = QStringLiteral("connected to MQTT broker %1").arg(brokertext(connection.settings.brokers.at(connection.brokerindex)));
    if (!connection.options.connectednote.isEmpty())
        line += QStringLiteral("; ") + connection.options.connectednote;
    connection.report(line);
}

QString MqttConnection::connectedbroker()
{
    const std::lock_guard<std::mutex> guard(lock);
    return connectedto;
}

void MqttConnection::onpublish(struct mosquitto *, void *self, int messageid)
{
    auto &connection = *static_cast<MqttConnection *>(self);
    const std::lock_guard<std::mutex> guard(connection.lock);
    if (messageid == connection.lastgoodbyeid)
        connection.goodbyetaken = true;
    // The goodbye's messages are acknowledged without having been counted, so the count must be
    // kept from going below 0.
    if (connection.inflight > 0)
        --connection.inflight;
    connection.drain();
}

// Takes loglock because libmosquitto can log from inside mosquitto_publish(), which is called with
// lock held; locking that std::mutex again would hang.
void MqttConnection::onlog(struct mosquitto *, void *self, int level, const char *text)
{
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto &connection = *static_cast<MqttConnection *>(self);
    const std::lock_guard<std::mutex> guard(connection.loglock);
    connection.lasterror = QString::fromUtf8(text);
}
