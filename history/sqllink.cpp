#include "history/sqllink.h"

#include "history/postgreslink.h"
#include "history/sqlitelink.h"

#include <cmath>
#include <cstdlib>

bool sqlisnull(const SqlValue &value)
{
    return std::holds_alternative<std::monostate>(value);
}

std::int64_t sqlint(const SqlValue &value)
{
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return *integer;
    if (const auto *number = std::get_if<double>(&value))
        return std::isfinite(*number) ? static_cast<std::int64_t>(*number) : 0;
    if (const auto *text = std::get_if<std::string>(&value)) {
        char *end = nullptr;
        const long long read = std::strtoll(text->c_str(), &end, 10);
        return (end != text->c_str() && *end == '\0') ? read : 0;
    }
    return 0;
}

double sqldouble(const SqlValue &value)
{
    if (const auto *number = std::get_if<double>(&value))
        return *number;
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto *text = std::get_if<std::string>(&value)) {
        char *end = nullptr;
        const double read = std::strtod(text->c_str(), &end);
        return (end != text->c_str() && *end == '\0') ? read : std::nan("");
    }
    return std::nan("");
}

std::string sqltext(const SqlValue &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return *text;
    if (const auto *integer = std::get_if<std::int64_t>(&value))
        return std::to_string(*integer);
    if (const auto *number = std::get_if<double>(&value)) {
        char written[32];
        std::snprintf(written, sizeof written, "%.17g", *number);
        return written;
    }
    return {};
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
