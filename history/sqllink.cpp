/*
 * Converts database values into the form a caller wants and picks the kind of database a target
 * opens. Each reader tries the type it returns first, then the others, and falls back on 0, NaN or
 * an empty text instead of failing. Numbers and texts are converted by to_chars and from_chars,
 * which ignore the locale.
 */
#include "history/sqllink.h"

#include "history/postgreslink.h"
#include "history/sqlitelink.h"

#include <charconv>
#include <cmath>

bool sqlisnull(const SqlValue &value)
{
    return std::holds_alternative<std::monostate>(value);
}

std::int64_t sqlint(const SqlValue &value)
{
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return *integer;
    // Casting NaN or an infinity to an integer is undefined, so both give 0; 3.9 gives 3 and -3.9
    // gives -3.
    if (const auto *number = std::get_if<double>(&value))
        return std::isfinite(*number) ? static_cast<std::int64_t>(*number) : 0;
    if (const auto *text = std::get_if<std::string>(&value))
        return sqlreadint(*text).value_or(0);
    return 0;
}

double sqldouble(const SqlValue &value)
{
    if (const auto *number = std::get_if<double>(&value))
        return *number;
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto *text = std::get_if<std::string>(&value))
        return sqlreaddouble(*text).value_or(std::nan(""));
    return std::nan("");
}

std::string sqltext(const SqlValue &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return *text;
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return std::to_string(*integer);
    if (const auto *number = std::get_if<double>(&value))
        return sqlnumbertext(*number);
    return {};
}

std::string sqlnumbertext(double number)
{
    // The shortest form of a double takes at most 24 characters, as "-2.2250738585072014e-308"
    // does, so to_chars cannot run out of room here. It writes no terminating zero, hence the end
    // pointer below.
    char written[32];
    const auto result = std::to_chars(written, written + sizeof written, number);
    return std::string(written, result.ptr);
}

std::optional<double> sqlreaddouble(std::string_view text)
{
    double read = 0;
    const char *const end = text.data() + text.size();
    const char *begin = text.data();
    // from_chars accepts a leading minus but no plus.
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, read);
    // Stopping short of the end is a refusal: "12kW" is no number.
    if (result.ec == std::errc() && result.ptr == end)
        return read;
    // from_chars spells infinities "inf"; PostgreSQL "Infinity"
    if (text == "Infinity")
        return HUGE_VAL;
    if (text == "-Infinity")
        return -HUGE_VAL;
    if (text == "NaN")
        return std::nan("");
    return std::nullopt;
}

std::optional<std::int64_t> sqlreadint(std::string_view text)
{
    std::int64_t read = 0;
    const char *const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, read);
    // "4512.0" stops at the point and gives nullopt, so sqlint() makes 0 of it.
    if (result.ec == std::errc() && result.ptr == end && !text.empty())
        return read;
    return std::nullopt;
}

std::string sqlbeginwriting(SqlDialect dialect)
{
    return dialect == SqlDialect::sqlite ? "BEGIN IMMEDIATE" : "BEGIN";
}

bool ispostgresqltarget(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://"))
        || target.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<SqlLink> opensqllink(const QString &target, QString &error)
{
    if (ispostgresqltarget(target))
        return openpostgreslink(target, error);
    return opensqlitelink(target, error);
}
