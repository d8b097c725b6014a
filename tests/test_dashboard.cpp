// The dashboard in a real browser and /metrics in a real Prometheus:
// Debian's chromium, driven through chromium-driver (WebDriver over HTTP),
// opens the page of p1read --http reading p1bridge, and of p1collect
// reading a fleet of simulated meters; prometheus scrapes that collector.

#include "mosquittobroker.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>

namespace {

// Reads process's standard error (or output) until a line matches pattern;
// its first capture, empty after timeoutms.
QString waitforline(QProcess &process, const QString &pattern, bool fromerror, int timeoutms = 15000)
{
    // The loop ends on a match, on the timeout or when process has stopped running, so a program
    // that exits at once does not cost the caller the whole timeoutms.
    const QRegularExpression expression(pattern);
    QElapsedTimer clock;
    clock.start();
    // The text gathers over the reads and is matched as a whole, so a line that arrives in two
    // pieces is still found.
    QByteArray seen;
    while (clock.elapsed() < timeoutms && process.state() != QProcess::NotRunning) {
        // The result does not matter, since the read below takes whatever has come, even nothing.
        // The short slice lets the loop look at the clock and the process state again.
        process.waitForReadyRead(100);
        seen += fromerror ? process.readAllStandardError() : process.readAllStandardOutput();
        const QRegularExpressionMatch match = expression.match(QString::fromUtf8(seen));
        if (match.hasMatch())
            return match.captured(1);
    }
    // Reached after the timeout and after an early exit alike; the text seen so far shows which
    // message came in place of the expected one.
    qWarning() << "no line" << pattern << "in" << seen;
    return QString();
}

// A chromedriver of the test's own, and one headless chromium session.
class Browser {
public:
    bool start(int width, int height)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("chromedriver"), {QStringLiteral("--port=0")});
        const QString port = waitforline(process, QStringLiteral("started successfully on port (\\d+)"), false);
        if (port.isEmpty())
            return false;
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QJsonObject options{
            {QStringLiteral("binary"), QStringLiteral("/usr/bin/chromium")},
            {QStringLiteral("args"), QJsonArray{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                                QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                                                QStringLiteral("--window-size=%1,%2").arg(std::max(width, 500)).arg(height)}}};
        // No window is narrower than 500 pixels: a phone's screen is
        // emulated instead, with its width.
        if (width < 500)
            options.insert(QStringLiteral("mobileEmulation"),
                           QJsonObject{{QStringLiteral("deviceMetrics"),
                                        QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
                                                    {QStringLiteral("pixelRatio"), 1.0}}}});
        const QJsonObject capabilities{
            {QStringLiteral("browserName"), QStringLiteral("chrome")},
            {QStringLiteral("goog:chromeOptions"), options},
            {QStringLiteral("goog:loggingPrefs"), QJsonObject{{QStringLiteral("browser"), QStringLiteral("ALL")}}}};
        const QJsonObject answer = call("POST", QStringLiteral("/session"),
                                        QJsonObject{{QStringLiteral("capabilities"),
                                                     QJsonObject{{QStringLiteral("alwaysMatch"), capabilities}}}});
        session = answer.value(QStringLiteral("value")).toObject().value(QStringLiteral("sessionId")).toString();
        if (session.isEmpty())
            qWarning() << "no session:" << answer;
        return !session.isEmpty();
    }

    // The session is closed while the driver still runs, because the driver is what ends chromium.
    // As a Browser is a local of its test, this also happens when a failed QVERIFY returns early.
    ~Browser()
    {
        if (!session.isEmpty())
            call("DELETE", QStringLiteral("/session/") + session, QJsonObject());
        stopprocess(process);
    }

    // The answer is not looked at. Values that the page's scripts fill in later are not covered by
    // this call, so the tests follow it with waitfor().
    void open(const QString &url) { call("POST", path("/url"), QJsonObject{{QStringLiteral("url"), url}}); }

    // Runs script (a function body) in the page; its return value.
    QJsonValue run(const QString &script)
    {
        // When the script throws, WebDriver puts an error object in value. Its toBool() is false,
        // so waitfor() takes a script that fails for now as not true yet.
        return call("POST", path("/execute/sync"),
                    QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray()}})
            .value(QStringLiteral("value"));
    }

    // Waits until script returns true, at most timeoutms.
    bool waitfor(const QString &script, int timeoutms = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        // The clock is looked at between runs of the script, so a slow call can stretch the wait
        // beyond timeoutms.
        while (clock.elapsed() < timeoutms) {
            if (run(script).toBool())
                return true;
            // Unlike a plain sleep, qWait() keeps Qt's events going during the pause.
            QTest::qWait(100);
        }
        return false;
    }

    // The console's messages of level SEVERE since the last call.
    QStringList consoleerrors()
    {
        QStringList errors;
        // This log command is the driver's own addition to WebDriver, and it depends on the
        // logging preference given in start().
        const QJsonArray entries = call("POST", path("/se/log"), QJsonObject{{QStringLiteral("type"), QStringLiteral("browser")}})
                                       .value(QStringLiteral("value")).toArray();
        for (const QJsonValue &entry : entries) {
            // Warnings and plain messages are dropped, so they do not fail a test.
            if (entry.toObject().value(QStringLiteral("level")).toString() == QLatin1String("SEVERE"))
                errors << entry.toObject().value(QStringLiteral("message")).toString();
        }
        return errors;
    }

    QByteArray screenshot()
    {
        // The picture comes as base64 text of a PNG; a failed call gives an empty array.
        return QByteArray::fromBase64(call("GET", path("/screenshot"), QJsonObject()).value(QStringLiteral("value")).toString().toLatin1());
    }

