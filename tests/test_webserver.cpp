// The web server over real sockets on 127.0.0.1: routes and their headers,
// requests it must refuse, basic authentication, event streams with
// browsers that stall and vanish, and /metrics as promtool reads it.

#include "costs/tariff.h"
#include "fakebridge.h"
#include "mosquittobroker.h"
#include "history/daysums.h"
#include "history/schema.h"
#include "history/sqlitelink.h"
#include "telegram/fulltelegram.h"
#include "testsupport.h"
#include "tools/p1read/p1readoptions.h"
#include "web/webhub.h"
#include "web/webserver.h"
#include "web/webtariffs.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// A whole HTTP answer as the server sent it.
struct Answer {
    int status = 0;          // 0: the connection closed without one
    QByteArray head;         // status line and headers
    QByteArray body;
    // Finds a header by name in any case and gives the first match. The status line holds no colon
    // in answers such as "HTTP/1.1 200 OK" and is passed over. Splitting at '\n' leaves a '\r' on
    // the lines, which trimmed() takes off the value. value may be null when only the presence
    // matters.
    bool header(const QByteArray &name, QByteArray *value = nullptr) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
                if (value)
                    *value = line.mid(colon + 1).trimmed();
                return true;
            }
        }
        return false;
    }
};

// Splits an answer at the first blank line. Bytes that do not begin as HTTP/1 or have no whole
// head give the default Answer with status 0, so callers need no separate error.
Answer parse(const QByteArray &bytes)
{
    Answer answer;
    const int end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.") || end < 0)
        return answer;
    answer.head = bytes.left(end);
    answer.body = bytes.mid(end + 4);
    // "HTTP/1.1 " is 9 characters long, so the three after it are the status, such as 404.
    answer.status = bytes.mid(9, 3).toInt();
    return answer;
}

// Sends request as it is and reads until the server closes the connection
// (or timeoutms pass).
Answer raw(quint16 port, const QByteArray &request, int timeoutms = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed connection looks like one closed without an answer: status 0.
    if (!socket.waitForConnected(timeoutms))
        return Answer();
    socket.write(request);
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // Waiting in slices of 100 ms lets the loop notice both the closing and the overall time
    // limit. A connection the server keeps open costs the full timeoutms.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutms) {
        socket.waitForReadyRead(100);
        bytes += socket.readAll();
    }
    // If the server closed before the loop was entered, the answer is still in the socket's buffer
    // and is taken here.
    bytes += socket.readAll();
    return parse(bytes);
}

// Connection: close makes the server end the connection after its answer, which is what raw()
// waits for. Lines given in headers must each end in CRLF, since the blank line that ends the head
// follows them directly.
Answer get(quint16 port, const QByteArray &path, const QByteArray &method = "GET", const QByteArray &headers = QByteArray())
{
    return raw(port, method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

// A state small enough to search for in an answer. The sample is put in unescaped, so it must not
// hold quotes or backslashes.
QByteArray statefor(const QString &sample)
{
    return QByteArray("{\"sample\":\"") + sample.toUtf8() + "\"}";
}

// A hub with one meter that has a telegram, served on a free port.
struct Served {
    // Fills the hub before the server starts, so the first request already finds a meter with a
    // state. A failed start only leaves started false, which each test has to check before it uses
    // the port.
    explicit Served(WebSettings settings = WebSettings())
    {
        settings.host = QHostAddress(QHostAddress::LocalHost);
        // An idle time of 20 seconds is cut to 2 to keep the tests short; any other value a test
        // sets is kept.
        if (settings.idleseconds == 20)
            settings.idleseconds = 2;
        const QByteArray text = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
        telegram = decodetelegram(std::string_view(text.constData(), std::size_t(text.size())));
        hub.addmeter(QStringLiteral("flat-1"));
        hub.telegram(QStringLiteral("flat-1"), telegram, statefor(QStringLiteral("first")), QDateTime::currentMSecsSinceEpoch());
        // The logger takes the lock because it may be called from another thread than the one that
        // reads the log in lines(). It holds this, so a Served must stay where it was built.
        server = std::make_unique<WebServer>(hub, settings, [this](const QString &line) {
            const std::lock_guard<std::mutex> guard(loglock);
            log << line;
        });
        QString error;
        started = server->start(error);
        if (!started)
            qWarning() << error;
    }
    // Gives a copy made under the lock, so a test can go through the lines while the server writes
    // more.
    QStringList lines()
    {
        const std::lock_guard<std::mutex> guard(loglock);
        return log;
    }
    quint16 port() const { return server->port(); }

    FullTelegram telegram;
    // Declared before server, which works on this hub, and so destroyed after it.
    WebHub hub;
    std::unique_ptr<WebServer> server;
    bool started = false;
    std::mutex loglock;
    QStringList log;
};

// Reads an events stream until it holds count "data:" lines or timeoutms pass.
QByteArray readevents(QTcpSocket &socket, int count, int timeoutms = 5000)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // The head comes before the first event, which therefore follows a newline; a later read may
    // begin right with "data: ", and the second term counts that one. Each call counts from
    // nothing, so earlier events do not help to reach count. The last line counted may still be
    // incomplete.
    while (bytes.count("\ndata: ") + (bytes.startsWith("data: ") ? 1 : 0) < count && clock.elapsed() < timeoutms) {
        socket.waitForReadyRead(100);
        bytes += socket.readAll();
    }
    return bytes;
}

} // namespace

// Most tests build a Served of their own, so no meter, subscriber or log line carries over from
// one row to the next. Beside the server itself they use other programs: p1read as the reference
// for reports and counters, openssl for a certificate and promtool for the metrics format.
class TestWebServer : public QObject {
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void p1readoptions_data();
    void p1readoptions();
    void routes_data();
    void routes();
    void livecounters_data();
    void livecounters();
    void reports_data();
    void reports();
    void reportsWithEachMetersTariff_data();
    void reportsWithEachMetersTariff();
    void refusals_data();
    void refusals();
    void slowclient();
    void manyconnections();
    void authentication_data();
    void authentication();
    void events();
    void stalledevents();
    void metrics();
    void metricsorder_data();
    void metricsorder();
    void compression();
    void health();
    void tls();
    void reportsInTheStoresZone();
};

