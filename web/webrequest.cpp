/*
 * Sorts the raw text of a request into checked values: webtarget() maps a path to a route,
 * webreportquery() turns query values into a report query, and basiccredentials() takes a header
 * apart. Path and query hold meter names to the same webmetername() test. Nothing is kept between
 * calls but two constant tables, built on first use. Input that does not fit comes back as route
 * none, false or an empty optional.
 */
#include "web/webrequest.h"

#include <QHash>

#include <cstring>

namespace {

// The files of the page, by path.
const QHash<QByteArray, QString> &pagefiles()
{
    // The values are the names under which WebServer::Private::loadpage() stores the files: the
    // server looks a page up by this value, so an entry added here needs one there.
    static const QHash<QByteArray, QString> files = {
        {"/", QStringLiteral("index.html")},
        {"/index.html", QStringLiteral("index.html")},
        {"/app.js", QStringLiteral("app.js")},
        {"/style.css", QStringLiteral("style.css")},
        {"/uplot.js", QStringLiteral("uPlot.iife.min.js")},
        {"/uplot.css", QStringLiteral("uPlot.min.css")},
        {"/favicon.svg", QStringLiteral("favicon.svg")},
    };
    return files;
}

// A date YYYY-MM-DD, or a month YYYY-MM: its first day, or its last when
// last is set.
std::optional<QDate> isodate(const char *text, const char *what, bool last, QString &error)
{
    // Absent is no error: the invalid QDate stands for an open end, while std::nullopt means that
    // the text was refused.
    if (!text || !*text)
        return QDate();
    const QByteArray bytes(text);
    QDate date;
    if (bytes.size() == 10)
        date = QDate::fromString(QString::fromLatin1(bytes), Qt::ISODate);
    else if (bytes.size() == 7) {
        date = QDate::fromString(QString::fromLatin1(bytes + "-01"), Qt::ISODate);
        // For 2024-02 the first day is 2024-02-01; a month on is 2024-03-01 and a day back
        // 2024-02-29, so month lengths and leap years need no table.
        if (last && date.isValid())
            date = date.addMonths(1).addDays(-1);
    }
    if (!date.isValid()) {
        error = QStringLiteral("%1: '%2' is no date of the form YYYY-MM-DD nor a month YYYY-MM")
                    .arg(QLatin1String(what), QString::fromUtf8(bytes.left(40)));
        return std::nullopt;
    }
    return date;
}

} // namespace

bool webmetername(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    bool dotsonly = true;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-' || u == '.';
        if (!allowed)
            return false;
        dotsonly = dotsonly && u == '.';
    }
    return !dotsonly;
}

WebTarget webtarget(const QByteArray &path)
{
    WebTarget target;
    // A NUL inside the path ends here with route none, before the comparisons with C strings
    // below.
    if (path.contains('\0'))
        return target;
    const auto file = pagefiles().constFind(path);
    if (file != pagefiles().constEnd()) {
        target.route = WebRoute::page;
        target.file = *file;
        return target;
    }
    if (path == "/api/meters" || path == "/api/meters/")
        target.route = WebRoute::meters;
    else if (path == "/api/report")
        target.route = WebRoute::report;
    else if (path == "/metrics")
        target.route = WebRoute::metrics;
    else if (path == "/healthz")
        target.route = WebRoute::health;
    else if (path.startsWith("/api/meters/")) {
        // "/api/meters/main/state" leaves "main/state", two parts. "/api/meters/main" gives one
        // part and "/api/meters/main/state/" three, the last empty, so both stay route none. The
        // meter is set only once name and last part have passed.
        const QList<QByteArray> parts = path.mid(int(std::strlen("/api/meters/"))).split('/');
        if (parts.size() != 2)
            return target;
        const QString name = QString::fromUtf8(parts[0]);
        if (!webmetername(name))
            return target;
        if (parts[1] == "state")
            target.route = WebRoute::state;
        else if (parts[1] == "events")
            target.route = WebRoute::events;
        else if (parts[1] == "hour")
            target.route = WebRoute::hour;
        else
            return target;
        target.meter = name;
    }
    return target;
}

bool webreportquery(const char *meter, const char *period, const char *from, const char *to, WebReportQuery &query,
                    QString &error)
{
    // Starts from an empty query, so nothing of an earlier use remains; after false it may be
    // partly filled and is not to be used.
    query = WebReportQuery();
    if (meter && *meter) {
        query.meter = QString::fromUtf8(meter);
        if (!webmetername(query.meter)) {
            error = QStringLiteral("meter: '%1' is no meter's name").arg(query.meter.left(64));
            return false;
        }
    }
    query.period = period && *period ? QString::fromUtf8(period) : QStringLiteral("day");
    static const QStringList periods = {QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
                                        QStringLiteral("year"), QStringLiteral("quarters"), QStringLiteral("capacity")};
    if (!periods.contains(query.period)) {
        error = QStringLiteral("period: '%1' is none of day, week, month, year, quarters and capacity").arg(query.period.left(40));
        return false;
    }
    const std::optional<QDate> first = isodate(from, "from", false, error);
    if (!first)
        return false;
    const std::optional<QDate> last = isodate(to, "to", true, error);
    if (!last)
        return false;
    query.from = *first;
    query.to = *last;
    // With one end open there is nothing to compare. Equal dates pass: they ask for a single day.
    if (query.from.isValid() && query.to.isValid() && query.to < query.from) {
        error = QStringLiteral("to (%1) comes before from (%2)")
                    .arg(query.to.toString(Qt::ISODate), query.from.toString(Qt::ISODate));
        return false;
    }
    return true;
}

std::optional<BasicCredentials> basiccredentials(const char *header)
{
    if (!header)
        return std::nullopt;
    QByteArray text(header);
    text = text.trimmed();
    const int space = text.indexOf(' ');
    if (space < 0 || text.left(space).toLower() != "basic")
        return std::nullopt;
    const QByteArray encoded = text.mid(space + 1).trimmed();
    if (encoded.isEmpty() || encoded.size() > 4096)
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The first colon splits, so a password may hold colons: "ann:a:b" gives user ann and password
    // a:b. Either side may be empty.
    const int colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return BasicCredentials{decoded.decoded.left(colon), decoded.decoded.mid(colon + 1)};
}