private:
    QString path(const char *tail) const { return QStringLiteral("/session/") + session + QLatin1String(tail); }

    // Makes one command synchronous: a local event loop runs until the reply has finished or 60
    // seconds are over. The HTTP status is not passed on; a caller sees a failure by the value it
    // expects being absent.
    QJsonObject call(const QByteArray &verb, const QString &where, const QJsonObject &body)
    {
        QNetworkRequest request(QUrl(base + where));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // WebDriver wants a JSON object as the body of a POST even if it has no parameters, so an
        // empty body goes out as {}; GET sends none.
        QNetworkReply *reply = network.sendCustomRequest(request, verb, verb == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // With loop as its context object, a timer still pending when this function returns is
        // dropped with it.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // An answer that is missing or not JSON becomes an empty object here, not an error.
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QProcess process;
    QNetworkAccessManager network;
    // Scheme, host and port without a closing slash, so what is appended must begin with one.
    QString base;
    // Empty until start() has succeeded; the destructor takes an empty one to mean that there is
    // no session to close.
    QString session;
};

// Where the screenshots go: the build's directory (docs/ keeps a copy).
QString screenshotpath(const QString &name)
{
    // The macro must expand to a string literal, as it is joined with the slash at compile time.
    return QStringLiteral(KESTRUM_SCREENSHOTS "/") + name;
}

// Whether the canvases of the chart in element id hold drawn pixels.
QString chartdrawn(const char *id)
{
    // Builds a script for Browser::waitfor(). The pixel data has four bytes a pixel, red, green,
    // blue and alpha, so starting at 3 in steps of 4 visits the alphas: pixels with alphas 0, 255
    // and 10 count as 2. An untouched canvas is wholly transparent and counts 0; more than 2000
    // are asked for, so that a few stray marks do not pass for a chart.
    return QStringLiteral(
               "const c = document.querySelector('#%1 canvas'); if (!c || !c.width) return false;"
               "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
               "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n > 2000;")
        .arg(QLatin1String(id));
}

} // namespace

// Each test starts its own programs, with ports found at run time and files in a temporary
// directory, so the tests share no state. Browser and processes are locals, which are destroyed
// also when a check fails and returns.
class TestDashboard : public QObject {
    Q_OBJECT

private slots:
    void meterpage_data();
    void meterpage();
    void fleet();
};

void TestDashboard::meterpage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<bool>("warning");  // a threshold of one's own that the simulated household passes
    QTest::newRow("desktop") << 1200 << 1700 << QStringLiteral("dashboard.png") << false;
    QTest::newRow("phone") << 390 << 1950 << QStringLiteral("dashboard-phone.png") << true;
}