void TestWebServer::settings_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("password");  // the password file's contents; null: no file
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("host");         // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");        // part of the refusal

    // A port without an address means loopback, so nothing is offered to the network unless an
    // address is given.
    QTest::newRow("port alone") << QStringLiteral("8080") << QByteArray() << false << QStringLiteral("127.0.0.1") << 8080 << QString();
    QTest::newRow("any free port") << QStringLiteral("0") << QByteArray() << false << QStringLiteral("127.0.0.1") << 0 << QString();
    QTest::newRow("localhost") << QStringLiteral("localhost:80") << QByteArray() << false << QStringLiteral("127.0.0.1") << 80 << QString();
    QTest::newRow("IPv6 loopback") << QStringLiteral("[::1]:8080") << QByteArray() << false << QStringLiteral("::1") << 8080 << QString();
    // An address reachable from outside needs either a password or the open option. This row has
    // neither, and the two "every address" rows that pass have one each.
    QTest::newRow("every address, no password") << QStringLiteral("0.0.0.0:8080") << QByteArray() << false << QString() << 0 << QStringLiteral("without a password");
    QTest::newRow("LAN address, no password") << QStringLiteral("192.168.1.5:8080") << QByteArray() << false << QString() << 0 << QStringLiteral("192.168.1.5");
    QTest::newRow("every address, open") << QStringLiteral("0.0.0.0:8080") << QByteArray() << true << QStringLiteral("0.0.0.0") << 8080 << QString();
    // Only the first line of the password file is the password; spaces within it count.
    QTest::newRow("every address, password") << QStringLiteral("[::]:8443") << QByteArray("pass word\nsecond line\n") << false << QStringLiteral("::") << 8443 << QString();
    // The first line decides even when it is empty: the "x" on the second is not taken in its
    // place.
    QTest::newRow("empty password") << QStringLiteral("0.0.0.0:8080") << QByteArray("\nx\n") << false << QString() << 0 << QStringLiteral("empty");
    // "::1:8080" is itself a valid IPv6 address, so without brackets address and port cannot be
    // told apart.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:8080") << QByteArray() << false << QString() << 0 << QStringLiteral("brackets");
    // Names are not looked up; the address has to be given in numbers.
    QTest::newRow("host name") << QStringLiteral("meter.lan:8080") << QByteArray() << false << QString() << 0 << QStringLiteral("no IP address");
    // 70000 is above 65535, the highest port there is.
    QTest::newRow("port too large") << QStringLiteral("70000") << QByteArray() << false << QString() << 0 << QStringLiteral("no number");
    QTest::newRow("no port") << QStringLiteral("127.0.0.1:") << QByteArray() << false << QString() << 0 << QStringLiteral("no number");
}

void TestWebServer::settings()
{
    QFETCH(QString, listen);
    QFETCH(QByteArray, password);
    QFETCH(bool, open);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    QTemporaryDir directory;
    WebOptions options;
    options.listen = listen;
    options.open = open;
    // Null and empty differ here: null means the row has no password file, and the option stays
    // unset.
    if (!password.isNull()) {
        options.passwordfile = directory.filePath(QStringLiteral("password"));
        // The file object ends with this block, which flushes and closes it before websettings()
        // reads the path.
        QFile file(options.passwordfile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password);
    }
    WebSettings settings;
    QString reason;
    const bool taken = websettings(options, settings, reason);
    // An empty error in the row means the options have to be accepted.
    QCOMPARE(taken, error.isEmpty());
    if (!taken) {
        QVERIFY2(reason.contains(error), qPrintable(reason));
        return;
    }
    QCOMPARE(settings.host.toString(), host);
    QCOMPARE(int(settings.port), port);
    // The expected password stops before the first newline, so "pass word\nsecond line\n" gives
    // "pass word".
    QCOMPARE(settings.password, password.isNull() ? QByteArray() : password.left(password.indexOf('\n')));
}

void TestWebServer::p1readoptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("follow") << QStringList{"--connect", "m", "--follow", "--http", "8080"} << QString();
    QTest::newRow("with mqtt and store") << QStringList{"--connect", "m", "--follow", "--mqtt", "b", "--store", "h.db", "--http", "8080"} << QString();
    // Serving makes sense only while telegrams keep coming, so --http is refused without --follow,
    // for a connection as for a file in the next row.
    QTest::newRow("no follow") << QStringList{"--connect", "m", "--http", "8080"} << QStringLiteral("option '--http' needs '--follow'");
    QTest::newRow("a file") << QStringList{"capture.txt", "--http", "8080"} << QStringLiteral("option '--http' needs '--follow'");
    QTest::newRow("open alone") << QStringList{"--connect", "m", "--follow", "--http-open"} << QStringLiteral("option '--http-open' needs '--http'");
    QTest::newRow("password alone") << QStringList{"--connect", "m", "--follow", "--http-password-file", "p"} << QStringLiteral("option '--http-password-file' needs '--http'");
    QTest::newRow("report") << QStringList{"--report", "day", "--store", "h.db", "--http", "8080"} << QStringLiteral("'--http'");
}

void TestWebServer::p1readoptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    P1readOptions options;
    QString reason;
    QCOMPARE(parsep1readoptions(arguments, options, reason), error.isEmpty());
    // Every text contains the empty one, so for accepted rows this check holds by itself and the
    // comparison above decides.
    QVERIFY2(reason.contains(error), qPrintable(reason));
}

void TestWebServer::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("contains");

    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("text/html") << QByteArray("app.js");
    QTest::newRow("script") << QByteArray("GET") << QByteArray("/app.js") << 200 << QByteArray("text/javascript") << QByteArray("EventSource");
    QTest::newRow("chart library") << QByteArray("GET") << QByteArray("/uplot.js") << 200 << QByteArray("text/javascript") << QByteArray("uPlot");
    QTest::newRow("meters") << QByteArray("GET") << QByteArray("/api/meters") << 200 << QByteArray("application/json") << QByteArray("\"name\":\"flat-1\"");
    // The state comes back as the very bytes that were handed to the hub.
    QTest::newRow("state") << QByteArray("GET") << QByteArray("/api/meters/flat-1/state") << 200 << QByteArray("application/json") << statefor(QStringLiteral("first"));
    QTest::newRow("hour") << QByteArray("GET") << QByteArray("/api/meters/flat-1/hour") << 200 << QByteArray("application/json") << QByteArray("\"points\":[[");
    // HEAD gets the status and headers of a GET; routes() checks that its body is empty.
    QTest::newRow("head of state") << QByteArray("HEAD") << QByteArray("/api/meters/flat-1/state") << 200 << QByteArray("application/json") << QByteArray();
    QTest::newRow("unknown meter") << QByteArray("GET") << QByteArray("/api/meters/flat-2/state") << 404 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("unknown route") << QByteArray("GET") << QByteArray("/api/meters/flat-1/secrets") << 404 << QByteArray("text/plain") << QByteArray();
    // Paths that try to climb out, plainly or escaped, or that carry a NUL get the same 404 as any
    // unknown route or meter.
    QTest::newRow("dot dot") << QByteArray("GET") << QByteArray("/../../etc/passwd") << 404 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("dot dot in a name") << QByteArray("GET") << QByteArray("/api/meters/../state") << 404 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("escaped dot dot") << QByteArray("GET") << QByteArray("/api/meters/%2e%2e/state") << 404 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("escaped NUL") << QByteArray("GET") << QByteArray("/api/meters/flat-1%00/state") << 404 << QByteArray("text/plain") << QByteArray();
    // The question itself is sound but the server has no store to answer it from, hence 503 and
    // not 400.
    QTest::newRow("report without a store") << QByteArray("GET") << QByteArray("/api/report?meter=flat-1&period=day") << 503 << QByteArray("text/plain") << QByteArray("store");
    // Served has no store in this test, so a 400 here also shows that the query is checked before
    // the store is missed.
    QTest::newRow("report of a bad period") << QByteArray("GET") << QByteArray("/api/report?period=fortnight") << 400 << QByteArray("text/plain") << QByteArray("fortnight");
    QTest::newRow("report of a bad date") << QByteArray("GET") << QByteArray("/api/report?from=2026-13-01") << 400 << QByteArray("text/plain") << QByteArray("from");
    QTest::newRow("capacity report without a store") << QByteArray("GET") << QByteArray("/api/report?period=capacity") << 503 << QByteArray("text/plain") << QByteArray("store");
    QTest::newRow("report of a bad month") << QByteArray("GET") << QByteArray("/api/report?period=capacity&to=2026-13") << 400 << QByteArray("text/plain") << QByteArray("to");
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/api/meters") << 405 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("/") << 405 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/api/meters/flat-1/state") << 405 << QByteArray("text/plain") << QByteArray();
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray("/api/meters") << 405 << QByteArray("text/plain") << QByteArray();
}

