/*
 * Serves the dashboard, its JSON, metrics, reports and live event streams over libmicrohttpd.
 * start() loads the page and starts the daemon, whose threads pass requests through onrequest() to
 * handle(); that checks method and password, picks the route and queues a finished body with
 * answer() or an open stream with answerevents(). An EventStream stands between the hub, which
 * delivers on other threads, and the connection, which reads when it has room; its lock covers
 * both sides. The destructor undoes this in a fixed order: keep-alive thread, new connections,
 * streams, daemon.
 */
#include "web/webserver.h"

#include "web/webmetrics.h"
#include "web/webreport.h"
#include "web/webrequest.h"
#include "web/webtariffs.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/crypto.h>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <thread>

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one. The call
// registers the embedded files, which the linker may otherwise leave out when they sit in a static
// library.
static void initdashboard()
{
    Q_INIT_RESOURCE(dashboard);
}

namespace {

// The bounds of the server.
constexpr unsigned connectionlimit = 512;      // open connections in all
constexpr unsigned peraddresslimit = 64;       // ... from one client address
// A std::size_t because MHD_OPTION_CONNECTION_MEMORY_LIMIT reads one from a variadic argument
// list, where nothing is converted to the type expected; the limits around it are unsigned for the
// same reason. Changing one of these types would make libmicrohttpd misread the options.
constexpr std::size_t requestmemory = 32 * 1024;  // a request's head (and a response's headers)
constexpr unsigned threads = 2;
// A keep-alive comment on every events stream this often, so that a browser
// that went away is noticed and idle connections outlive no proxy.
constexpr int keepaliveseconds = 10;
// States waiting for one browser: a browser this far behind is dropped.
constexpr std::size_t queuedstates = 64;

// With this policy the browser runs scripts and applies style sheets only from this server's own
// files. An inline script or style element in index.html would be ignored, so new code for the
// page has to go into a file of its own.
const char *const policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// One file of the page, held in both forms so that a request needs no compression. type points to
// a string literal and is not owned.
struct PageFile {
    QByteArray bytes;
    QByteArray deflated;  // bytes in the deflate coding (zlib)
    const char *type = "application/octet-stream";
};

// Answers larger than this go deflated to a client that accepts it.
constexpr int deflatefrom = 1024;

// The page's files are deflated once, as small as they go; answers made
// for each request at zlib's fastest level, which takes a third of the
// time for a tenth more bytes (/metrics of 1000 meters: 2 ms, 91 kB).
constexpr int pagelevel = 9;
// Also the level for bodies that answer() gets without a precompressed form, such as the meter
// list or a report.
constexpr int answerlevel = 1;

// bytes in HTTP's deflate coding: a zlib stream (qCompress's, without the
// length it puts first).
QByteArray deflated(const QByteArray &bytes, int level)
{
    return qCompress(bytes, level).mid(4);
}

// Whether the client takes the deflate coding.
bool acceptsdeflate(MHD_Connection *connection)
{
    const char *accepted = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    if (!accepted)
        return false;
    // Takes the header's list apart by commas and each entry by its semicolon: "gzip,
    // deflate;q=0.5" gives the names gzip and deflate, and deflate is taken since its weight is
    // above nought. "deflate;q=0" is the client's refusal. A client that does not name deflate
    // gets plain bytes.
    for (const QByteArray &coding : QByteArray(accepted).split(',')) {
        const QByteArray name = coding.split(';').first().trimmed().toLower();
        if (name == "deflate")
            return !coding.contains("q=0") || coding.contains("q=0.");
    }
    return false;
}

} // namespace

// An events stream: the states of one meter, waiting for the browser to
// take them. The hub delivers on the reading thread; libmicrohttpd takes
// them on its own, suspending the connection while there is nothing.
class EventStream : public WebSubscriber {
public:
    // d is the server's own counter and is held by reference, so the stream must not outlive the
    // server's Private when it delivers.
    EventStream(MHD_Connection *c, std::atomic<quint64> &d) : connection(c), dropped(d) {}

