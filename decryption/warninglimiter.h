#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <map>

// Lets a warning about one subject (a meter's system title, say) through at
// most once per interval, so that a meter whose every frame fails does not
// flood a log. The clock is given, so that tests need not wait. Holds at
// most maxsubjects subjects; past that the ones whose interval has passed
// are forgotten, and if none has, all are.
class WarningLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t maxsubjects = 64;

    explicit WarningLimiter(std::chrono::steady_clock::duration interval = std::chrono::minutes(1),
                            Clock clock = &std::chrono::steady_clock::now);

    // Whether a warning about subject may go out now; if so, the next one
    // about it may once the interval has passed.
    bool allows(const QByteArray &subject);

private:
    void forgetold(std::chrono::steady_clock::time_point now);

    std::chrono::steady_clock::duration interval;
    Clock clock;
    std::map<QByteArray, std::chrono::steady_clock::time_point> lastwarned;
};