void TestWebServer::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, contains);
    Served served;
    QVERIFY(served.started);
    // The request names a foreign origin, so the check below can show that the answer gives that
    // origin no leave to read it.
    const Answer answer = get(served.port(), path, method, "Origin: http://elsewhere.example\r\n");
    QCOMPARE(answer.status, status);
    QByteArray value;
    QVERIFY(answer.header("Content-Type", &value));
    QVERIFY2(value.startsWith(type), value.constData());
    // The security headers are checked on every row, refusals included, since an error page is
    // opened by a browser like any other.
    QVERIFY(answer.header("Content-Security-Policy", &value));
    QVERIFY(value.contains("default-src 'none'"));
    QVERIFY(value.contains("script-src 'self'"));
    // Rules out every source such as 'unsafe-inline' or 'unsafe-eval' in one go.
    QVERIFY(!value.contains("unsafe"));
    QVERIFY(answer.header("X-Content-Type-Options", &value));
    QCOMPARE(value, QByteArray("nosniff"));
    QVERIFY(!answer.header("Access-Control-Allow-Origin"));
    // A 405 has to say which methods do work.
    if (status == 405) {
        QVERIFY(answer.header("Allow", &value));
        QCOMPARE(value, QByteArray("GET, HEAD"));
    }
    if (method == "HEAD")
        QVERIFY(answer.body.isEmpty());
    QVERIFY2(answer.body.contains(contains), answer.body.left(200).constData());
}

void TestWebServer::livecounters_data()
{
    QTest::addColumn<QStringList>("form");
    QTest::newRow("follow") << QStringList();
    QTest::newRow("follow, reconnecting") << QStringList{"--reconnect"};
    QTest::newRow("follow and publish") << QStringList{"--mqtt"};
}

// Every live form of p1read --http hands the page and /metrics the same
// counters: a telegram with a bad checksum and one cut short by the next
// are counted in /api/meters and /metrics alike.
void TestWebServer::livecounters()
{
    QFETCH(QStringList, form);
    const QByteArray good = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    QByteArray bad = good;
    // "1-0:1.8.1(" is 10 characters long, so 12 further on is the third digit of the meter
    // reading.
    const int digit = bad.indexOf("1-0:1.8.1(") + 12;
    // Puts another digit in place of the old one whatever it was. Length and form stay right, and
    // the telegram fails on its checksum alone.
    bad[digit] = bad[digit] == '9' ? '8' : '9';
    // The order makes one fault of each kind: a good telegram, a bad one, then the first half of a
    // good one that the next whole telegram runs into. The repeats afterwards are all good, so
    // both counts stay at 1 however long the test reads.
    BridgeScript script{BridgeStep::send(good), BridgeStep::wait(300), BridgeStep::send(bad), BridgeStep::wait(300),
                        BridgeStep::send(good.left(good.size() / 2)), BridgeStep::repeat(good, 300)};
    FakeBridge bridge(script);
    QVERIFY(bridge.islistening());
    MosquittoBroker broker;
    QStringList arguments{"--connect", bridge.host(), bridge.porttext(), "--follow", "--meter", "home", "--http", "0"};
    for (const QString &option : form) {
        arguments << option;
        // The broker is started only for the row that publishes, and its address is added as the
        // value of --mqtt.
        if (option == QLatin1String("--mqtt")) {
            QVERIFY(broker.start());
            arguments << broker.address();
        }
    }
    QProcess reader;
    startprogram(reader, QStringLiteral(P1READ_PATH), arguments);
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    // Port 0 lets p1read choose a free one, so the test learns it from the line p1read writes to
    // standard error.
    while (!said.contains("serving http://127.0.0.1:") && clock.elapsed() < 10000) {
        reader.waitForReadyRead(100);
        said += reader.readAllStandardError();
    }
    const int at = said.indexOf("serving http://127.0.0.1:") + int(std::strlen("serving http://127.0.0.1:"));
    // The port stands between the address and the next slash. Text that is no number gives 0,
    // which the check below reports with all that was said.
    const quint16 port = quint16(said.mid(at, said.indexOf('/', at) - at).toUInt());
    QVERIFY2(port, said.constData());
    QJsonObject meter;
    clock.restart();
    // Polls until both faults are counted and a second good telegram is in. If the 15 seconds run
    // out, the loop ends with the last counters seen and the comparisons below show them.
    while (clock.elapsed() < 15000) {
        const QJsonArray meters = QJsonDocument::fromJson(get(port, "/api/meters").body).object().value(QLatin1String("meters")).toArray();
        meter = meters.isEmpty() ? QJsonObject() : meters.first().toObject();
        if (meter.value(QLatin1String("checksum_failures")).toInt() >= 1 && meter.value(QLatin1String("telegrams_dropped")).toInt() >= 1
            && meter.value(QLatin1String("telegrams")).toInt() >= 2)
            break;
        QTest::qWait(200);
    }
    QCOMPARE(meter.value(QLatin1String("name")).toString(), QStringLiteral("home"));
    // toInt(-1) tells a missing counter from one that is 0, which matters most for the two
    // expected to be 0 below.
    QCOMPARE(meter.value(QLatin1String("checksum_failures")).toInt(-1), 1);
    QCOMPARE(meter.value(QLatin1String("telegrams_dropped")).toInt(-1), 1);
    QCOMPARE(meter.value(QLatin1String("decryption_failures")).toInt(-1), 0);
    QCOMPARE(meter.value(QLatin1String("reconnects")).toInt(-1), 0);
    const QByteArray metrics = get(port, "/metrics").body;
    QVERIFY2(metrics.contains("kestrum_checksum_failures_total{meter=\"home\"} 1\n"), metrics.constData());
    QVERIFY2(metrics.contains("kestrum_telegrams_dropped_total{meter=\"home\"} 1\n"), metrics.constData());
    stopprocess(reader);
}

