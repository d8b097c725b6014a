/*
 * Runs SQL on one SQLite connection behind the SqlLink interface. opensqlitelink() opens or
 * creates the file, sets it up and hands the connection to a link, which closes it in the end.
 * exec() uses a kept statement when there are parameters and a passing one otherwise; both end in
 * step(), which runs the statement to its end and collects the rows. Failures come back as false
 * with SQLite's message in error. The connection is opened without SQLite's own mutex, so two
 * threads must not use a link at the same time.
 */
#include "history/sqlitelink.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDir>

#include <chrono>
#include <thread>
#include <unordered_map>

namespace {

// Describes the latest call on the connection, so it has to be read before another call replaces
// it.
QString sqlitemessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

struct Statement {
    sqlite3_stmt *handle = nullptr;
    // Finalizing a null handle does nothing, so this also holds when preparing failed.
    ~Statement() { sqlite3_finalize(handle); }
};

bool bindvalue(sqlite3_stmt *statement, int index, const SqlValue &value)
{
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return sqlite3_bind_int64(statement, index, *integer) == SQLITE_OK;
    if (const auto *number = std::get_if<double>(&value))
        return sqlite3_bind_double(statement, index, *number) == SQLITE_OK;
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on value staying
    // alive.
    if (const auto *text = std::get_if<std::string>(&value))
        return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    return sqlite3_bind_null(statement, index) == SQLITE_OK;
}

// Goes by the type of the value stored in this row, not by the declared type of the column, so one
// column can give different alternatives from row to row.
SqlValue columnvalue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
        return std::monostate{};
    default: {
        // The text is asked for before its size, as that call may convert the value and change its
        // length. With the size the string keeps any zero bytes inside it.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return std::string(text ? text : "", text ? static_cast<std::size_t>(size) : 0);
    }
    }
}

// A statement kept for use again: reset and its parameters cleared after
// each use, so that it holds no lock between uses.
struct Resetting {
    sqlite3_stmt *handle;
    ~Resetting()
    {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
};

class SqliteLink final : public SqlLink {
public:
    SqliteLink(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}
    ~SqliteLink() override
    {
        // Statements have to go before their connection: sqlite3_close_v2() keeps it open for as
        // long as one is left.
        for (auto &[sql, statement] : m_prepared)
            sqlite3_finalize(statement.handle);
        sqlite3_close_v2(m_db);
    }

    SqlDialect dialect() const override { return SqlDialect::sqlite; }
    QString where() const override { return m_path; }

    bool exec(const std::string &sql, const std::vector<SqlValue> &params,
              std::vector<SqlRow> *rows, QString &error) override
    {
        // Cleared first, so a failure to prepare leaves no rows of an earlier call. When a step
        // fails midway, the rows read until then remain.
        if (rows)
            rows->clear();
        // Statements with parameters come again and again (a row per
        // telegram): prepared once on this link. Those without (BEGIN, the
        // tables) are prepared each time.
        if (!params.empty()) {
            Prepared *statement = prepared(sql, params.size(), error);
            if (!statement)
                return false;
            // Stands before the binding so that the statement is reset on every way out, a failed
            // bind or step included. The error text has been copied by then.
            const Resetting reset{statement->handle};
            return bindall(*statement, params, error) && step(statement->handle, rows, error);
        }
        Statement statement;
        // Only the first statement in sql is compiled and run, so several of them need a call
        // each.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement.handle,
                               nullptr) != SQLITE_OK) {
            error = sqlitemessage(m_db);
            return false;
        }
        return step(statement.handle, rows, error);
    }

private:
    // A statement prepared once, and where each of its parameters $1, $2 ...
    // stands in it (0: not used).
    struct Prepared {
        sqlite3_stmt *handle = nullptr;
        std::vector<int> indexes;
    };

    // Looks the statement up by its exact SQL text and prepares it at first use. The pointer stays
    // valid while the map grows, since an unordered_map does not move its elements.
    Prepared *prepared(const std::string &sql, std::size_t count, QString &error)
    {
        auto found = m_prepared.find(sql);
        if (found == m_prepared.end()) {
            Prepared statement;
            if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                   &statement.handle, nullptr) != SQLITE_OK) {
                error = sqlitemessage(m_db);
                // A statement that failed to prepare is not kept, so the next call with the same
                // text tries again.
                sqlite3_finalize(statement.handle);
                return nullptr;
            }
            found = m_prepared.emplace(sql, std::move(statement)).first;
        }
        Prepared &statement = found->second;
        // A statement need not use every parameter given.
        for (std::size_t at = statement.indexes.size(); at < count; ++at) {
            // SQLite numbers $ parameters by first appearance, not by the digits in their names.
            // In a statement where $2 comes before $1, $2 has index 1, so indexes becomes {2, 1}.
            const std::string name = "$" + std::to_string(at + 1);
            statement.indexes.push_back(sqlite3_bind_parameter_index(statement.handle, name.c_str()));
        }
        return &statement;
    }

    // Needs an entry in indexes for every parameter, which prepared() provides when given the same
    // count. An index of 0 skips the value.
    bool bindall(const Prepared &statement, const std::vector<SqlValue> &params, QString &error)
    {
        for (std::size_t at = 0; at < params.size(); ++at) {
            const int index = statement.indexes[at];
            if (index != 0 && !bindvalue(statement.handle, index, params[at])) {
                error = sqlitemessage(m_db);
                return false;
            }
        }
        return true;
    }

    bool step(sqlite3_stmt *statement, std::vector<SqlRow> *rows, QString &error)
    {
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int result = sqlite3_step(statement);
            if (result == SQLITE_DONE)
                return true;
            if (result != SQLITE_ROW) {
                error = sqlitemessage(m_db);
                return false;
            }
            // Without a place for rows the statement is still stepped to its end, so that it takes
            // full effect.
            if (!rows)
                continue;
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column)
                row.push_back(columnvalue(statement, column));
            rows->push_back(std::move(row));
        }
    }

    sqlite3 *m_db;
    QString m_path;
    std::unordered_map<std::string, Prepared> m_prepared;
};

bool setup(sqlite3 *db, int busyms, QString &error)
{
    sqlite3_busy_timeout(db, busyms);
    // With extended codes off, every kind of busy or locked result arrives as plain SQLITE_BUSY or
    // SQLITE_LOCKED, which the loop below compares with.
    sqlite3_extended_result_codes(db, 0);
    // Turning a new file to WAL needs it to itself, and SQLite does not
    // always wait for that (another program making its tables at the same
    // moment): tried again for up to busyms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyms);
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                               "PRAGMA foreign_keys=ON"}) {
        int result = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
        while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
        }
        if (result != SQLITE_OK) {
            error = sqlitemessage(db);
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<SqlLink> opensqlitelink(const QString &path, QString &error, int busyms)
{
    const QByteArray file = QDir::toNativeSeparators(path).toUtf8();
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(file.constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                           | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    QString reason;
    // From here the link owns db; every other way out goes on to the close below.
    if (opened == SQLITE_OK && setup(db, busyms, reason))
        return std::make_unique<SqliteLink>(db, path);
    // When opening fails SQLite usually still gives a handle that holds the message, so it is read
    // before closing. A failure in setup() has already filled reason.
    if (opened != SQLITE_OK)
        reason = db ? sqlitemessage(db) : QStringLiteral("out of memory");
    sqlite3_close_v2(db);
    error = QStringLiteral("cannot open history store %1: %2").arg(path, reason);
    return nullptr;
}
