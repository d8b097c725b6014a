#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <memory>

// One step of what a FakeBridge does for each client.
struct BridgeStep {
    enum class Kind {
        Send,   // write bytes to the client
        Wait,   // do nothing for ms milliseconds (the client's bytes are still recorded)
        Close,  // close the connection
        Repeat, // write bytes now and again every ms milliseconds until the client goes
    };
    Kind kind = Kind::Send;
    QByteArray bytes;
    int ms = 0;

    static BridgeStep send(const QByteArray &bytes);
    static BridgeStep wait(int ms);
    static BridgeStep close();
    // Ends the script: nothing after it is run.
    static BridgeStep repeat(const QByteArray &bytes, int everyms);
};

// The steps a FakeBridge runs, in order, for each connection. When the last
// step is neither Close nor Repeat, the connection stays open, silent, until
// the client closes it.
using BridgeScript = QVector<BridgeStep>;
Q_DECLARE_METATYPE(BridgeScript)  // for _data tables

// Steps that send bytes in pieces of piecesize, waiting waitms after each.
BridgeScript inpieces(const QByteArray &bytes, int piecesize, int waitms);

struct BridgeRecord;
class BridgeThread;

// A meter bridge for tests: a TCP server on 127.0.0.1, on a free port, that
// runs on a thread of its own (so that a client blocking the test's thread
// does not starve it). For every client that connects it runs the script in
// force at that moment, separately for each client, and records every byte
// any client sends and how many connections were opened and closed. Bytes
// sent in steps with a Wait between them leave as separate TCP segments.
//
// All members may be called from any thread. A QCoreApplication must exist.
class FakeBridge {
public:
    // Starts listening on port, or on a free port when port is 0; check
    // islistening() before use (a fixed port may be taken or forbidden).
    explicit FakeBridge(const BridgeScript &script = {}, quint16 port = 0);
    // Drops every connection and stops the server.
    ~FakeBridge();

    FakeBridge(const FakeBridge &) = delete;
    FakeBridge &operator=(const FakeBridge &) = delete;

    bool islistening() const;
    // "127.0.0.1"
    QString host() const;
    quint16 port() const;
    // The port as a port text, for MeterConnection and the like.
    QString porttext() const;

    // Replaces the script for the connections accepted from now on.
    void setscript(const BridgeScript &script);

    // Every byte received from all clients so far, in order of arrival.
    QByteArray received() const;
    // Connections accepted so far.
    int opened() const;
    // Connections ended so far, by either side; all bytes a connection
    // delivered are in received() before it counts as closed.
    int closed() const;

    // Waits until at least count bytes were received, at most timeoutms;
    // true when they were.
    bool waitforreceived(int count, int timeoutms) const;
    // Waits until at least count connections were opened; true when they were.
    bool waitforopened(int count, int timeoutms) const;
    // Waits until at least count connections were closed; true when they were.
    bool waitforclosed(int count, int timeoutms) const;

private:
    std::unique_ptr<BridgeRecord> record;
    std::unique_ptr<BridgeThread> thread;
};