namespace {

// A store at path with the same quarter hours for each of meters: 08:00
// and 19:30 on Sunday 2026-03-29 (23 hours long), 07:00 on Monday. False
// with the reason in error.
bool makereportstore(const QString &path, const QStringList &meters, QString &error)
{
    // The link is local, so the store is closed again when this returns and the server and p1read
    // open it afresh.
    auto link = opensqlitelink(path, error);
    if (!link || !preparehistoryschema(*link, error))
        return false;
    // Ids count from 1 in the order of meters, and each meter has one series with the same id as
    // its own.
    for (int id = 1; id <= meters.size(); ++id) {
        const std::int64_t key = id;
        if (!link->exec("INSERT INTO meters (id, name, first_seen, last_seen) VALUES ($1, $2, 0, 0)",
                        {key, meters.at(id - 1).toStdString()}, nullptr, error)
            || !link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES ($1, $1, 0, 'first')", {key},
                           nullptr, error))
            return false;
        // Seconds since 1970 in UTC: 1774764000 is 06:00 UTC, which is 08:00 in summer time. The
        // pairs hold the start and the kWh used.
        const std::pair<std::int64_t, double> quarters[] = {{1774764000, 0.25}, {1774805400, 0.5}, {1774846800, 0.125}};
        // Energy in a quarter hour times four is the mean power: 0.25 kWh gives 1 kW and 0.5 kWh
        // gives 2 kW, the peak of the month.
        for (const auto &[start, used] : quarters)
            if (!link->exec("INSERT INTO quarterhours (series_id, start, used_import_t1, used_import_total, "
                            "used_export_total, demand, telegrams) VALUES ($1, $2, $3, $3, 0.1, $4, 90)",
                            {key, start, used, used * 4}, nullptr, error))
                return false;
    }
    // Reports by day read sums made from the quarter hours, so these have to be built after the
    // last insert.
    return rebuildalldays(*link, error);
}

// A tariff of 0.30 EUR/kWh and capacity at 60 EUR/kW, written at path and
// read; null with the reason in error.
std::shared_ptr<const Tariff> writetariff(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("[import]\nprice = 0.30\n[capacity]\nprice = 60\n") < 0) {
        error = QStringLiteral("cannot write %1").arg(path);
        return nullptr;
    }
    // Closing writes the text out before readtariff() opens the same path.
    file.close();
    auto tariff = std::make_shared<Tariff>();
    const QStringList problems = readtariff(path, *tariff);
    // With no problems the joined text is empty, so error also tells success.
    error = problems.join(QLatin1Char('\n'));
    return problems.isEmpty() ? tariff : nullptr;
}

// A store of meters (makereportstore) and a tariff (writetariff) in a
// temporary folder; tariff null with the reason in error when they could
// not be made.
struct ReportFiles {
    // The members below are all set up before this body runs, so the paths exist by now. If the
    // store fails, no tariff is tried and tariff stays null.
    explicit ReportFiles(const QStringList &meters)
    {
        if (makereportstore(store, meters, error))
            tariff = writetariff(tariffpath, error);
    }
    // Has to stand before the two paths made from it. The folder goes when this object does, so a
    // ReportFiles has to outlive the server that reads from it, as it does when declared first.
    QTemporaryDir directory;
    const QString store = directory.filePath(QStringLiteral("history.db"));
    const QString tariffpath = directory.filePath(QStringLiteral("tariff.ini"));
    std::shared_ptr<const Tariff> tariff;
    QString error;
};

} // namespace

void TestWebServer::reports_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("p1read");  // the same question to p1read --report, with the store and --json
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contains");
    // Summer time starts on this day, so 08:00 already carries +02:00. The quarter's 0.25 kWh
    // gives the demand of 1.000.
    QTest::newRow("a day of 23 hours by quarter hours")
        << QByteArray("meter=flat-1&period=quarters&from=2026-03-29") << QStringList{"quarters", "--meter", "flat-1", "--from", "2026-03-29"}
        << 200 << QByteArray("\"start\":\"2026-03-29T08:00:00+02:00\",\"import_total\":0.250,\"export_total\":0.100,\"demand\":1.000}");
    // The peak comes from 19:30 on the 29th: 0.5 kWh in a quarter hour, times four.
    QTest::newRow("capacity by months")
        << QByteArray("period=capacity&from=2026-03&to=2026-03") << QStringList{"capacity", "--from", "2026-03", "--to", "2026-03"}
        << 200 << QByteArray("\"month\":\"2026-03\",\"peak_kw\":2.000");
    QTest::newRow("days priced") << QByteArray("period=day&from=2026-03-29&to=2026-03-30")
                                 << QStringList{"day", "--from", "2026-03-29", "--to", "2026-03-30"} << 200
                                 << QByteArray("\"capacity_cost\":");
    // From 1 March to 1 April, both included, is 32 days, one more than is allowed.
    QTest::newRow("quarters of too many days") << QByteArray("period=quarters&from=2026-03-01&to=2026-04-01") << QStringList()
                                               << 400 << QByteArray("at most 31 days");
    QTest::newRow("quarters of an unknown meter") << QByteArray("meter=garage&period=quarters&from=2026-03-29") << QStringList()
                                                  << 404 << QByteArray("no meter 'garage'");
    // The months are well formed but hold no readings, and that is a 404, not an empty report.
    QTest::newRow("capacity without readings") << QByteArray("period=capacity&from=2025-01&to=2025-03") << QStringList()
                                               << 404 << QByteArray("no quarter hours");
}

// /api/report with a store and a tariff answers what p1read --report gives
// for the same question, byte for byte.
void TestWebServer::reports()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, p1read);
    QFETCH(int, status);
    QFETCH(QByteArray, contains);
    const ReportFiles files({QStringLiteral("flat-1")});
    QVERIFY2(files.tariff, qPrintable(files.error));
    const QString &store = files.store;
    const QString &tariffpath = files.tariffpath;
    const std::shared_ptr<const Tariff> &tariff = files.tariff;
    WebSettings settings;
    settings.storetarget = store;
    settings.tariff = tariff;
    Served served(settings);
    QVERIFY(served.started);
    const Answer answer = get(served.port(), "/api/report?" + query);
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.contains(contains), answer.body.left(300).constData());
    // Rows without p1read arguments are refusals, for which status and message say enough.
    if (p1read.isEmpty())
        return;
    // p1read is given the same store and tariff file as the server. Comparing the whole output
    // catches a difference in rounding, order or line ends that a search for single values would
    // miss.
    const ProgramRun run = runprogram(QStringLiteral(P1READ_PATH), QStringList{"--report"} + p1read
                                      + QStringList{"--store", store, "--tariff", tariffpath, "--json"});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(answer.body, run.out);
}