    // Called from the hub's threads while read() may run on one of libmicrohttpd's. An empty event
    // is the sign that the meter is gone; what was queued before it is still sent. Once the stream
    // is closed or ending, later events are discarded.
    void deliver(const QByteArray &event) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (closed || ending)
            return;
        if (event.isEmpty()) {
            ending = true;  // the meter is gone
        } else if (queue.size() >= queuedstates) {
            // The 65th waiting event breaks the stream instead of leaving a gap in it: the queue
            // is freed at once and read() reports an error, so that the connection closes and the
            // browser can connect anew.
            ending = failed = true;
            queue.clear();
            ++dropped;
        } else {
            queue.push_back(event);
        }
        wake();
    }

    // libmicrohttpd's reader: what waits, else suspends until more comes.
    ssize_t read(char *buffer, std::size_t room)
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (failed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        std::size_t written = 0;
        // Fills the buffer across event borders. With room for 16 bytes and events of 10 and 20
        // waiting, the first call copies 10 and then 6, leaving offset at 6; the next call goes on
        // with the other 14 bytes of the second event.
        while (!queue.empty() && written < room) {
            QByteArray &front = queue.front();
            const std::size_t part = std::min(room - written, std::size_t(front.size()) - offset);
            std::memcpy(buffer + written, front.constData() + offset, part);
            written += part;
            offset += part;
            if (offset == std::size_t(front.size())) {
                queue.pop_front();
                offset = 0;
            }
        }
        if (written > 0)
            return ssize_t(written);
        // Asked only when nothing was written, so that events queued before the end still reach
        // the browser.
        if (ending)
            return MHD_CONTENT_READER_END_OF_STREAM;
        // The flag is set under the same lock that deliver() takes. An event therefore either was
        // in the queue before the test above or finds suspended set and resumes the connection;
        // without the lock it could fall between the two and the stream would sleep on it.
        suspended = true;
        MHD_suspend_connection(connection);
        return 0;
    }

    // The connection is gone: nothing more is delivered or resumed.
    void close()
    {
        // After this wake() leaves the connection alone, which matters because libmicrohttpd may
        // free it once the response is gone, while the hub can still hold the stream for a
        // delivery under way.
        const std::lock_guard<std::mutex> guard(lock);
        closed = true;
        queue.clear();
    }

    // The server stops: the stream ends.
    void end()
    {
        const std::lock_guard<std::mutex> guard(lock);
        ending = true;
        wake();
    }

    // Set before the stream is handed to the hub and unchanged afterwards, so it is read without
    // the lock.
    QString meter;

private:
    // The caller holds lock. Clearing suspended first pairs each suspension with one resume,
    // however many events arrive before libmicrohttpd reads again.
    void wake()
    {
        if (suspended && !closed) {
            suspended = false;
            MHD_resume_connection(connection);
        }
    }

    MHD_Connection *const connection;
    std::atomic<quint64> &dropped;
    std::mutex lock;
    std::deque<QByteArray> queue;
    std::size_t offset = 0;  // bytes of the front already sent
    bool suspended = false;
    bool ending = false;
    bool failed = false;
    bool closed = false;
};

// The server's state, shared by libmicrohttpd's threads, the keep-alive thread and the owner. The
// counters are atomic, and streams, stopping and the log window each have a mutex of their own.
// The hub is held by reference and must outlive the server, since closing streams unsubscribe from
// it.
struct WebServer::Private {
    WebHub &hub;
    WebSettings settings;
    Log log;
    MHD_Daemon *daemon = nullptr;
    quint16 port = 0;
    // Filled by loadpage() before the daemon starts, and looked up without a lock from then on; it
    // must not be changed while requests run.
    QHash<QString, PageFile> page;
    QByteArray passwordhash;
    QByteArray userhash;

    std::atomic<quint64> requests{0};
    std::atomic<quint64> authfailures{0};
    std::atomic<quint64> dropped{0};

    std::mutex streamslock;
    std::vector<std::shared_ptr<EventStream>> streams;

