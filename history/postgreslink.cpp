/*
 * Opens a PostgreSQL connection through libpq and offers it as an SqlLink. The URL is parsed
 * before connecting, to refuse one that holds a password and to get a name for messages. Values
 * travel as text both ways: exec() spells out the parameters, and the type number of each result
 * column decides what its text is read back as. Statements with parameters are prepared at first
 * use and remembered for as long as the link lives, so a new link starts with none.
 */
#include "history/postgreslink.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <unordered_map>

namespace {

// The type numbers of pg_type that come back as numbers.
constexpr Oid int8oid = 20, int2oid = 21, int4oid = 23, oidoid = 26, float4oid = 700, float8oid = 701,
              numericoid = 1700;

// libpq's message on one line, without its trailing newline.
QString oneline(const char *message)
{
    QString text = QString::fromUtf8(message ? message : "").trimmed();
    text.replace(QLatin1Char('\n'), QStringLiteral("; "));
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// What the options of url say about where it goes, and whether it carries
// a password.
struct UrlParts {
    QString where;
    bool haspassword = false;
    QString error;
};

// On failure only error is set. A password is noted but its value is not copied, so where can go
// into messages.
UrlParts partsof(const QByteArray &url)
{
    UrlParts parts;
    char *message = nullptr;
    PQconninfoOption *options = PQconninfoParse(url.constData(), &message);
    if (!options) {
        parts.error = oneline(message);
        PQfreemem(message);
        return parts;
    }
    // host wins over hostaddr in whichever order they come: hostaddr fills in only an empty host,
    // while host overwrites.
    QString user, host, port, database;
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        // libpq lists the options it knows, and those the URL does not give have a null val.
        if (!option->val)
            continue;
        const QString keyword = QString::fromLatin1(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == QLatin1String("password"))
            parts.haspassword = true;
        else if (keyword == QLatin1String("user"))
            user = value;
        else if (keyword == QLatin1String("host") || (keyword == QLatin1String("hostaddr") && host.isEmpty()))
            host = value;
        else if (keyword == QLatin1String("port"))
            port = value;
        else if (keyword == QLatin1String("dbname"))
            database = value;
    }
    PQconninfoFree(options);
    // With only a database named energy this gives localhost/energy. All four values go into one
    // arg() call, so a percent sign in one of them is not taken for a place marker.
    parts.where = QStringLiteral("%1%2%3/%4")
                      .arg(user.isEmpty() ? QString() : user + QLatin1Char('@'),
                           host.isEmpty() ? QStringLiteral("localhost") : host,
                           port.isEmpty() ? QString() : QLatin1Char(':') + port, database);
    return parts;
}

std::string parametertext(const SqlValue &value)
{
    if (const auto *number = std::get_if<double>(&value)) {
        // PostgreSQL's own words for what to_chars spells inf and nan
        if (std::isnan(*number))
            return "NaN";
        if (std::isinf(*number))
            return *number > 0 ? "Infinity" : "-Infinity";
    }
    return sqltext(value);
}

Oid parametertype(const SqlValue &value)
{
    if (std::holds_alternative<std::int64_t>(value))
        return int8oid;
    if (std::holds_alternative<double>(value))
        return float8oid;
    return 0;  // the server infers it
}

SqlValue fieldvalue(const PGresult *result, int row, int column)
{
    // Asked first, as PQgetvalue() gives an empty string for NULL too.
    if (PQgetisnull(result, row, column))
        return std::monostate{};
    const std::string_view text(PQgetvalue(result, row, column), std::size_t(PQgetlength(result, row, column)));
    switch (PQftype(result, column)) {
    case int8oid:
    case int2oid:
    case int4oid:
    case oidoid:
        return sqlreadint(text).value_or(0);
    case float4oid:
    case float8oid:
    case numericoid:
        return sqlreaddouble(text).value_or(std::nan(""));
    default:
        return std::string(text);
    }
}

// Owns one libpq result, so that each way out of a function frees it; PQclear() accepts null. It
// must not be copied, or the result would be cleared twice.
struct Result {
    PGresult *handle = nullptr;
    ~Result() { PQclear(handle); }
};

class PostgresLink final : public SqlLink {
public:
    // Takes over an open connection, which the destructor closes; the statements prepared on it
    // end with it, as does m_prepared.
    PostgresLink(PGconn *connection, QString place) : m_connection(connection), m_where(std::move(place)) {}
    ~PostgresLink() override { PQfinish(m_connection); }

    SqlDialect dialect() const override { return SqlDialect::postgresql; }
    QString where() const override { return m_where; }

