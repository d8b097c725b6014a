#pragma once

#include "tools/p1bridge/bridgesamples.h"

#include <QVector>

// p1bridge, a simulated meter bridge: it serves one simulated meter's DSMR
// P1 telegrams on a TCP port, as a meter's network bridge would, or writes
// them to a serial line.

// p1bridge's entry: creates the application object, reads the command line,
// picks the meter from builtin (or the telegrams that --data names), and
// serves it until SIGINT or SIGTERM. Returns the exit status (exitcodes.h).
int runp1bridge(int argc, char **argv, const QVector<SampleTelegram> &builtin);