    std::mutex keepalivelock;
    std::condition_variable keepalivewake;
    bool stopping = false;
    std::thread keepalive;

    // Log lines of libmicrohttpd and of refused passwords, at most a few
    // a minute so that a flood cannot fill a disk.
    std::mutex loglock;
    qint64 logwindow = 0;
    int loglines = 0;
    int logsuppressed = 0;

    Private(WebHub &h, WebSettings s, Log l) : hub(h), settings(std::move(s)), log(std::move(l)) {}

    // Counts lines by whole minutes of the clock. Of 25 lines within one minute 20 are written and
    // 5 counted; the first line of a later minute is then preceded by the note that 5 were left
    // out. Without a later line that note does not appear.
    void limitedlog(const QString &line)
    {
        const qint64 minute = QDateTime::currentMSecsSinceEpoch() / 60000;
        int suppressed = 0;
        {
            const std::lock_guard<std::mutex> guard(loglock);
            if (minute != logwindow) {
                suppressed = logsuppressed;
                logwindow = minute;
                loglines = 0;
                logsuppressed = 0;
            }
            if (++loglines > 20) {
                ++logsuppressed;
                return;
            }
        }
        // The lock is already released here, so a slow log does not hold up the counting; in
        // return log can be called by several threads at once and has to bear that.
        if (suppressed > 0)
            log(QStringLiteral("http: %1 more such lines left out").arg(suppressed));
        log(QStringLiteral("http: ") + line);
    }

    bool loadpage(QString &error);
    bool authorized(MHD_Connection *connection);
    MHD_Result handle(MHD_Connection *connection, const char *url, const char *method);
    // precompressed, when given, must be body in the deflate coding: it is sent in place of body
    // to a client that accepts it, and saves compressing again.
    MHD_Result answer(MHD_Connection *connection, unsigned status, const char *type, const QByteArray &body,
                      bool cache = false, const QByteArray *precompressed = nullptr);
    MHD_Result answerevents(MHD_Connection *connection, const QString &meter, bool head);
    QByteArray meterlist();
    QByteArray hourjson(const QString &meter, bool &known);
    void keepalives();
};

namespace {

// ms as local time with its offset, to the second: "2026-03-29T18:45:03+02:00".
QString localtext(qint64 ms)
{
    // Qt writes an offset in ISO text only for a time that carries one, not for plain local time.
    // So the local offset at that moment is looked up first and the same moment built again with
    // it, which also gets summer time right for past moments.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms - ms % 1000);
    return QDateTime::fromMSecsSinceEpoch(local.toMSecsSinceEpoch(), Qt::OffsetFromUTC, local.offsetFromUtc())
        .toString(Qt::ISODate);
}

// Called by answer() and by answerevents(), so errors and event streams carry these headers just
// as pages do.
void addsafetyheaders(MHD_Response *response)
{
    MHD_add_response_header(response, "Content-Security-Policy", policy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
}

// The unnamed parameters are the HTTP version, the upload and the per-request pointer. They stay
// unused because handle() queues its answer on the first call, without waiting for a request body.
MHD_Result onrequest(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                     const char *, size_t *, void **)
{
    return static_cast<WebServer::Private *>(cls)->handle(connection, url, method);
}

void onlog(void *cls, const char *format, va_list arguments)
{
    // A longer message is cut to 511 bytes and still ends in a NUL. libmicrohttpd calls this from
    // its own threads, which limitedlog() allows for with its lock.
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    QString text = QString::fromLocal8Bit(line).trimmed();
    static_cast<WebServer::Private *>(cls)->limitedlog(text);
}

ssize_t readevents(void *cls, uint64_t, char *buffer, size_t room)
{
    return static_cast<std::shared_ptr<EventStream> *>(cls)->get()->read(buffer, room);
}

} // namespace

// Called when an events stream's response goes: its connection closed.
static void freeevents(void *cls)
{
    auto *holder = static_cast<std::pair<WebServer::Private *, std::shared_ptr<EventStream>> *>(cls);
    WebServer::Private *d = holder->first;
    const std::shared_ptr<EventStream> stream = holder->second;
    // The order matters: close() first, so that a delivery already under way no longer touches the
    // connection; then the hub lets go of the stream, then the list does. The local shared pointer
    // keeps the stream alive through all of it, even after holder is deleted.
    stream->close();
    d->hub.unsubscribe(stream->meter, stream.get());
    {
        const std::lock_guard<std::mutex> guard(d->streamslock);
        d->streams.erase(std::remove(d->streams.begin(), d->streams.end(), stream), d->streams.end());
    }
    delete holder;
}

static ssize_t readheld(void *cls, uint64_t position, char *buffer, size_t room)
{
    // The pair carries the server as well because freeevents() needs it; reading needs only the
    // stream. position goes unused, as EventStream keeps its own place in the queue.
    auto *holder = static_cast<std::pair<WebServer::Private *, std::shared_ptr<EventStream>> *>(cls);
    return readevents(&holder->second, position, buffer, room);
}

bool WebServer::Private::loadpage(QString &error)
{
    initdashboard();
    const struct {
        const char *name;
        const char *type;
    } files[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"uPlot.iife.min.js", "text/javascript; charset=utf-8"},
        {"uPlot.min.css", "text/css; charset=utf-8"},
        {"favicon.svg", "image/svg+xml"},
    };
    // One missing file makes start() fail before a port is opened, so the server does not run with
    // half a page. The names have to match the values of pagefiles() in web/webrequest.cpp.
    for (const auto &file : files) {
        QFile resource(QStringLiteral(":/web/") + QLatin1String(file.name));
        if (!resource.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("the dashboard's %1 is missing from the program").arg(QLatin1String(file.name));
            return false;
        }
        const QByteArray bytes = resource.readAll();
        page.insert(QLatin1String(file.name), PageFile{bytes, deflated(bytes, pagelevel), file.type});
    }
    return true;
}

