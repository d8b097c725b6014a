#pragma once

// How long the meter link waits for the bridge. The defaults are the
// program's own; only tests pass shorter ones, so that they need not wait
// out the real time-outs.
struct MeterTimings {
    // The longest an opening waits for the bridge to accept the connection.
    int connectms = 5000;
    // The longest one capture lasts, counted from the start of its read.
    int capturems = 1000;
};
