#pragma once

// The exit statuses of p1read and p1bridge, one meaning to a number in both
// tools, as grep does: 0 done, 1 nothing found, 2 trouble.
namespace exitstatus {

// Done: p1read showed what it read, or --follow was stopped by SIGINT or
// SIGTERM; p1bridge was stopped by SIGINT or SIGTERM; --help, --version and
// --list printed what they print.
constexpr int done = 0;

// No telegram: p1read's input holds no telegram block (with --all: no whole
// telegram); p1bridge has no telegram to send.
constexpr int notelegram = 1;

// Trouble: bad usage (an unknown option, a missing or bad value, options
// that do not go together), or reading the input, writing the output,
// connecting, listening or opening a serial line failed.
constexpr int failed = 2;

// p1read: no telegram block came within --wait.
constexpr int notintime = 3;

// p1read: the bridge closed the connection.
constexpr int peerclosed = 4;

}  // namespace exitstatus