bool WebServer::Private::authorized(MHD_Connection *connection)
{
    // An empty password turns the check off: everybody is let in, whatever the header says.
    if (settings.password.isEmpty())
        return true;
    const std::optional<BasicCredentials> credentials =
        basiccredentials(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION));
    // Both hashes are made and compared whatever came, so that a wrong
    // password takes as long as the right one.
    const QByteArray user = QCryptographicHash::hash(credentials ? credentials->user : QByteArray("\1"),
                                                     QCryptographicHash::Sha256);
    // Without usable credentials a fixed text is hashed in their place, so this path does the same
    // work; credentials.has_value() below is what refuses it. Both digests of a comparison are
    // SHA-256 and so of equal length, whatever was typed.
    const QByteArray password = QCryptographicHash::hash(credentials ? credentials->password : QByteArray("\1"),
                                                         QCryptographicHash::Sha256);
    const int userdiffers = CRYPTO_memcmp(user.constData(), userhash.constData(), std::size_t(user.size()));
    const int passworddiffers =
        CRYPTO_memcmp(password.constData(), passwordhash.constData(), std::size_t(password.size()));
    // A single & evaluates all three operands, where && would stop at the first that is false.
    const bool right = credentials.has_value() & (userdiffers == 0) & (passworddiffers == 0);
    // Only credentials that were read and did not match count as a failure. A request without
    // them, such as a browser's first before it asks the user, gets its 401 without being counted
    // or logged.
    if (!right && credentials) {
        ++authfailures;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char address[INET6_ADDRSTRLEN] = "?";
        if (info && info->client_addr) {
            const sockaddr *peer = info->client_addr;
            if (peer->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(peer)->sin_addr, address, sizeof address);
            else if (peer->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr, address, sizeof address);
        }
        limitedlog(QStringLiteral("wrong user or password from %1 (user '%2')")
                       .arg(QLatin1String(address), QString::fromUtf8(credentials->user.left(64)).toHtmlEscaped()));
    }
    return right;
}

