#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

class QThread;

// A serial cable for tests: two pseudo-terminals joined by socat, reached
// through links in a temporary directory. The meter end is written by the
// test (see PacedWriter); the cable end is what a reader opens as its serial
// device. Stopping socat removes both, as unplugging a cable does. The pair
// keeps the meter end open itself, so that socat stays when a writer closes.
class PtyPair {
public:
    // Starts socat and waits until both links exist; check isready().
    PtyPair();
    // Stops socat if it still runs.
    ~PtyPair();

    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isready() const;
    // The path the meter's side writes to.
    QString meterend() const;
    // The path a reader opens: the serial device.
    QString cableend() const;
    // Stops socat: both ends go.
    void unplug();

private:
    QTemporaryDir directory;
    QProcess socat;
    int meterhold = -1;  // keeps the meter end open between writers
    bool ready = false;
};

// Writes pieces to a terminal device on a thread of its own, pausems after
// each, as a meter sends at its pace; the test's thread may block meanwhile.
// Stops at the end of the pieces, when told or when the device goes.
class PacedWriter {
public:
    PacedWriter(const QString &device, const QList<QByteArray> &pieces, int pausems);
    // Stops writing and waits for the thread.
    ~PacedWriter();

    PacedWriter(const PacedWriter &) = delete;
    PacedWriter &operator=(const PacedWriter &) = delete;

    void stop();
    // Whether every piece was written.
    bool finished() const;

private:
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread;
};

// telegram as a 9600-7E1 line carries it read in eight bits: each byte with
// its even parity bit as the eighth bit.
QByteArray withevenparity(const QByteArray &telegram);

// pieces that cut each of telegrams into parts of piecesize bytes.
QList<QByteArray> cutinto(const QList<QByteArray> &telegrams, int piecesize);
