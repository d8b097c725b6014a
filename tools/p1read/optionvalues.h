#pragma once

#include <QString>

#include <optional>

// Reading the values of p1read's options.

// A whole number, lowest or more, written in decimal digits only (no sign,
// no blanks); nothing for any other text or a number out of range.
std::optional<int> wholenumber(const QString &text, int lowest);

// Reads value, given to option (as typed: "--wait"), as a whole number of
// seconds, lowest or more, into seconds. False with "option '--wait' needs
// a whole number of seconds, 1 or more, not 'soon'" in error otherwise.
bool readseconds(const QString &option, const QString &value, int lowest, int &seconds, QString &error);

// Takes value, given to option, into text unless it is empty; false with
// "option '--mqtt-user' needs a value that is not empty" in error then.
bool readnotempty(const QString &option, const QString &value, QString &text, QString &error);