MHD_Result WebServer::Private::answer(MHD_Connection *connection, unsigned status, const char *type,
                                      const QByteArray &body, bool cache, const QByteArray *precompressed)
{
    // A body of exactly 1024 bytes still goes plain; from 1025 on the client's header decides.
    const bool deflate = body.size() > deflatefrom && acceptsdeflate(connection);
    // The response holds the bytes (shared, not copied) until it is sent.
    auto *sent = new QByteArray(!deflate ? body : precompressed ? *precompressed : deflated(body, answerlevel));
    // From here the response owns sent and deletes it through the callback, possibly long after
    // this method has returned. If no response was made the callback does not run, hence the
    // delete below.
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        std::size_t(sent->size()), const_cast<char *>(sent->constData()),
        [](void *bytes) { delete static_cast<QByteArray *>(bytes); }, sent);
    if (!response) {
        delete sent;
        return MHD_NO;
    }
    // Sent with the plain form too: a cache has to know that the same address can give another
    // coding to another client.
    if (body.size() > deflatefrom)
        MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    if (deflate)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "deflate");
    addsafetyheaders(response);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, cache ? "max-age=300" : "no-store");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (status == MHD_HTTP_UNAUTHORIZED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"Kestrum\", charset=\"UTF-8\"");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Drops only this method's reference. A queued response stays alive until it has been sent,
    // and one that could not be queued is freed here.
    MHD_destroy_response(response);
    return queued;
}

QByteArray WebServer::Private::meterlist()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<WebHub::MeterView> meters = hub.meters(now);
    // Meters that are online come first; being stable, the sort keeps the hub's order within each
    // of the two groups.
    std::stable_sort(meters.begin(), meters.end(),
                     [](const WebHub::MeterView &a, const WebHub::MeterView &b) { return a.online > b.online; });
    QJsonArray list;
    for (const WebHub::MeterView &meter : meters) {
        QJsonObject item;
        item.insert(QStringLiteral("name"), meter.name);
        item.insert(QStringLiteral("status"), meter.online ? QStringLiteral("online") : QStringLiteral("offline"));
        item.insert(QStringLiteral("last_telegram"),
                    meter.lastms < 0 ? QJsonValue() : QJsonValue(localtext(meter.lastms)));
        item.insert(QStringLiteral("telegrams"), double(meter.telegrams));
        // A negative count becomes null in the JSON, so that a reader can tell a count that is not
        // there from a count of 0. The times above and below treat negative milliseconds the same
        // way.
        const auto count = [](qint64 value) { return value < 0 ? QJsonValue() : QJsonValue(double(value)); };
        item.insert(QStringLiteral("checksum_failures"), count(meter.counters.checksumfailures));
        item.insert(QStringLiteral("decryption_failures"), count(meter.counters.decryptionfailures));
        item.insert(QStringLiteral("reconnects"), count(meter.counters.reconnects));
        item.insert(QStringLiteral("telegrams_dropped"), count(meter.counters.telegramsdropped));
        item.insert(QStringLiteral("store_dropped"), count(meter.counters.storedropped));
        item.insert(QStringLiteral("store_future"), count(meter.counters.storefuture));
        item.insert(QStringLiteral("last_error"), meter.fault.isEmpty() ? QJsonValue() : QJsonValue(meter.fault));
        item.insert(QStringLiteral("last_error_time"),
                    meter.faultms < 0 ? QJsonValue() : QJsonValue(localtext(meter.faultms)));
        // Null without readings, and also when the reading is not a number, since JSON has no way
        // to write NaN.
        item.insert(QStringLiteral("power_import_kw"),
                    meter.hasreadings && !std::isnan(meter.readings.powerimport) ? QJsonValue(meter.readings.powerimport) : QJsonValue());
        item.insert(QStringLiteral("power_export_kw"),
                    meter.hasreadings && !std::isnan(meter.readings.powerexport) ? QJsonValue(meter.readings.powerexport) : QJsonValue());
        list.append(item);
    }
    QJsonObject document;
    document.insert(QStringLiteral("meters"), list);
    document.insert(QStringLiteral("store"), !settings.storetarget.isEmpty());
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QByteArray WebServer::Private::hourjson(const QString &meter, bool &known)
{
    // The hub sets known; for an unknown meter handle() discards the text made here and answers
    // 404.
    const std::vector<WebPowerPoint> points = hub.hour(meter, known);
    QByteArray text = "{\"slot_seconds\":10,\"points\":[";
    char number[32];
    bool first = true;
    for (const WebPowerPoint &point : points) {
        if (!first)
            text.append(',');
        first = false;
        // The longest 64-bit number has 20 characters with its sign, so with bracket, comma and
        // NUL at most 23 of the 32 bytes are used. A point at second 1700000000 with 0.5 kW in and
        // 0 out becomes [1700000000,0.5,0].
        std::snprintf(number, sizeof number, "[%lld,", static_cast<long long>(point.second));
        text.append(number);
        const auto append = [&text, &number](float value) {
            // Writes the shortest digits that read back as the same float, with a point whatever
            // the locale. It adds no NUL, so the length comes from end.ptr.
            const std::to_chars_result end = std::to_chars(number, number + sizeof number, value);
            text.append(number, int(end.ptr - number));
        };
        append(point.importkw);
        text.append(',');
        append(point.exportkw);
        text.append(']');
    }
    text.append("]}");
    return text;
}

