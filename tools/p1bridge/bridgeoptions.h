#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// p1bridge's exit statuses.
constexpr int p1bridgestopped = 0;   // stopped by SIGINT or SIGTERM, or --help, --list
constexpr int p1bridgefailed = 1;    // cannot listen, or no sample telegrams
constexpr int p1bridgeusage = 2;     // an unknown option or a bad value

// What the command line asks of p1bridge.
struct BridgeOptions {
    bool help = false;
    bool list = false;
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 2323;     // 0: any free port
    double period = 1.0;     // seconds between two telegrams to a client
    bool telnet = false;     // negotiate as a Telnet-mode serial server
    bool delimiter = false;  // end each telegram with ">"
    int chunk = 0;           // bytes per piece; 0: whole telegrams
    bool once = false;       // one telegram per client, then stay idle
    int closeafter = 0;      // close a client's connection after so many telegrams; 0: never
    QString data;            // the telegram_*.txt of this directory, or this file; empty: built in
};

// Reads the arguments that follow the program name into options. Returns
// false, with a message naming the offending option or value in error, when
// they cannot be used.
bool parsebridgeoptions(const QStringList &arguments, BridgeOptions &options, QString &error);

// The text that --help prints.
QString bridgehelp();
