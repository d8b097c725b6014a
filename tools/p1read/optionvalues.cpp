/*
 * Turns typed option values into checked ones; a value that is refused leaves the caller's result
 * variable as it was.
 */
#include "tools/p1read/optionvalues.h"

#include <QByteArray>

#include <charconv>

std::optional<int> wholenumber(const QString &text, int lowest)
{
    const QByteArray digits = text.toLatin1();
    // This check comes first because from_chars would itself accept a leading minus sign.
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    int number = 0;
    const char *end = digits.constData() + digits.size();
    const auto [stop, problem] = std::from_chars(digits.constData(), end, number);
    // Empty text passes the loop above and is caught here; 99999999999 is all digits but does not
    // fit an int, which from_chars reports as a problem.
    if (digits.isEmpty() || problem != std::errc() || stop != end || number < lowest)
        return std::nullopt;
    return number;
}

bool readseconds(const QString &option, const QString &value, int lowest, int &seconds, QString &error)
{
    const std::optional<int> taken = wholenumber(value, lowest);
    if (!taken) {
        // value goes in last, so a "%1" typed in it is not taken for a placeholder.
        error = QStringLiteral("option '%1' needs a whole number of seconds, %2 or more, not '%3'")
                    .arg(option).arg(lowest).arg(value);
        return false;
    }
    seconds = *taken;
    return true;
}

bool readnotempty(const QString &option, const QString &value, QString &text, QString &error)
{
    if (value.isEmpty()) {
        error = QStringLiteral("option '%1' needs a value that is not empty").arg(option);
        return false;
    }
    text = value;
    return true;
}
