#pragma once

#include <algorithm>
#include <cstdint>

// The waits between attempts to reach something that is not there: firstms
// after the first failure, twice as long after each next one, never more
// than longestms. Pure: it keeps no clock, the caller waits.
class Backoff {
public:
    explicit Backoff(std::int64_t firstms = 1000, std::int64_t longestms = 60 * 1000)
        : first(std::max<std::int64_t>(firstms, 0)), longest(std::max(longestms, first)), upcoming(first)
    {
    }

    // The milliseconds to wait before the next attempt; each call doubles
    // the one after it, up to longestms.
    std::int64_t nextms()
    {
        const std::int64_t wait = upcoming;
        upcoming = upcoming > longest / 2 ? longest : upcoming * 2;
        return wait;
    }

    // Starts again at firstms, after an attempt that succeeded.
    void reset() { upcoming = first; }

    std::int64_t firstms() const { return first; }
    std::int64_t longestms() const { return longest; }

private:
    std::int64_t first;
    std::int64_t longest;
    std::int64_t upcoming;
};
