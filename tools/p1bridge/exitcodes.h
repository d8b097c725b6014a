#pragma once

// p1bridge's exit statuses.
constexpr int p1bridgestopped = 0;   // stopped by SIGINT or SIGTERM, or --help, --version, --list
constexpr int p1bridgefailed = 1;    // cannot listen or open the serial line, or no sample telegrams
constexpr int p1bridgeusage = 2;     // an unknown option, a bad value or an unknown meter