void TestWebServer::reportsWithEachMetersTariff_data()
{
    QTest::addColumn<QStringList>("priced");    // the meters whose tariff the book holds
    QTest::addColumn<QStringList>("unpriced");  // the meters the book holds without one
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("p1read");    // the same question to p1read --report; none: refused
    QTest::addColumn<bool>("withtariff");       // p1read is given the tariff
    const QStringList both{"flat-1", "flat-2"};
    const QStringList days{"day", "--from", "2026-03-29", "--to", "2026-03-30"};
    const QByteArray dayquery("period=day&from=2026-03-29&to=2026-03-30");
    // flat-2 is in the book without a tariff, so the report of flat-1 can take its price only from
    // its own entry.
    QTest::newRow("a meter with a tariff") << QStringList{"flat-1"} << QStringList{"flat-2"} << "meter=flat-1&" + dayquery
                                           << (days + QStringList{"--meter", "flat-1"}) << true;
    QTest::newRow("a meter without") << QStringList{"flat-1"} << QStringList{"flat-2"} << "meter=flat-2&" + dayquery
                                     << (days + QStringList{"--meter", "flat-2"}) << false;
    // A meter missing from the book is reported unpriced. It does not fall back on the server's
    // one tariff, which is set in this test.
    QTest::newRow("a meter the book lacks") << QStringList{"flat-2"} << QStringList() << "meter=flat-1&" + dayquery
                                            << (days + QStringList{"--meter", "flat-1"}) << false;
    // Both entries hold the same path and the same tariff, so a report over every meter can be
    // priced.
    QTest::newRow("every meter, one tariff") << both << QStringList() << dayquery << days << true;
    QTest::newRow("every meter, none") << QStringList() << both << dayquery << days << false;
    // One meter with a tariff and one without count as different: a sum over both could not be
    // priced rightly either way.
    QTest::newRow("every meter, two tariffs") << QStringList{"flat-2"} << QStringList{"flat-1"} << dayquery
                                              << QStringList() << false;
    QTest::newRow("every meter's capacity, two tariffs")
        << QStringList{"flat-1"} << QStringList{"flat-2"} << QByteArray("period=capacity&from=2026-03&to=2026-03")
        << QStringList() << false;
    QTest::newRow("every meter's quarter hours, two tariffs")
        << QStringList{"flat-1"} << QStringList{"flat-2"} << QByteArray("period=quarters&from=2026-03-29")
        << QStringList{"quarters", "--from", "2026-03-29"} << false;
}

// With each meter's tariff (p1collect's), /api/report prices a meter's
// report with that meter's, in place of the server's one tariff, and a
// report of every meter with the tariff they all share; meters of
// different tariffs are refused, but for quarter hours, which are not
// priced.
void TestWebServer::reportsWithEachMetersTariff()
{
    QFETCH(QStringList, priced);
    QFETCH(QStringList, unpriced);
    QFETCH(QByteArray, query);
    QFETCH(QStringList, p1read);
    QFETCH(bool, withtariff);
    const ReportFiles files({QStringLiteral("flat-1"), QStringLiteral("flat-2")});
    QVERIFY2(files.tariff, qPrintable(files.error));
    const QString &store = files.store;
    const QString &tariffpath = files.tariffpath;
    const std::shared_ptr<const Tariff> &tariff = files.tariff;
    WebTariffs::Book book;
    // Every priced meter gets the same file and the same object, which makes their tariff a shared
    // one.
    for (const QString &meter : priced)
        book[meter] = {tariffpath, tariff};
    // An empty path and a null tariff stand for a meter known to have none.
    for (const QString &meter : unpriced)
        book[meter] = {QString(), nullptr};
    auto tariffs = std::make_shared<WebTariffs>();
    tariffs->set(book);
    WebSettings settings;
    settings.storetarget = store;
    settings.tariff = tariff;  // not used beside each meter's
    settings.tariffs = tariffs;
    Served served(settings);
    QVERIFY(served.started);
    const Answer answer = get(served.port(), "/api/report?" + query);
    // The refusal also has to show the way out, which is to ask for one meter with meter=NAME.
    if (p1read.isEmpty()) {
        QCOMPARE(answer.status, 400);
        QVERIFY2(answer.body.contains("different tariffs") && answer.body.contains("meter=NAME"), answer.body.constData());
        return;
    }
    QStringList arguments = QStringList{"--report"} + p1read + QStringList{"--store", store, "--json"};
    if (withtariff)
        arguments << "--tariff" << tariffpath;
    const ProgramRun run = runprogram(QStringLiteral(P1READ_PATH), arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, run.out);
    // The word "cost" appears in a priced report alone, so this catches a price given where none
    // was due even if p1read made the same mistake.
    QCOMPARE(answer.body.contains("cost"), withtariff);
}

void TestWebServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("huge header") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n");
    // Many short headers where the row above has one long one, so a bound on the length of a
    // single header does not help here. The lambda is called at once to build the request within
    // the row.
    QTest::newRow("many headers") << [] {
        QByteArray request("GET / HTTP/1.1\r\nHost: x\r\n");
        for (int i = 0; i < 5000; ++i)
            request += "X-" + QByteArray::number(i) + ": y\r\n";
        return request + "\r\n";
    }();
    QTest::newRow("huge path") << QByteArray("GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("NUL in the path") << QByteArray("GET /api/meters\0/x HTTP/1.1\r\nHost: x\r\n\r\n", 39);
    QTest::newRow("no HTTP") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n");
    QTest::newRow("bad version") << QByteArray("GET / HTTP/9.9\r\nHost: x\r\n\r\n");
    // The head announces 100000000 bytes and only 4096 follow, so the refusal cannot hang on the
    // whole body coming in.
    QTest::newRow("large body") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(4096, 'x'));
}

// Each bad request gets a refusal (or the connection closed), and the
// server answers the next request as before.
void TestWebServer::refusals()
{
    QFETCH(QByteArray, request);
    Served served;
    QVERIFY(served.started);
    const Answer answer = raw(served.port(), request);
    // Status 0 is a connection closed without an answer, which counts as a refusal too.
    QVERIFY2(answer.status == 0 || answer.status >= 400, answer.head.constData());
    // Asked on a new connection to the same server, this shows that the bad request did no lasting
    // harm.
    QCOMPARE(get(served.port(), "/api/meters/flat-1/state").status, 200);
}

// A client that sends its head a byte at a time and then stops is closed
// after the idle time; others are served meanwhile.
void TestWebServer::slowclient()
{
    Served served;
    QVERIFY(served.started);
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), served.port());
    QVERIFY(slow.waitForConnected(2000));
    // 18 bytes at 50 ms each take about a second, within the idle time of 2 seconds, so the head
    // is still open when the bytes stop.
    for (const char c : QByteArray("GET / HTTP/1.1\r\nHo")) {
        slow.write(&c, 1);
        slow.waitForBytesWritten(100);
        QTest::qWait(50);
    }
    // Asked while the slow connection is still waiting, so one unfinished head must not hold up
    // the others.
    QCOMPARE(get(served.port(), "/healthz").status, 200);
    QElapsedTimer clock;
    clock.start();
    // The limit of 10 seconds is well above the idle time of 2 that Served sets, which leaves room
    // for a slow machine.
    while (slow.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000)
        slow.waitForDisconnected(200);
    QCOMPARE(slow.state(), QAbstractSocket::UnconnectedState);
}