MHD_Result WebServer::Private::answerevents(MHD_Connection *connection, const QString &meter, bool head)
{
    // HEAD wants only the headers, so no stream is opened and nobody subscribed; the hub is asked
    // for the state just to learn whether it knows the meter.
    if (head) {
        bool known = false;
        hub.state(meter, known);
        return answer(connection, known ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, "text/event-stream", QByteArray());
    }
    auto stream = std::make_shared<EventStream>(connection, dropped);
    stream->meter = meter;
    // The response owns this second shared pointer to the stream and gives it back through
    // freeevents(). As long as no response exists it has to be deleted by hand, as below.
    auto *holder = new std::pair<WebServer::Private *, std::shared_ptr<EventStream>>(this, stream);
    MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readheld, holder, freeevents);
    if (!response) {
        delete holder;
        return MHD_NO;
    }
    // The first bytes tell the browser to come back after 3 s when the
    // stream breaks.
    stream->deliver("retry: 3000\n\n");
    // Subscribing comes after the retry line is queued, so that line goes out ahead of any state.
    // Events may arrive from now on, before the response is queued; they wait in the stream.
    if (!hub.subscribe(meter, stream)) {
        stream->close();
        MHD_destroy_response(response);  // frees holder through freeevents
        return answer(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "no such meter\n");
    }
    {
        // Listed only once the hub has accepted the stream. The destructor ends the streams in
        // this list, and freeevents() takes each out again.
        const std::lock_guard<std::mutex> guard(streamslock);
        streams.push_back(stream);
    }
    addsafetyheaders(response);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Accel-Buffering", "no");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // If queueing failed this was the last reference, and freeevents() runs here and undoes the
    // subscription; otherwise it runs when the connection is done with the response.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result WebServer::Private::handle(MHD_Connection *connection, const char *url, const char *method)
{
    ++requests;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
        return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "only GET and HEAD\n");
    const WebTarget target = webtarget(QByteArray(url));
    // Answered ahead of the password check, so a monitor needs no credentials; it learns only
    // whether some meter is online.
    if (target.route == WebRoute::health) {
        const bool reading = hub.anyonline(QDateTime::currentMSecsSinceEpoch());
        return answer(connection, reading ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8",
                      reading ? "ok\n" : "no meter online\n");
    }
    // Unknown paths pass this check too, so without the password they give 401 and not 404.
    if (!authorized(connection))
        return answer(connection, MHD_HTTP_UNAUTHORIZED, "text/plain; charset=utf-8", "password needed\n");
    const char *json = "application/json";
    switch (target.route) {
    case WebRoute::none:
    case WebRoute::health:
        break;
    case WebRoute::page: {
        // The name comes from pagefiles(), and loadpage() has stored an entry for each name there.
        // index.html is sent with no-store and the others may be kept for 300 seconds, so a reload
        // fetches the page itself anew.
        const PageFile &file = page[target.file];
        return answer(connection, MHD_HTTP_OK, file.type, file.bytes, target.file != QLatin1String("index.html"),
                      &file.deflated);
    }
    case WebRoute::meters:
        return answer(connection, MHD_HTTP_OK, json, meterlist());
    case WebRoute::state: {
        bool known = false;
        const QByteArray state = hub.state(target.meter, known);
        if (!known)
            break;
        // A known meter without a state gives 503, as the state may still come; an unknown one
        // leaves the switch for the 404 at the end.
        if (state.isEmpty())
            return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "no telegram yet\n");
        return answer(connection, MHD_HTTP_OK, json, state);
    }
    case WebRoute::hour: {
        bool known = false;
        const QByteArray points = hourjson(target.meter, known);
        if (!known)
            break;
        return answer(connection, MHD_HTTP_OK, json, points);
    }
    case WebRoute::events:
        return answerevents(connection, target.meter, head);
    case WebRoute::metrics: {
        WebServerCounters counters;
        // Includes the request being answered, which was counted on entry.
        counters.requests = requests;
        counters.authfailures = authfailures;
        counters.eventclients = hub.subscribers();
        counters.eventsdropped = dropped;
        return answer(connection, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8",
                      prometheusmetrics(hub.meters(QDateTime::currentMSecsSinceEpoch()),
                                        QDateTime::currentMSecsSinceEpoch(), counters));
    }
    case WebRoute::report: {
        const auto value = [connection](const char *key) {
            return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, key);
        };
        WebReportQuery query;
        QString error;
        if (!webreportquery(value("meter"), value("period"), value("from"), value("to"), query, error))
            return answer(connection, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8", error.toUtf8() + '\n');
        // Held as a shared pointer until the report is done, because webreport() gets only the
        // bare pointer. Where settings.tariffs is set, its choice for the meter replaces this one
        // entirely.
        std::shared_ptr<const Tariff> tariff = settings.tariff;
        if (settings.tariffs) {
            WebTariffs::Choice choice = settings.tariffs->forreport(query.meter);
            // Quarter hours are never priced: they need no tariff.
            if (!choice.refusal.isEmpty() && query.period != QLatin1String("quarters"))
                return answer(connection, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8",
                              choice.refusal.toUtf8() + '\n');
            tariff = std::move(choice.tariff);
        }
        QByteArray body;
        // Runs on the libmicrohttpd thread that took the request; the answer is queued when the
        // whole report is in body.
        const int status = webreport(query, settings.storetarget, tariff.get(), body);
        return answer(connection, unsigned(status),
                      status == 200 ? "application/x-ndjson" : "text/plain; charset=utf-8", body);
    }
    }
    return answer(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
}

