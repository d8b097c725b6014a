#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One connection to the history database: an SQLite file or a PostgreSQL
// server, spoken to in the SQL both understand. Statements number their
// parameters $1, $2, ... in both dialects.
//
// Contract: a link belongs to one thread. exec() runs one statement and
// either succeeds whole or fails with a message; it never throws. Outside a
// BEGIN ... COMMIT every statement commits on its own.

// A value going in or coming out: NULL, an integer, a number or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

bool sqlisnull(const SqlValue &value);
// The value as an integer (a number is truncated, a text read as decimal; 0
// for NULL or a text that is no integer).
std::int64_t sqlint(const SqlValue &value);
// The value as a number (NaN for NULL or a text that is no number).
double sqldouble(const SqlValue &value);
// The value as text ("" for NULL).
std::string sqltext(const SqlValue &value);

// Numbers as text for a database and back, the same in every locale: the
// shortest text that reads back as the same double ("4512.339"), and a
// decimal or PostgreSQL's own spelling (Infinity, NaN) read back; nullopt
// when text is not wholly a number.
std::string sqlnumbertext(double number);
std::optional<double> sqlreaddouble(std::string_view text);
std::optional<std::int64_t> sqlreadint(std::string_view text);

enum class SqlDialect { sqlite, postgresql };

// The statement that begins a transaction that writes: in SQLite "BEGIN
// IMMEDIATE", which takes the file's write lock at once (waiting while
// another holds it) instead of failing at its first write.
std::string sqlbeginwriting(SqlDialect dialect);

class SqlLink {
public:
    virtual ~SqlLink() = default;
    SqlLink() = default;
    SqlLink(const SqlLink &) = delete;
    SqlLink &operator=(const SqlLink &) = delete;

    virtual SqlDialect dialect() const = 0;

    // Runs sql with params. When rows is given, it is replaced by the rows
    // the statement returns. On failure returns false with error set to the
    // database's own words ("database is locked", "could not connect to
    // server: ...").
    virtual bool exec(const std::string &sql, const std::vector<SqlValue> &params,
                      std::vector<SqlRow> *rows, QString &error) = 0;

    // Where the database is, for messages: the file, or user@host:port/db of
    // a server (never a password).
    virtual QString where() const = 0;
};

// Whether target names a PostgreSQL server: a postgresql:// or postgres://
// URL. Anything else is the path of an SQLite file.
bool ispostgresqltarget(const QString &target);

// Opens target (see ispostgresqltarget); an SQLite file is created when
// missing. nullptr with error set ("cannot open history store FILE: ...")
// when it cannot be opened.
std::unique_ptr<SqlLink> opensqllink(const QString &target, QString &error);
