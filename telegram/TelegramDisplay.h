#pragma once

#include "telegram/TelegramField.h"

#include <QString>
#include <functional>

// Where a telegram walk shows what it decodes: the window, p1read's printer,
// a test's recorder. Each operation may be empty, meaning "do nothing".
struct TelegramDisplay {
    // Sets the meter type field to the identification line without its "/".
    std::function<void(const QString &metertype)> setmetertype;
    // Shows a field in row 1 to 26; any other row number is ignored.
    std::function<void(int row, const TelegramField &field)> setform;
    // Hands pending window events to their receivers.
    std::function<void()> processevents;
};