    bool exec(const std::string &sql, const std::vector<SqlValue> &params, std::vector<SqlRow> *rows,
              QString &error) override
    {
        std::vector<std::string> texts;
        std::vector<const char *> values;
        std::vector<Oid> types;
        texts.reserve(params.size());
        for (const SqlValue &param : params) {
            texts.push_back(parametertext(param));
            types.push_back(parametertype(param));
        }
        // The pointers are taken only when texts is complete, since growing a vector can move its
        // strings.
        for (std::size_t at = 0; at < params.size(); ++at)
            values.push_back(sqlisnull(params[at]) ? nullptr : texts[at].c_str());
        Result result;
        // PQexec() also allows several statements in one text, while a prepared statement holds
        // just one.
        if (params.empty()) {
            result.handle = PQexec(m_connection, sql.c_str());
        } else {
            // Statements with parameters come again and again (a row per
            // telegram): prepared once on this connection, their parameter
            // types those of the first use (NULL: the server's choice).
            auto found = m_prepared.find(sql);
            // The full SQL text is the key; the third distinct statement is named kestrum_3. An
            // entry is made only after the server has accepted it, so a refused statement is
            // prepared again at its next use.
            if (found == m_prepared.end()) {
                const std::string name = "kestrum_" + std::to_string(m_prepared.size() + 1);
                Result prepared;
                prepared.handle = PQprepare(m_connection, name.c_str(), sql.c_str(), int(params.size()), types.data());
                if (PQresultStatus(prepared.handle) != PGRES_COMMAND_OK) {
                    // Without a result, as when the request could not be sent, the message is the
                    // connection's.
                    const char *message = prepared.handle ? PQresultErrorMessage(prepared.handle) : nullptr;
                    error = oneline(message && *message ? message : PQerrorMessage(m_connection));
                    return false;
                }
                found = m_prepared.emplace(sql, name).first;
            }
            // Null lengths and formats mean text parameters, which libpq reads up to the
            // terminating zero; the last 0 asks for text results, which fieldvalue() relies on.
            result.handle = PQexecPrepared(m_connection, found->second.c_str(), int(params.size()), values.data(),
                                           nullptr, nullptr, 0);
        }
        // A statement that returns no rows by nature ends in PGRES_COMMAND_OK; a SELECT, even one
        // that finds nothing, ends in PGRES_TUPLES_OK.
        const ExecStatusType status = PQresultStatus(result.handle);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char *message = result.handle ? PQresultErrorMessage(result.handle) : nullptr;
            error = oneline(message && *message ? message : PQerrorMessage(m_connection));
            return false;
        }
        if (rows)
            takerows(result.handle, *rows);
        return true;
    }

private:
    static void takerows(const PGresult *result, std::vector<SqlRow> &rows)
    {
        rows.clear();
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int row = 0; row < count; ++row) {
            SqlRow values;
            values.reserve(std::size_t(columns));
            for (int column = 0; column < columns; ++column)
                values.push_back(fieldvalue(result, row, column));
            rows.push_back(std::move(values));
        }
    }

    PGconn *m_connection;
    QString m_where;
    std::unordered_map<std::string, std::string> m_prepared;  // statement -> its name on the server
};

} // namespace

std::unique_ptr<SqlLink> openpostgreslink(const QString &url, QString &error)
{
    // Has to live until the connection attempt is over, as values points into it.
    const QByteArray text = url.toUtf8();
    const UrlParts parts = partsof(text);
    if (!parts.error.isEmpty()) {
        error = QStringLiteral("cannot open history store: the PostgreSQL URL cannot be read: %1").arg(parts.error);
        return nullptr;
    }
    if (parts.haspassword) {
        error = QStringLiteral("cannot open history store %1: the URL holds a password; put it in a password file "
                               "instead (passfile=PATH in the URL, PGPASSFILE or ~/.pgpass)")
                    .arg(parts.where);
        return nullptr;
    }
    // A server that does not answer is given up on after ten seconds, and a
    // connection that went dead unnoticed after about half a minute, unless
    // the URL says otherwise: the writer then tries again.
    const char *const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                    "dbname", nullptr};
    // Pairs with keywords by index. dbname comes last and the final 1 has libpq expand it as a
    // connection string, so settings in the URL replace the defaults before it. A dead idle
    // connection shows after 15 + 3 * 5 = 30 seconds.
    const char *const values[] = {"10", "15", "5", "3", text.constData(), nullptr};
    PGconn *connection = PQconnectdbParams(keywords, values, 1);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        error = QStringLiteral("cannot open history store %1: %2")
                    .arg(parts.where, oneline(connection ? PQerrorMessage(connection) : "out of memory"));
        // A failed attempt leaves a connection object to free as well, but only after its message
        // has been copied; null is accepted.
        PQfinish(connection);
        return nullptr;
    }
    // Notices ("relation already exists") are no errors: kept off standard error.
    PQsetNoticeProcessor(connection, [](void *, const char *) {}, nullptr);
    return std::make_unique<PostgresLink>(connection, parts.where);
}