// p1read --follow --store --tariff --http against p1bridge: the page's live
// values change within two telegrams without a reload, the tiles of today's
// cost, the price now and the quarter hour's demand against the month's peak
// show (with the warning when the quarter hour heads past a threshold), its
// charts are drawn (the last hour from memory, today by quarter hours and
// the month from the store) with the value and time under the pointer, and
// the console stays free of errors.
void TestDashboard::meterpage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, screenshot);
    QFETCH(bool, warning);
    QTemporaryDir directory;
    QFile tariff(directory.filePath(QStringLiteral("tariff.ini")));
    QVERIFY(tariff.open(QIODevice::WriteOnly));
    tariff.write("[import]\nprice = 0.30\n[export]\nprice = 0.05\n[capacity]\nprice = 60\n");
    tariff.close();
    QProcess bridge;
    // A quarter hour a telegram, so that the store has quarter hours at once:
    // from two hours back (at most from the meter's midnight) until the
    // store refuses telegrams more than an hour ahead.
    const QTimeZone amsterdam("Europe/Amsterdam");
    const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(amsterdam);
    const QDateTime start = std::max(now.addSecs(-2 * 3600), QDateTime(now.date(), QTime(0, 0), amsterdam));
    startprogram(bridge, QStringLiteral(P1BRIDGE_PATH),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--speed"), QStringLiteral("900"),
                  QStringLiteral("--start"), start.toString(QStringLiteral("yyyy-MM-ddTHH:mm"))});
    const QString bridgeport = waitforline(bridge, QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"), false);
    QVERIFY(!bridgeport.isEmpty());
    QProcess reader;
    QStringList arguments{QStringLiteral("--connect"), QStringLiteral("127.0.0.1"), bridgeport, QStringLiteral("--follow"),
                          QStringLiteral("--store"), directory.filePath(QStringLiteral("meter.db")), QStringLiteral("--meter"),
                          QStringLiteral("home"), QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--tariff"),
                          tariff.fileName()};
    if (warning)
        arguments << QStringLiteral("--peak-warning") << QStringLiteral("0.01");
    startprogram(reader, QStringLiteral(P1READ_PATH), arguments);
    const QString address = waitforline(reader, QStringLiteral("serving (http://[0-9.:]+)/"), true);
    QVERIFY(!address.isEmpty());
    // The store has a day once a few quarter hours came.
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while (status != 200 && clock.elapsed() < 30000) {
        fetch(address + QStringLiteral("/api/report?meter=home&period=day"), &status);
        if (status != 200)
            QTest::qWait(500);
    }
    QCOMPARE(status, 200);
    // And today's quarter hours, a few of them.
    int stored = 0;
    while (stored < 4 && clock.elapsed() < 40000) {
        const QByteArray quarters = fetch(address + QStringLiteral("/api/report?meter=home&period=quarters"), &status);
        stored = status == 200 ? int(quarters.count('\n') - quarters.count("\"import_total\":null")) : 0;
        if (stored < 4)
            QTest::qWait(500);
    }
    QVERIFY2(stored >= 4, qPrintable(QString::number(stored)));

    Browser browser;
    QVERIFY2(browser.start(width, height), "chromedriver and chromium are needed");
    browser.open(address + QStringLiteral("/"));
    QVERIFY(browser.waitfor(QStringLiteral("return document.getElementById('t-import').textContent !== '–';")));
    browser.run(QStringLiteral("window.kestrumMarker = 1;"));
    const QString first = browser.run(QStringLiteral("return document.getElementById('received').textContent;")).toString();
    QVERIFY(first.contains(QLatin1String("received")));
    // Telegrams come each second: within two the page shows a new one.
    QVERIFY(browser.waitfor(QStringLiteral("return document.getElementById('received').textContent !== %1;")
                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{first}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)),
                            2500));
    QCOMPARE(browser.run(QStringLiteral("return window.kestrumMarker;")).toInt(), 1);  // no reload
    // The link's counters, as p1read counts them.
    QVERIFY(browser.waitfor(QStringLiteral("return /^\\d+ telegrams/.test(document.getElementById('linknote').textContent);"), 8000));
    QVERIFY(browser.run(QStringLiteral("return document.querySelectorAll('#phases tbody tr').length;")).toInt() == 3);
    QVERIFY(browser.waitfor(chartdrawn("hourchart")));
    QVERIFY(browser.waitfor(chartdrawn("historychart")));
    QVERIFY(browser.run(QStringLiteral("return document.getElementById('history').hidden;")).toBool() == false);
    // The legend shows the value under the pointer.
    QVERIFY(browser.run(QStringLiteral("return document.querySelectorAll('#hourchart .u-legend .u-value').length;")).toInt() >= 2);

    // The tiles of a meter read with a tariff, in the page's own words.
    QVERIFY(browser.waitfor(QStringLiteral("return !document.getElementById('tile-cost').hidden && !document.getElementById('tile-price').hidden"
                                           " && !document.getElementById('tile-demand').hidden;")));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d[.,]\\d{4}$")).match(browser.run(QStringLiteral("return document.getElementById('t-price').textContent;")).toString()).hasMatch());
    QVERIFY(browser.run(QStringLiteral("return document.getElementById('t-cost').textContent;")).toString().contains(QStringLiteral("€")));
    QVERIFY(browser.run(QStringLiteral("return document.getElementById('t-headroom').textContent;")).toString().contains(QStringLiteral("headroom")));
    QVERIFY2(browser.waitfor(QStringLiteral("return document.getElementById('t-warning').hidden === %1"
                                            " && document.getElementById('tile-demand').classList.contains('warn') === %2;")
                                 .arg(warning ? QStringLiteral("false") : QStringLiteral("true"), warning ? QStringLiteral("true") : QStringLiteral("false"))),
             "the peak warning shows exactly when the state has it");

    // Today by quarter hours: every quarter hour of the meter's day, the
    // stored ones drawn, the pointer's quarter hour and values in the legend.
    QVERIFY(browser.waitfor(chartdrawn("quarterchart")));
    const int quarters = browser.run(QStringLiteral("return state.quarterPlot.data[0].length;")).toInt();
    QVERIFY2(quarters == 92 || quarters == 96 || quarters == 100, qPrintable(QString::number(quarters)));
    const QJsonArray legend = browser.run(QStringLiteral(
        "const p = state.quarterPlot; const i = p.data[1].findIndex((v) => v !== null);"
        "p.setCursor({ left: p.valToPos(i, 'x'), top: 10 });"
        "return Array.from(document.querySelectorAll('#quarterchart .u-legend .u-value')).map((e) => e.textContent);")).toArray();
    QCOMPARE(legend.size(), 4);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:[0-5][05]")).match(legend.at(0).toString()).hasMatch(), qPrintable(legend.at(0).toString()));
    QVERIFY2(legend.at(1).toString().endsWith(QLatin1String(" kWh")), qPrintable(legend.at(1).toString()));
    QVERIFY2(legend.at(3).toString().endsWith(QLatin1String(" kW")), qPrintable(legend.at(3).toString()));
    // Everything the page loaded came from its own server, and its files
    // (not the data it asked for) weigh under 300 kB.
    const QJsonObject loaded = browser.run(QStringLiteral(
        "const all = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));"
        "const own = all.filter((e) => e.name.startsWith(location.origin + '/'));"
        "const files = own.filter((e) => !e.name.includes('/api/'));"
        "return { all: all.length, own: own.length, bytes: files.reduce((n, e) => n + e.decodedBodySize, 0) };")).toObject();
    QCOMPARE(loaded.value(QLatin1String("own")).toInt(), loaded.value(QLatin1String("all")).toInt());
    const int bytes = loaded.value(QLatin1String("bytes")).toInt();
    QVERIFY2(bytes > 10000 && bytes < 300 * 1024, qPrintable(QString::number(bytes)));
    const QStringList errors = browser.consoleerrors();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QFile file(screenshotpath(screenshot));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray png = browser.screenshot();
    QVERIFY(png.startsWith("\x89PNG"));
    file.write(png);
    stopprocess(reader);
    stopprocess(bridge);
}

