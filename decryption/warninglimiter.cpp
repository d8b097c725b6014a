/*
 * Remembers when each subject last got a warning through. A refusal leaves that time unchanged, so
 * a subject that keeps failing is still heard once per interval.
 */
#include "decryption/warninglimiter.h"

WarningLimiter::WarningLimiter(std::chrono::steady_clock::duration warninginterval, Clock warningclock)
    : interval(warninginterval)
    , clock(std::move(warningclock))
{
}

bool WarningLimiter::allows(const QByteArray &subject)
{
    const std::chrono::steady_clock::time_point now = clock();
    const auto last = lastwarned.find(subject);
    if (last != lastwarned.end()) {
        if (now - last->second < interval)
            return false;
        last->second = now;
        return true;
    }
    if (lastwarned.size() >= maxsubjects)
        forgetold(now);
    lastwarned.emplace(subject, now);
    return true;
}

void WarningLimiter::forgetold(std::chrono::steady_clock::time_point now)
{
    for (auto entry = lastwarned.begin(); entry != lastwarned.end();)
        entry = now - entry->second >= interval ? lastwarned.erase(entry) : std::next(entry);
    // With 64 recent subjects nothing was erased; clearing bounds the map, at the price of some
    // repeating early.
    if (lastwarned.size() >= maxsubjects)
        lastwarned.clear();
}