void WebServer::Private::keepalives()
{
    std::unique_lock<std::mutex> guard(keepalivelock);
    // wait_for() lets go of the lock while it waits and returns the value of stopping: false after
    // ten seconds, which sends a round, and true at once when the destructor wakes it. A line
    // starting with a colon is a comment in an event stream, which the browser skips.
    while (!keepalivewake.wait_for(guard, std::chrono::seconds(keepaliveseconds), [this] { return stopping; }))
        hub.deliverall(": keep-alive\n\n");
}

WebServer::WebServer(WebHub &hub, WebSettings settings, Log log)
    : d(std::make_unique<Private>(hub, std::move(settings), std::move(log)))
{
    // Only the digests are compared later, so they are made once here. The user name is fixed and
    // only the password can be set.
    d->passwordhash = QCryptographicHash::hash(d->settings.password, QCryptographicHash::Sha256);
    d->userhash = QCryptographicHash::hash("kestrum", QCryptographicHash::Sha256);
}

WebServer::~WebServer()
{
    // Without a daemon start() did not get as far as the keep-alive thread either, so there is
    // nothing to stop.
    if (!d->daemon)
        return;
    {
        const std::lock_guard<std::mutex> guard(d->keepalivelock);
        d->stopping = true;
    }
    // stopping was set under the lock the thread waits with, so the wake cannot be missed. Joining
    // first means that no keep-alive is sent to the streams while they are ended below.
    d->keepalivewake.notify_all();
    if (d->keepalive.joinable())
        d->keepalive.join();
    // Suspended streams must be resumed before the daemon stops; each ends.
    MHD_quiesce_daemon(d->daemon);
    // Works on a copy so that streamslock is free while the streams end: an ended stream's
    // connection may close at once, and freeevents() needs that lock. The copied pointers keep the
    // streams alive meanwhile.
    std::vector<std::shared_ptr<EventStream>> streams;
    {
        const std::lock_guard<std::mutex> guard(d->streamslock);
        streams = d->streams;
    }
    for (const std::shared_ptr<EventStream> &stream : streams)
        stream->end();
    // Ends the daemon's threads and closes what connections remain, which still calls
    // freeevents(); so d and the hub have to exist until this returns.
    MHD_stop_daemon(d->daemon);
}