// A thousand connections at once: those beyond the bounds are closed, and
// once they go the server answers as before.
void TestWebServer::manyconnections()
{
    Served served;
    QVERIFY(served.started);
    // Sockets cannot be copied or moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 1000; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        // This only begins to connect. All thousand are under way before the loop below waits for
        // the first.
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), served.port());
    }
    for (auto &socket : sockets)
        socket->waitForConnected(100);
    QTest::qWait(500);
    int closed = 0;
    for (auto &socket : sockets) {
        // A socket learns that the server closed it only when it is given a chance to read, hence
        // the short wait before its state is asked.
        socket->waitForReadyRead(1);
        closed += socket->state() != QAbstractSocket::ConnectedState ? 1 : 0;
    }
    // At most 64 of the thousand may still be open, so at least 936 have to be closed.
    QVERIFY2(closed >= 1000 - 64, qPrintable(QString::number(closed)));
    // Destroying the sockets closes the ones still held, and the wait after it gives the server
    // time to free their places.
    sockets.clear();
    QTest::qWait(200);
    QCOMPARE(get(served.port(), "/api/meters/flat-1/state").status, 200);
}

void TestWebServer::authentication_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    // The password holds a space, so it has to be compared as a whole and not cut at the first
    // blank.
    const QByteArray right = "Basic " + QByteArray("kestrum:s3cret pass").toBase64();
    QTest::newRow("right") << QByteArray("/api/meters") << right << 200;
    QTest::newRow("right, page") << QByteArray("/") << right << 200;
    QTest::newRow("none") << QByteArray("/api/meters") << QByteArray() << 401;
    QTest::newRow("none, metrics") << QByteArray("/metrics") << QByteArray() << 401;
    QTest::newRow("none, events") << QByteArray("/api/meters/flat-1/events") << QByteArray() << 401;
    // Wrong in the case of the last letter only; the next row is a true beginning of the password.
    // Both catch a comparison that is too lenient or stops early.
    QTest::newRow("wrong password") << QByteArray("/api/meters") << ("Basic " + QByteArray("kestrum:s3cret pasS").toBase64()) << 401;
    QTest::newRow("password cut short") << QByteArray("/api/meters") << ("Basic " + QByteArray("kestrum:s3cret").toBase64()) << 401;
    QTest::newRow("wrong user") << QByteArray("/api/meters") << ("Basic " + QByteArray("admin:s3cret pass").toBase64()) << 401;
    QTest::newRow("not base64") << QByteArray("/api/meters") << QByteArray("Basic !!!!") << 401;
    QTest::newRow("other scheme") << QByteArray("/api/meters") << QByteArray("Bearer abc") << 401;
    // The health check answers without a password, so a monitor needs none.
    QTest::newRow("health needs none") << QByteArray("/healthz") << QByteArray() << 200;
}

void TestWebServer::authentication()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    WebSettings settings;
    settings.password = "s3cret pass";
    Served served(settings);
    QVERIFY(served.started);
    const Answer answer = get(served.port(), path, "GET",
                              authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n");
    QCOMPARE(answer.status, status);
    if (status == 401) {
        QByteArray value;
        QVERIFY(answer.header("WWW-Authenticate", &value));
        QVERIFY(value.startsWith("Basic realm="));
    }
    const QStringList lines = served.lines();
    // Holds for right and wrong attempts alike. Searching for "s3cret" also finds the password cut
    // short or with its last letter changed.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
    // Picks the rows that carry a readable but wrong user or password. Each has to leave exactly
    // one line, and that line names the address it came from.
    if (status == 401 && authorization.startsWith("Basic") && !authorization.contains('!')) {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("wrong user or password from 127.0.0.1")), qPrintable(lines.first()));
    }
}

// A stream gets the state at once, then one event a telegram; a browser
// that vanishes leaves no subscriber behind.
void TestWebServer::events()
{
    Served served;
    QVERIFY(served.started);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), served.port());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("GET /api/meters/flat-1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first event needs no telegram: it is the state Served gave the hub before this browser
    // connected.
    QByteArray bytes = readevents(socket, 1);
    QVERIFY2(bytes.contains("Content-Type: text/event-stream"), bytes.constData());
    QVERIFY(bytes.contains("data: " + statefor(QStringLiteral("first")) + "\n\n"));
    // Sent in one go, so the stream has to pass on each state and not just the latest.
    for (int i = 0; i < 3; ++i)
        served.hub.telegram(QStringLiteral("flat-1"), served.telegram, statefor(QString::number(i)), QDateTime::currentMSecsSinceEpoch());
    bytes += readevents(socket, 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(bytes.contains("data: " + statefor(QString::number(i)) + "\n\n"), bytes.constData());
    QCOMPARE(served.hub.subscribers(), std::size_t(1));
    // Drops the connection at once, without a farewell to the server.
    socket.abort();
    // The vanished browser is found at the next event.
    QElapsedTimer clock;
    clock.start();
    // A write to a vanished peer may still succeed the first time, so telegrams are sent again and
    // again until one fails and the subscriber is gone.
    while (served.hub.subscribers() > 0 && clock.elapsed() < 5000) {
        served.hub.telegram(QStringLiteral("flat-1"), served.telegram, statefor(QStringLiteral("more")), QDateTime::currentMSecsSinceEpoch());
        QTest::qWait(100);
    }
    QCOMPARE(served.hub.subscribers(), std::size_t(0));
    // HEAD on a stream has to answer and end. Were it left open like a GET, raw() would wait out
    // its time limit.
    QCOMPARE(get(served.port(), "/api/meters/flat-1/events", "HEAD").status, 200);
    QCOMPARE(get(served.port(), "/api/meters/nosuch/events").status, 404);
}

// A browser that takes nothing while states pour in is dropped and never
// holds up the telegrams; a browser that reads goes on.
void TestWebServer::stalledevents()
{
    Served served;
    QVERIFY(served.started);
    QTcpSocket stalled;
    // Qt then takes no more than one byte from the system, so everything else piles up in the
    // system's buffers and finally at the server.
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QStringLiteral("127.0.0.1"), served.port());
    QVERIFY(stalled.waitForConnected(2000));
    stalled.write("GET /api/meters/flat-1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    QTcpSocket reading;
    reading.connectToHost(QStringLiteral("127.0.0.1"), served.port());
    QVERIFY(reading.waitForConnected(2000));
    reading.write("GET /api/meters/flat-1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray bytes = readevents(reading, 1);
    // Both streams have to be subscribed before the flood starts, or the later drop to one could
    // not be told from a browser that never joined.
    QTRY_COMPARE(served.hub.subscribers(), std::size_t(2));
    // The reading browser takes each state as it comes: counts the events
    // it got, keeping only what follows the last whole one.
    int got = 0;
    bool sawlast = false;
    QByteArray pending = bytes;
    // Reads until got reaches count or 5 seconds pass. It adds to the total and does not start
    // anew, so callers pass the whole number expected so far.
    const auto drain = [&](int count) {
        QElapsedTimer clock;
        clock.start();
        while (got < count && clock.elapsed() < 5000) {
            reading.waitForReadyRead(20);
            pending += reading.readAll();
            // Looked for before the whole events are cut away below, since the one searched for
            // would go with them.
            sawlast = sawlast || pending.contains(statefor(QStringLiteral("last")));
            const int end = pending.lastIndexOf("\n\n");
            if (end >= 0) {
                // Counts up to the last blank line only. An event of 64 kB often arrives in
                // pieces, and its unfinished part stays in pending to be counted once, when it is
                // whole.
                got += pending.left(end + 2).count("data: ");
                pending = pending.mid(end + 2);
            }
        }
    };
    // Takes the first state out of pending, so that after the reset got counts the large states
    // alone.
    drain(1);
    got = 0;
    // States of 64 kB each: the stalled browser's socket buffers fill, then
    // its queue.
    const QByteArray big = "{\"pad\":\"" + QByteArray(64 * 1024, 'x') + "\"}";
    // 400 states of 64 kB are about 26 MB, meant to be more than the stalled connection can hold.
    // Draining after each one keeps the reading browser level with the flood, so it is not the one
    // to be dropped.
    for (int i = 1; i <= 400; ++i) {
        served.hub.telegram(QStringLiteral("flat-1"), served.telegram, big, QDateTime::currentMSecsSinceEpoch());
        drain(i);
    }
    QCOMPARE(got, 400);
    // One subscriber is left, and the state sent next has to reach the reading browser to show
    // that it is the one.
    QTRY_COMPARE_WITH_TIMEOUT(served.hub.subscribers(), std::size_t(1), 10000);
    served.hub.telegram(QStringLiteral("flat-1"), served.telegram, statefor(QStringLiteral("last")), QDateTime::currentMSecsSinceEpoch());
    drain(401);
    QVERIFY(sawlast);
    QVERIFY(get(served.port(), "/metrics").body.contains("kestrum_http_event_streams_dropped_total 1\n"));
}

// /metrics as promtool reads it, with meters of every kind of the samples.
void TestWebServer::metrics()
{
    Served served;
    QVERIFY(served.started);
    const QStringList samples = {QStringLiteral("telegram_belgian.txt"), QStringLiteral("telegram_dsmr22.txt"),
                                 QStringLiteral("sample_gaschannel2.txt"), QStringLiteral("sample_austria.txt")};
    // Each sample file becomes a meter named after it, so one answer holds meters with very
    // different sets of readings.
    for (const QString &sample : samples) {
        const QByteArray text = readfile(samplepath(sample));
        served.hub.telegram(sample, decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))), "{}",
                            QDateTime::currentMSecsSinceEpoch());
    }
    // A meter that has never had a telegram still has to appear, with an up value of 0.
    served.hub.addmeter(QStringLiteral("never-seen"));
    served.hub.offline(QStringLiteral("never-seen"), QStringLiteral("cannot connect"), QDateTime::currentMSecsSinceEpoch());
    const Answer answer = get(served.port(), "/metrics");
    QCOMPARE(answer.status, 200);
    QByteArray type;
    QVERIFY(answer.header("Content-Type", &type));
    QVERIFY(type.startsWith("text/plain; version=0.0.4"));
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY2(promtool.waitForStarted(), "promtool (Debian's prometheus) is needed");
    promtool.write(answer.body);
    // promtool reads to the end of its input, so without closing the channel it would not finish.
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(30000));
    QVERIFY2(promtool.exitCode() == 0, (promtool.readAllStandardOutput() + promtool.readAllStandardError()).constData());
    const QByteArray &body = answer.body;
    QVERIFY(body.contains("kestrum_meter_up{meter=\"flat-1\"} 1\n"));
    QVERIFY(body.contains("kestrum_meter_up{meter=\"never-seen\"} 0\n"));
    QVERIFY(body.contains("kestrum_energy_imported_joules_total{meter=\"flat-1\",tariff=\"1\"} "));
    QVERIFY(body.contains("kestrum_phase_voltage_volts{meter=\"flat-1\",phase=\"L1\"} "));
    QVERIFY(body.contains("kestrum_gas_cubic_meters_total{meter=\"flat-1\"} "));
    QVERIFY(body.contains("kestrum_demand_month_peak_watts{meter=\"telegram_belgian.txt\"} "));
    // Six meters share the family, yet its TYPE line may stand only once.
    QCOMPARE(body.count("# TYPE kestrum_meter_up gauge"), 1);
}