// p1collect reading a fleet of simulated meters, one of them with a tariff,
// and one that cannot be reached: the page lists them online first with the
// fault visible, on a desktop and on a phone (no part of it wider than the
// screen, each status on one line, the fault on a line of the width of the
// list); the tariff meter's page shows its cost and peak tiles, another's
// none; and a real Prometheus scraping /metrics finds every meter's series.
void TestDashboard::fleet()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    QProcess bridge;
    startprogram(bridge, QStringLiteral(P1BRIDGE_PATH),
                 {QStringLiteral("--meters"), QStringLiteral("5"), QStringLiteral("--port-base"),
                  QString::number(unassignedport())});
    const QString base = waitforline(bridge, QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) to"), false);
    QVERIFY(!base.isEmpty());
    QTemporaryDir directory;
    QFile tariff(directory.filePath(QStringLiteral("tariff.ini")));
    QVERIFY(tariff.open(QIODevice::WriteOnly));
    tariff.write("[import]\nprice = 0.30\n[export]\nprice = 0.05\n[capacity]\nprice = 60\n");
    tariff.close();
    QFile config(directory.filePath(QStringLiteral("collect.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    QByteArray text = "[mqtt]\nbroker = " + broker.address().toUtf8() + "\n[http]\nlisten = 0\n";
    const quint16 first = base.toUShort();
    for (int i = 0; i < 5; ++i)
        text += "[meter/flat-" + QByteArray::number(i + 1) + "]\nconnect = 127.0.0.1:" + QByteArray::number(first + i) + "\n"
                + (i == 0 ? "tariff = " + tariff.fileName().toUtf8() + "\n" : QByteArray());
    RefusingPort refusing;
    text += "[meter/cellar]\nconnect = 127.0.0.1:" + refusing.text().toUtf8() + "\n";
    config.write(text);
    config.close();
    QProcess collector;
    startprogram(collector, QStringLiteral(P1COLLECT_PATH), {QStringLiteral("--config"), config.fileName()});
    const QString address = waitforline(collector, QStringLiteral("serving (http://[0-9.:]+)/"), true);
    QVERIFY(!address.isEmpty());

    const struct {
        int width, height;
        const char *screenshot;  // of the list
        const char *metershot;   // of the tariff meter's page
    } screens[] = {{1200, 700, "dashboard-fleet.png", "dashboard-fleet-meter.png"},
                   {390, 844, "dashboard-fleet-phone.png", "dashboard-fleet-meter-phone.png"}};
    for (const auto &screen : screens) {
        Browser browser;
        QVERIFY2(browser.start(screen.width, screen.height), "chromedriver and chromium are needed");
        browser.open(address + QStringLiteral("/"));
        QVERIFY2(browser.waitfor(QStringLiteral("const r = document.querySelectorAll('#meters tbody tr');"
                                                "return r.length === 6 && r[4].textContent.includes('online')"
                                                " && r[5].textContent.includes('cellar') && r[5].textContent.includes('offline')"
                                                " && r[5].querySelector('.fault').textContent.includes('cannot connect');"),
                                 20000),
                 screen.screenshot);
        QVERIFY2(browser.run(QStringLiteral("return document.documentElement.scrollWidth <= window.innerWidth;")).toBool(),
                 screen.screenshot);
        QVERIFY2(browser.run(QStringLiteral(
                                 "return Array.from(document.querySelectorAll('#meters tbody tr')).every((r) => {"
                                 "  const range = document.createRange(); range.selectNodeContents(r.cells[1]);"
                                 "  return range.getBoundingClientRect().height < 1.5 * parseFloat(getComputedStyle(r.cells[1]).lineHeight); });"))
                     .toBool(),
                 screen.screenshot);
        QVERIFY2(browser.run(QStringLiteral("return document.querySelector('#meters tbody .fault').getBoundingClientRect().width"
                                            " >= 0.5 * document.getElementById('meters').getBoundingClientRect().width;"))
                     .toBool(),
                 screen.screenshot);
        const QStringList errors = browser.consoleerrors();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        QFile shot(screenshotpath(QLatin1String(screen.screenshot)));
        QVERIFY(shot.open(QIODevice::WriteOnly));
        shot.write(browser.screenshot());
        shot.close();
        // The tariff meter's page from the list: its cost and peak tiles.
        browser.run(QStringLiteral("document.querySelector('#meters tbody a').click();"));
        QVERIFY(browser.waitfor(QStringLiteral("return !document.getElementById('meter').hidden && document.getElementById('t-import').textContent !== '–';")));
        QCOMPARE(browser.run(QStringLiteral("return document.getElementById('title').textContent;")).toString(), QStringLiteral("flat-1"));
        QVERIFY(browser.waitfor(QStringLiteral("return !document.getElementById('tile-cost').hidden && !document.getElementById('tile-price').hidden"
                                               " && !document.getElementById('tile-demand').hidden;")));
        QVERIFY(browser.run(QStringLiteral("return document.getElementById('t-cost').textContent;")).toString().contains(QStringLiteral("€")));
        QVERIFY(browser.run(QStringLiteral("return document.getElementById('t-headroom').textContent;")).toString().contains(QStringLiteral("headroom")));
        QFile meter(screenshotpath(QLatin1String(screen.metershot)));
        QVERIFY(meter.open(QIODevice::WriteOnly));
        meter.write(browser.screenshot());
        meter.close();
        // Another, read without a tariff: none of them.
        browser.run(QStringLiteral("location.hash = 'meter=flat-2';"));
        QVERIFY(browser.waitfor(QStringLiteral("return document.getElementById('title').textContent === 'flat-2'"
                                               " && document.getElementById('t-import').textContent !== '–';")));
        QTest::qWait(1500);  // a few states of its own
        QVERIFY(browser.run(QStringLiteral("return document.getElementById('tile-cost').hidden && document.getElementById('tile-price').hidden"
                                           " && document.getElementById('tile-demand').hidden;")).toBool());
    }

    // Prometheus, scraping every second.
    const QString target = QUrl(address).authority();
    QFile prometheusconfig(directory.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(prometheusconfig.open(QIODevice::WriteOnly));
    prometheusconfig.write(("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kestrum\n    static_configs:\n"
                            "      - targets: ['" + target + "']\n").toUtf8());
    prometheusconfig.close();
    const quint16 prometheusport = unassignedport();
    QProcess prometheus;
    startprogram(prometheus, QStringLiteral("prometheus"),
                 {QStringLiteral("--config.file=") + prometheusconfig.fileName(),
                  QStringLiteral("--storage.tsdb.path=") + directory.filePath(QStringLiteral("tsdb")),
                  QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusport)});
    QVERIFY2(prometheus.waitForStarted(), "prometheus is needed");
    const QString query = QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=").arg(prometheusport);
    QJsonArray result;

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        const QJsonObject answer = QJsonDocument::fromJson(fetch(query + QStringLiteral("kestrum_power_imported_watts"))).object();
        result = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
        if (result.size() >= 5)
            break;
        QTest::qWait(500);
    }
    QSet<QString> meters;
    for (const QJsonValue &series : result)
        meters.insert(series.toObject().value(QStringLiteral("metric")).toObject().value(QStringLiteral("meter")).toString());
    QCOMPARE(meters, (QSet<QString>{QStringLiteral("flat-1"), QStringLiteral("flat-2"), QStringLiteral("flat-3"),
                                    QStringLiteral("flat-4"), QStringLiteral("flat-5")}));
    const QJsonObject up = QJsonDocument::fromJson(fetch(query + QStringLiteral("kestrum_meter_up%7Bmeter%3D%22cellar%22%7D"))).object();
    const QJsonArray cellar = up.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
    QCOMPARE(cellar.size(), 1);
    QCOMPARE(cellar.first().toObject().value(QStringLiteral("value")).toArray().at(1).toString(), QStringLiteral("0"));
    const QJsonObject scrape = QJsonDocument::fromJson(fetch(query + QStringLiteral("up%7Bjob%3D%22kestrum%22%7D"))).object();
    QCOMPARE(scrape.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray().first().toObject()
                 .value(QStringLiteral("value")).toArray().at(1).toString(), QStringLiteral("1"));
    stopprocess(prometheus);
    stopprocess(collector);
    stopprocess(bridge);
}

// No QApplication is needed, as the pages are drawn by chromium and not by Qt.
QTEST_GUILESS_MAIN(TestDashboard)
#include "test_dashboard.moc"
