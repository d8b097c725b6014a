#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

// What the web server reads from a request itself, apart from HTTP (which is
// libmicrohttpd's): the route a path names, the report a query asks for and
// the credentials of a basic authentication header.
//
// Contract: pure, never throws; any bytes in, a defined answer out.

enum class WebRoute {
    none,        // no such route: 404
    page,        // "/" and the page's files
    meters,      // /api/meters
    state,       // /api/meters/NAME/state
    events,      // /api/meters/NAME/events
    hour,        // /api/meters/NAME/hour: the last hour of power
    report,      // /api/report
    metrics,     // /metrics
    health,      // /healthz
};

struct WebTarget {
    WebRoute route = WebRoute::none;
    QString meter;   // with state, events and hour
    QString file;    // with page: "index.html", "app.js" ...
};

// Whether name can be a meter's name: 1 to 64 ASCII letters, digits, "_",
// "-" and "." (no name of only dots).
bool webmetername(const QString &name);

// The route of path (without its query), as the server received it.
WebTarget webtarget(const QByteArray &path);

// A report's question, from the query of /api/report.
struct WebReportQuery {
    QString meter;       // empty: every meter
    QString period;      // "day", "week", "month", "year", "quarters" or "capacity"
    QDate from;          // invalid when not given; a month alone (YYYY-MM) is its first day ...
    QDate to;            // ... and its last
};

// Reads the query's values (each null when absent); false with the reason
// in error for a value that cannot be used.
bool webreportquery(const char *meter, const char *period, const char *from, const char *to, WebReportQuery &query,
                    QString &error);

struct BasicCredentials {
    QByteArray user;
    QByteArray password;
};

// The user and password of an Authorization header "Basic BASE64"; nothing
// when the header is absent (null), of another scheme or not base64 of
// "USER:PASSWORD".
std::optional<BasicCredentials> basiccredentials(const char *header);