void TestWebServer::metricsorder_data()
{
    // Meters added ("+name") and removed ("-name") in turn, and the label
    // values of /metrics' samples of each family in the order expected.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("labels");
    // flat-1 comes from Served itself, so rows that do not remove it have to list it.
    QTest::newRow("added in any order") << QStringList{"+m3", "+m1", "+m2"} << QStringList{"flat-1", "m1", "m2", "m3"};
    // After "+b", "+a", "+c" the removals leave "a" and "c", then "b" comes back to its old place,
    // "a" goes, and "0" sorts to the front.
    QTest::newRow("removed, then added again")
        << QStringList{"+b", "+a", "+c", "-b", "-flat-1", "+b", "-a", "+0"} << QStringList{"0", "b", "c"};
    QTest::newRow("every meter removed") << QStringList{"+x", "-x", "-flat-1"} << QStringList{};
    // By code unit 'Z' (0x5A) comes before 'a' (0x61), and 'Ä' (0xC4) after 'z' (0x7A), so the
    // order is not that of a dictionary.
    QTest::newRow("names by their UTF-16 units") << QStringList{QStringLiteral("+z\u00fcrich"), "+alpha", "+Zed", QStringLiteral("+\u00c4rger")}
                                                 << QStringList{"Zed", "alpha", "flat-1", "z\u00fcrich", "\u00c4rger"};
    // Inside a label value a backslash, a quote and a newline are each written with a backslash in
    // front, and the expected labels are in that written form.
    QTest::newRow("names the format escapes")
        << QStringList{"+say \"hi\"", "+back\\slash", "+two\nlines"}
        << QStringList{"back\\\\slash", "flat-1", "say \\\"hi\\\"", "two\\nlines"};
}

void TestWebServer::metricsorder()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, labels);
    Served served;
    QVERIFY(served.started);
    for (const QString &change : changes) {
        const QString name = change.mid(1);
        if (change.startsWith(QLatin1Char('-')))
            served.hub.removemeter(name);
        else
            served.hub.telegram(name, served.telegram, "{}", QDateTime::currentMSecsSinceEpoch());
    }
    const Answer answer = get(served.port(), "/metrics");
    QCOMPARE(answer.status, 200);
    for (const QByteArray &family : {QByteArray("kestrum_meter_up"), QByteArray("kestrum_telegrams_total"),
                                    QByteArray("kestrum_energy_imported_joules_total")}) {
        QStringList seen;
        const QByteArray prefix = family + "{meter=\"";
        for (const QByteArray &line : answer.body.split('\n')) {
            // The energy family has a sample for each of two tariffs per meter. Leaving out the
            // second gives one line a meter, as in the other families.
            if (!line.startsWith(prefix) || line.contains("tariff=\"2\""))
                continue;
            // The value ends at the first quote not escaped.
            int close = prefix.size();
            // A backslash takes the next character with it, so in say \"hi\" the inner quotes are
            // stepped over and only the closing one ends the value.
            while (close < line.size() && line[close] != '"')
                close += line[close] == '\\' ? 2 : 1;
            QVERIFY2(close < line.size(), line.constData());
            seen << QString::fromUtf8(line.mid(prefix.size(), close - prefix.size()));
        }
        QCOMPARE(seen, labels);
    }
}

