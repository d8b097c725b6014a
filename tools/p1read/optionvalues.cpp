#include "tools/p1read/optionvalues.h"

#include <charconv>

bool takevalue(const QStringList &arguments, int &at, QString &value, QString &error)
{
    if (at + 1 >= arguments.size()) {
        error = QStringLiteral("option '%1' needs a value").arg(arguments.at(at));
        return false;
    }
    value = arguments.at(++at);
    return true;
}

std::optional<int> wholenumber(const QString &text, int lowest)
{
    const QByteArray digits = text.toLatin1();
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    int number = 0;
    const char *end = digits.constData() + digits.size();
    const auto [stop, problem] = std::from_chars(digits.constData(), end, number);
    if (digits.isEmpty() || problem != std::errc() || stop != end || number < lowest)
        return std::nullopt;
    return number;
}
