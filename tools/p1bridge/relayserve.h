#pragma once

#include "tools/p1bridge/relay.h"
#include "tools/p1bridge/upstream.h"

#include <QHostAddress>

class QCoreApplication;

// What p1bridge --from-serial DEVICE or --from HOST:PORT asks for: a real
// bridge that reads one meter and serves it to many readers.
struct RelaySettings {
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 2323;  // 0: any free port
    bool telnet = false;  // negotiate as a Telnet-mode serial server
    UpstreamPlace upstream;
    UpstreamLimits upstreamlimits;
    RelayLimits clientlimits;
};

// Listens on host and port (printing "p1bridge: listening on ADDRESS" on
// standard output once it does), reads the upstream (see Upstream) and
// serves its telegrams to every client (see Relay) until SIGINT or SIGTERM.
// Returns the exit status: exitstatus::done when stopped by a signal,
// exitstatus::failed when it cannot listen.
int serverelay(QCoreApplication &app, const RelaySettings &settings);