bool WebServer::start(QString &error)
{
    if (!d->loadpage(error))
        return false;
    // Taken before the port is bound, so with port 0 the error texts name port 0.
    const QString where = address();
    // EventStream depends on the suspend flag: without it libmicrohttpd does not allow a
    // connection to be suspended. The error log flag is what makes onlog() receive messages.
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    sockaddr_in ipv4{};
    sockaddr_in6 ipv6{};
    const sockaddr *bind = nullptr;
    if (d->settings.host.protocol() == QAbstractSocket::IPv6Protocol) {
        flags |= MHD_USE_IPv6;
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(d->settings.port);
        // Qt gives the IPv6 address as 16 bytes in network order, ready to copy, but the IPv4
        // address as a number in host order, which needs htonl(). The IPv6 flag has to agree with
        // the family of the address.
        const Q_IPV6ADDR bytes = d->settings.host.toIPv6Address();
        std::memcpy(&ipv6.sin6_addr, bytes.c, sizeof bytes.c);
        bind = reinterpret_cast<const sockaddr *>(&ipv6);
    } else {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(d->settings.port);
        ipv4.sin_addr.s_addr = htonl(d->settings.host.toIPv4Address());
        bind = reinterpret_cast<const sockaddr *>(&ipv4);
    }
    // The certificate alone decides between HTTP and HTTPS. Without one the option list passed
    // below ends where the certificate would stand, and the arguments behind it are not read.
    const bool tls = !d->settings.certificate.isEmpty();
    if (tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            error = QStringLiteral("cannot serve HTTPS on %1: libmicrohttpd was built without TLS").arg(where);
            return false;
        }
        flags |= MHD_USE_TLS;
    }
    // The certificate options go last, and only with TLS.
    d->daemon = MHD_start_daemon(
        flags, d->settings.port, nullptr, nullptr, onrequest, d.get(),
        MHD_OPTION_EXTERNAL_LOGGER, onlog, d.get(),
        MHD_OPTION_SOCK_ADDR, bind,
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT, connectionlimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, peraddresslimit,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max(1, d->settings.idleseconds)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, requestmemory,
        MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, d->settings.certificate.constData(),
        MHD_OPTION_HTTPS_MEM_KEY, d->settings.key.constData(),
        MHD_OPTION_END);
    if (!d->daemon) {
        error = QStringLiteral("cannot listen on %1: %2 (in use, not this machine's address, or a bad "
                               "certificate or key)").arg(where, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // With port 0 in the settings the system picks a free port, and only the daemon knows which;
    // port() and address() report it from here on.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? info->port : d->settings.port;
    // Started last, so that every failure above can return without a thread to join.
    d->keepalive = std::thread([this] { d->keepalives(); });
    return true;
}

quint16 WebServer::port() const
{
    return d->port;
}

QString WebServer::address() const
{
    const QString host = d->settings.host.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + d->settings.host.toString() + QLatin1Char(']')
        : d->settings.host.toString();
    return QStringLiteral("%1://%2:%3/")
        .arg(d->settings.certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(d->port ? d->port : d->settings.port);
}
