#pragma once

// p1collect's exit statuses.
constexpr int p1collectstopped = 0;  // stopped by SIGINT or SIGTERM, or --help, --version
constexpr int p1collectfailed = 1;   // cannot run: more meters than the process can hold, no SIGHUP pipe
constexpr int p1collectusage = 2;    // bad usage or a bad configuration file
