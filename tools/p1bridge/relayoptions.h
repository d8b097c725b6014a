#pragma once

#include "tools/commandline.h"
#include "tools/p1bridge/relayserve.h"

#include <QString>

// The options that make p1bridge a real bridge: one meter, read through its
// serial cable (--from-serial) or from another bridge (--from), relayed to
// many readers.
struct RelayOptions {
    bool fromserial = false;  // --from-serial DEVICE given
    bool frombridge = false;  // --from HOST:PORT given
    bool formatgiven = false; // --serial-format given
    bool limitsgiven = false; // --max-clients or --silence given
    RelaySettings settings;   // where to read, and the limits
};

// The option group of --help: --from-serial, --serial-format, --from,
// --max-clients and --silence, each setting its part of options.
OptionGroup relayoptiongroup(RelayOptions &options);

// Whether relaying was asked for.
bool relaying(const RelayOptions &options);

// The rules between the relay's options; false with a message in error.
// simulating says whether an option of the simulated meter was given too.
bool relayconsistent(const RelayOptions &options, bool simulating, QString &error);

// The settings to relay with, listening on host and port, in Telnet mode
// when telnet is set.
RelaySettings relaysettings(const RelayOptions &options, const QHostAddress &host, quint16 port, bool telnet);
