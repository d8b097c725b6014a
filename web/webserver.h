#pragma once

#include "web/webhub.h"
#include "web/weboptions.h"

#include <QString>

#include <functional>
#include <memory>

// The web server of p1read --http and p1collect's [http]: libmicrohttpd on
// threads of its own beside the reading, serving what a WebHub holds.
//
// Routes (GET and HEAD only; anything else 405):
//   /                          the dashboard, from the program's resources
//   /api/meters                the meters, online first... as JSON
//   /api/meters/NAME/state     the newest state (the MQTT state payload)
//   /api/meters/NAME/events    Server-Sent Events, one per telegram
//   /api/meters/NAME/hour      the last hour of power, in 10-second slots
//   /api/report?meter=&period=&from=&to=   p1read --report --json, from the store,
//                              priced with settings' tariff, or with each
//                              meter's own when settings has tariffs
//   /metrics                   Prometheus' text format
//   /healthz                   200 while a meter is online, else 503
//
// Bounds: connections (in all and per client address), the size of a
// request's head, the idle time of a connection, and per events stream the
// states waiting for the browser: one that falls behind is dropped, never
// waited for. Every answer carries a Content-Security-Policy that allows
// the page's own origin only, X-Content-Type-Options: nosniff and no
// Access-Control-Allow-Origin. With a password, every route but /healthz
// asks for basic authentication as user "kestrum".
class WebServer {
public:
    using Log = std::function<void(const QString &line)>;

    // hub must outlive the server; log is called from the server's threads.
    WebServer(WebHub &hub, WebSettings settings, Log log);
    // Stops the server: open event streams end.
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Starts listening; false with the reason in error ("cannot listen on
    // HOST:PORT: ...").
    bool start(QString &error);
    // The port listened on (the one chosen, when settings asked for 0).
    quint16 port() const;

    // A short text for a start-up line: "http://127.0.0.1:8080/".
    QString address() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
