#pragma once

#include "meterlink/metersource.h"
#include "meterlink/metertimings.h"
#include "meterlink/telnet.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QTcpSocket>

// The Telnet connection of one scan to the meter bridge. Every call blocks
// the calling thread and processes no events: opening for at most about
// 5 seconds, each readcapture for at most about 1 second (the times of
// MeterTimings, which tests shorten). The only bytes it ever sends are
// refusals of the options the peer proposes.
//
// Memory stays bounded whatever the peer sends: the socket takes in at most
// maxarrivalbytes between two reads (the rest waits in the system, the peer
// held back by TCP), a capture keeps at most maxcapturebytes, and refusals
// the peer does not read wait in the socket up to maxunsentrefusals; those
// owed beyond it are dropped, whole (see TelnetClient).
//
// A QCoreApplication (or QApplication) must exist before a MeterConnection
// is made, and the connection must be used on the thread that made it. The
// caller may process events between calls: bytes the socket takes in then
// wait for the next readcapture like any others.
class MeterConnection : public MeterSource {
public:
    // Connects at once to host and port, both as the user typed them: host is
    // a numeric address or a host name; port is empty (23), a decimal number
    // 1 to 65535, or a service name such as "telnet". Never retries; on
    // failure isopen() is false and error() says why. timings gives the
    // connect time-out and the length of a capture.
    MeterConnection(const QString &host, const QString &port, const MeterTimings &timings = {});
    // Closes the connection; data not yet delivered is discarded.
    ~MeterConnection() override;

    // The most bytes the socket takes in from the system at a time.
    static constexpr qint64 maxarrivalbytes = 64 * 1024;
    // The most bytes a capture keeps: as many as the longest telegram the
    // assembler keeps.
    static constexpr int maxcapturebytes = 64 * 1024;
    // The most refusal bytes that wait to be sent: the bound of every
    // reader's Telnet client.
    static constexpr qint64 maxunsentrefusals = TelnetClient::defaultmaxowedrefusals;

    MeterConnection(const MeterConnection &) = delete;
    MeterConnection &operator=(const MeterConnection &) = delete;

    // True when the opening succeeded (also after the peer has closed).
    bool isopen() const;
    // Why the opening failed, e.g. "cannot connect to 10.0.0.5:23:
    // connection refused"; empty when it succeeded.
    QString error() const;
    // The times this connection was made with.
    const MeterTimings &timings() const;

    // One capture: the data bytes (Telnet commands taken out and answered)
    // that were waiting plus those that arrive until the first ">" (included;
    // the bytes after it are kept for the next call) or until 1 second
    // (timings().capturems) has passed since the call began. Captures follow
    // one another without gap or overlap. When the peer closes, the read that
    // meets the end returns what is left at once. On a connection that is not
    // open, or once the peer has closed and all was delivered, returns an
    // empty capture at once. A capture keeps its first maxcapturebytes
    // bytes; those behind them up to its end are read and dropped.
    QByteArray readcapture();

    // The next piece of data: at once, the undelivered bytes up to the first
    // ">" (included) or all of them when they hold none; when nothing is
    // undelivered, waits until data arrives, the peer closes or window
    // expires, and then does the same. Empty only when nothing came in time
    // or no data will ever come. Pieces follow one another, and captures,
    // without gap or overlap.
    QByteArray readarrival(const QDeadlineTimer &window) override;

    // Takes in what has arrived by now, without waiting, and returns all the
    // data not yet delivered, ">" or not; may be empty.
    QByteArray readwaiting() override;

    // True once the peer has closed the connection and every byte it sent has
    // been delivered: no capture will ever hold anything again.
    bool peerclosed() const override;

    // The refusal bytes written that the system has not taken yet; at most
    // maxunsentrefusals.
    qint64 unsentrefusals() const;

private:
    // Waits until bytes arrive, the peer closes or window expires, and takes
    // in whatever arrived.
    void waitforarrival(const QDeadlineTimer &window);
    // Passes arrival through the Telnet handling and sends the answers owed.
    void takearrival(const QByteArray &arrival);
    // Removes and returns the first count undelivered bytes.
    QByteArray deliver(int count);

    const MeterTimings waits;
    QTcpSocket socket;
    QString failure;
    TelnetClient telnetclient;
    QByteArray undelivered;
    bool opened = false;
    bool streamended = false;
};

// The TCP port that a port text names, or 0 with the reason ("port out of
// range", "unknown service name") when it names none. Empty text is 23; a
// decimal number (as the address resolution reads it: blanks and a sign may
// precede the digits) must lie in 1 to 65535; any other text is looked up as
// a service name by the system's resolver.
struct PortLookup {
    quint16 port = 0;
    QString reason;
};
PortLookup lookupport(const QString &porttext);

// "host:port" for messages, as the user wrote them, with 23 for an empty
// port text and an IPv6 address in brackets.
QString endpointtext(const QString &host, const QString &porttext);