// A browser that takes deflate gets the large answers deflated, the same
// bytes once inflated; one that does not gets them as they are.
void TestWebServer::compression()
{
    Served served;
    QVERIFY(served.started);
    for (const QByteArray &path : {QByteArray("/uplot.js"), QByteArray("/api/meters/flat-1/hour")}) {
        const Answer plain = get(served.port(), path);
        QCOMPARE(plain.status, 200);
        QVERIFY(!plain.header("Content-Encoding"));
        const Answer packed = get(served.port(), path, "GET", "Accept-Encoding: gzip, deflate, br\r\n");
        QCOMPARE(packed.status, 200);
        // Answers of up to 1024 bytes go out as they are even to a browser that takes deflate. The
        // hour of a meter with a single telegram may be that small.
        if (plain.body.size() <= 1024) {
            QVERIFY(!packed.header("Content-Encoding"));
            continue;
        }
        QByteArray coding;
        QVERIFY(packed.header("Content-Encoding", &coding));
        // The browser names gzip first, but deflate is what the server has to pick and announce.
        QCOMPARE(coding, QByteArray("deflate"));
        QVERIFY(packed.body.size() < plain.body.size() / 2);
        // qUncompress() expects the length of the plain bytes as four bytes, highest first, before
        // the zlib data. The HTTP body comes without them, so they are put in front here.
        QByteArray length(4, '\0');
        qToBigEndian(quint32(plain.body.size()), length.data());
        QCOMPARE(qUncompress(length + packed.body), plain.body);
    }
}

void TestWebServer::health()
{
    // A hub of its own, and not a Served, since the test needs a limit of 60 seconds on the age of
    // a telegram and a start with no meter in it.
    WebHub hub(60 * 1000);
    WebSettings settings;
    settings.host = QHostAddress(QHostAddress::LocalHost);
    WebServer server(hub, settings, [](const QString &) {});
    QString error;
    QVERIFY2(server.start(error), qPrintable(error));
    hub.addmeter(QStringLiteral("a"));
    // A meter that has not yet had a telegram counts as unhealthy.
    QCOMPARE(get(server.port(), "/healthz").status, 503);
    hub.telegram(QStringLiteral("a"), FullTelegram(), "{}", QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(get(server.port(), "/healthz").status, 200);
    // Going offline turns health to 503 at once, although the last telegram is only moments old.
    hub.offline(QStringLiteral("a"), QStringLiteral("closed"), QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(get(server.port(), "/healthz").status, 503);
    // The telegram is dated 61 seconds back, one past the limit, so the test need not wait for it
    // to age.
    hub.telegram(QStringLiteral("a"), FullTelegram(), "{}", QDateTime::currentMSecsSinceEpoch() - 61 * 1000);
    QCOMPARE(get(server.port(), "/healthz").status, 503);
}

// HTTPS with a certificate made by openssl; plain HTTP to it gets nothing.
void TestWebServer::tls()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString cert = directory.filePath(QStringLiteral("cert.pem"));
    const QString key = directory.filePath(QStringLiteral("key.pem"));
    // A self-signed certificate good for two days. The -nodes option leaves the key without a
    // passphrase, so nothing has to ask for one.
    const ProgramRun made = runprogram(QStringLiteral("openssl"),
                                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                        QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                        QStringLiteral("/CN=127.0.0.1")});
    QVERIFY2(made.status == 0, made.err.constData());
    WebOptions options;
    options.listen = QStringLiteral("0");
    options.certfile = cert;
    options.keyfile = key;
    WebSettings settings;
    QString error;
    QVERIFY2(websettings(options, settings, error), qPrintable(error));
    Served served(settings);
    QVERIFY(served.started);
    QSslSocket socket;
    // The certificate is signed by no authority the client knows, so checking it would end the
    // handshake.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), served.port());
    QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
    socket.write("GET /api/meters/flat-1/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray bytes;
    // Ends when the server closes the connection or sends nothing for 2 seconds.
    while (socket.waitForReadyRead(2000))
        bytes += socket.readAll();
    QCOMPARE(parse(bytes).status, 200);
    QVERIFY(parse(bytes).body.contains(statefor(QStringLiteral("first"))));
    // Plain HTTP on the TLS port must not get as far as an answer, so raw() reports status 0.
    QCOMPARE(get(served.port(), "/api/meters/flat-1/state").status, 0);
}

void TestWebServer::reportsInTheStoresZone()
{
    // A Lithuanian meter's store: /api/report counts its days in the zone
    // the store made them in, Europe/Vilnius, untold.
    QTemporaryDir dir;
    const QString store = dir.filePath("history.db");
    {
        // The block closes the link before the server opens the same store.
        QString error;
        auto link = opensqlitelink(store, error);
        QVERIFY2(link && preparehistoryschema(*link, error), qPrintable(error));
        QVERIFY(link->exec("INSERT INTO meters (id, name, first_seen, last_seen, zone) VALUES (1, 'vilnius', 0, 0, "
                           "'Europe/Vilnius')", {}, nullptr, error));
        QVERIFY(link->exec("INSERT INTO series (id, meter_id, started, reason) VALUES (1, 1, 0, 'first')", {}, nullptr,
                           error));
        // 00:00 and 23:45 on 15 January in Vilnius; the first is the 14th in Amsterdam.
        QVERIFY2(link->exec("INSERT INTO quarterhours (series_id, start, used_import_total, demand, telegrams) VALUES "
                            "(1, $1, 0.5, 2.0, 90), (1, $2, 0.25, 1.0, 90)",
                            {QDateTime(QDate(2026, 1, 14), QTime(22, 0), Qt::UTC).toSecsSinceEpoch(),
                             QDateTime(QDate(2026, 1, 15), QTime(21, 45), Qt::UTC).toSecsSinceEpoch()},
                            nullptr, error),
                 qPrintable(error));
        std::vector<std::int64_t> series;
        // Builds the day sums of meter 1 with days cut at midnight in Vilnius. The request below
        // does not name the zone, so the server has to find it in the store.
        QVERIFY2(rebuildmeterdays(*link, 1, QTimeZone("Europe/Vilnius"), series, error), qPrintable(error));
    }
    WebSettings settings;
    settings.storetarget = store;
    Served served(settings);
    QVERIFY(served.started);
    const Answer answer = get(served.port(), "/api/report?meter=vilnius&period=day&from=2026-01-15&to=2026-01-15");
    QCOMPARE(answer.status, 200);
    // Both quarter hours belong to the 15th in Vilnius: 0.5 + 0.25 gives 0.750, with the peak at
    // midnight. Counted in Amsterdam the first would be at 23:00 on the 14th, leaving one quarter
    // and 0.250.
    QVERIFY2(answer.body.contains("\"period\":\"2026-01-15\"") && answer.body.contains("\"quarters\":2,")
                 && answer.body.contains("\"import_total\":0.750")
                 && answer.body.contains("\"peak_start\":\"2026-01-15T00:00:00+02:00\""),
             answer.body.constData());
}

// The sockets, processes and timed waits need an event loop, which this main provides without
// needing a display.
QTEST_GUILESS_MAIN(TestWebServer)
#include "test_webserver.moc"
