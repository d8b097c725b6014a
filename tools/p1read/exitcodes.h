#pragma once

// p1read's exit statuses.
constexpr int p1readshown = 0;       // a telegram block was shown, or --follow was stopped by a signal
constexpr int p1readnoblock = 1;     // the input holds no telegram block
constexpr int p1readfailed = 2;      // bad usage, the input could not be read, or no connection
constexpr int p1readnotelegram = 3;  // no telegram block came within --wait
constexpr int p1readpeerclosed = 4;  // the bridge closed the connection
