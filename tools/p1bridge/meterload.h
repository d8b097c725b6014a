#pragma once

#include <QString>

#include <functional>
#include <optional>

// The load p1bridge's simulated household draws when one is set: --load KW,
// or --load-file FILE, read again before each telegram so that a running
// bridge follows a new load from its next telegram on.

// The most a load may be, in kW.
constexpr double largestload = 1000;

// Reads text, a load in kW as a number with a point ("2.5"; blanks and a
// line end around it allowed, whatever the locale), 0 to largestload; none
// for anything else.
std::optional<double> readload(const QString &text);

// The load of each telegram: a fixed one, or that of a file read anew each
// time. A file that cannot be read or does not hold a load keeps the last
// load it gave (or the fixed one, or none: the household's own) and is told
// of through warn once, until it reads again.
class MeterLoad {
public:
    using Warn = std::function<void(const QString &text)>;

    MeterLoad() = default;
    MeterLoad(std::optional<double> fixed, const QString &file, Warn warn);

    // Reads the file now; false with why in error when it gives no load.
    bool check(QString &error) const;
    // The load for the next telegram; none: the household's own.
    std::optional<double> next();

private:
    std::optional<double> last;
    QString path;
    Warn warn;
    bool warned = false;
};
