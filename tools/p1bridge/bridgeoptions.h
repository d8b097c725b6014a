#pragma once

#include "tools/commandline.h"
#include "tools/p1bridge/relayoptions.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The bounds of p1bridge's option values.
constexpr double shortestperiod = 0.01;    // seconds, besides 0 (back to back)
constexpr double longestperiod = 86400;    // seconds
constexpr long lowestbaud = 300;           // besides 0 (no pacing)
constexpr long highestbaud = 4000000;
constexpr long largestchunk = 1 << 20;     // bytes
constexpr long mostclosings = 1000000000;  // telegrams for --close-after
constexpr int largestfleet = 10000;          // for --meters
constexpr double fastestclock = 1000000;     // for --speed

// What the command line asks of p1bridge.
struct BridgeOptions {
    bool help = false;
    bool version = false;
    bool list = false;
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 2323;     // 0: any free port
    QString meter;           // the sample's short or file name; empty: the default meter
    double period = 1.0;     // seconds between the starts of two telegrams; 0: back to back
    int baud = -1;           // line speed; 0: no pacing; -1: the meter's own
    bool telnet = false;     // negotiate as a Telnet-mode serial server
    bool delimiter = false;  // end each telegram with ">"
    int chunk = 0;           // bytes per piece; 0: what the line carried each tick
    bool once = false;       // one whole telegram per client, then no more
    int closeafter = 0;      // close a client's connection after so many whole telegrams; 0: never
    QString serial;          // write to this serial line instead of serving TCP; empty: serve TCP
    QString data;            // the telegram_*.txt of this directory, or this file; empty: built in
    RelayOptions relay;      // --from-serial, --from: relay a real meter instead of simulating one
    int meters = 0;          // serve this many meters, one a port from portbase; 0: one, on port
    quint16 portbase = 0;    // the first port of --meters
    QString senttimes;       // --sent-times: where a fleet records when each telegram left; empty: nowhere
    bool aligned = false;    // --aligned: a fleet's meters all start their telegrams at once
    QString encrypt;         // --encrypt: the key file to encrypt each telegram into a frame with; empty: plain
    QDateTime start;         // --start: the simulated meters' first moment; invalid: now
    double speed = 1;        // --speed: how many times as fast as the wall clock their time runs
    QByteArray systemtitle;  // --system-title: the frames' 8 bytes; empty: defaultsystemtitle()
    std::optional<double> load;  // --load: kW the household draws; none: its own
    QString loadfile;        // --load-file: the file to read the load from before each telegram
};

// p1bridge's options, each setting its part of options when taken. A new
// option is one more entry there.
ToolCommandLine bridgecommandline(BridgeOptions &options);

// Reads the arguments that follow the program name into options. Returns
// false, with a message naming the offending option or value in error, when
// they cannot be used, alone or together (unless --help or --version is
// asked).
bool parsebridgeoptions(const QStringList &arguments, BridgeOptions &options, QString &error);

// The text that --help prints.
QString bridgehelp();
