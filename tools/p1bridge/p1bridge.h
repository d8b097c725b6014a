#pragma once

#include "tools/p1bridge/bridgeoptions.h"
#include "tools/p1bridge/bridgesamples.h"

#include <QHostAddress>
#include <QString>
#include <QVector>

class QTcpServer;

// p1bridge, a simulated meter bridge: it serves DSMR P1 telegrams with live
// readings on a TCP port, as a meter's network bridge would.

// address and port as the log writes them: "127.0.0.1:2323", "[::1]:2323";
// an IPv4 address mapped into IPv6 is written as IPv4.
QString addresstext(const QHostAddress &address, quint16 port);

// Serves every client that server accepts from now on as options ask, each
// on its own: the samples in turn, the first at once, then one every period,
// each made live for that client's own simulated meter. Logs connections,
// disconnections and what clients send on standard error. samples must not
// be empty.
void servebridge(QTcpServer &server, const BridgeOptions &options,
                 const QVector<SampleTelegram> &samples);

// p1bridge's entry: creates the application object, reads the command line,
// listens and serves builtin (or the telegrams that --data names) until
// SIGINT or SIGTERM. Returns the exit status.
int runp1bridge(int argc, char **argv, const QVector<SampleTelegram> &builtin);
