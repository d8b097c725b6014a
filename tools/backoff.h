#pragma once

#include <algorithm>

// The waits between attempts to reach something that is not there: 1 second
// after the first failure, twice as long after each next one, never more
// than 60 seconds.
class Backoff {
public:
    // The seconds to wait before the next attempt; each call doubles the
    // one after it, up to the cap.
    int next()
    {
        const int seconds = upcoming;
        upcoming = std::min(upcoming * 2, longest);
        return seconds;
    }

    // Starts again at 1 second, after an attempt that succeeded.
    void reset() { upcoming = 1; }

    static constexpr int longest = 60;

private:
    int upcoming = 1;
};
