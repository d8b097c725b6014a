#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Reading the values of p1read's options.

// Takes the value that follows option arguments[at] into value, leaving at
// on it; false, with "option '--x' needs a value" in error, when none does.
bool takevalue(const QStringList &arguments, int &at, QString &value, QString &error);

// A whole number, lowest or more, written in decimal digits only (no sign,
// no blanks); nothing for any other text or a number out of range.
std::optional<int> wholenumber(const QString &text, int lowest);
