#pragma once

#include "meterlink/serialformat.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class MeterSource;
class MeterStream;
class QThread;

// Where a relaying bridge reads its meter: the meter's serial cable, or
// another bridge (a dongle that takes one client).
struct UpstreamPlace {
    QString device;  // the serial device; empty: read the bridge at host, port
    SerialFormat format = SerialFormat::fast;
    QString host;
    QString port;    // as typed; empty means 23
};

// Reads "HOST:PORT", "HOST" (port 23) or "[IPv6]:PORT" into place; false
// with a reason in error when text names no host.
bool parseupstreambridge(const QString &text, UpstreamPlace &place, QString &error);

// "/dev/ttyUSB0" or "dongle:23", for messages.
QString upstreamtext(const UpstreamPlace &place);

// The time limits of the upstream, shortened by tests.
struct UpstreamLimits {
    qint64 silencems = 60000;        // no whole telegram this long: the upstream is lost
    qint64 firstretryms = 1000;      // the back-off's first wait, doubled after each failure
    qint64 longestretryms = 60000;   // and never longer than this
    qint64 formatswitchms = ::formatswitchms;  // --serial-format auto: see FormatSearch
};

// The meter upstream of a relaying bridge, read on a thread of its own:
// every whole telegram it sends is emitted by telegram(), byte for byte as
// it came (see TelegramAssembler), in order; a telegram under way when the
// upstream is (re)opened is skipped. When the upstream cannot be opened, is
// lost (the cable unplugged, the bridge closed, no whole telegram for
// silencems) it is opened again after a back-off of firstretryms, doubled
// after each failure up to longestretryms, back to firstretryms once a
// telegram came. Every opening, loss and retry is a line on standard error.
// Bridge connections have TCP keep-alive (see MeterConnection).
//
// Make and destroy it on the thread whose event loop receives telegram().
class Upstream : public QObject {
    Q_OBJECT

public:
    Upstream(const UpstreamPlace &place, const UpstreamLimits &limits);
    // Stops reading; waits at most for the connection attempt under way
    // (5 seconds) to end.
    ~Upstream() override;

    // Starts reading.
    void start();

signals:
    void telegram(const QByteArray &bytes);

private:
    void run();
    // Opens the upstream; null with the reason in why when it cannot.
    std::unique_ptr<MeterSource> open(QString &why);
    // Emits the telegrams of source, read through stream, until it is lost
    // (why says how) or stopping.
    void relay(MeterSource &source, MeterStream &stream, QString &why);
    // Sleeps ms, or less when stopping.
    void pause(qint64 ms);

    UpstreamPlace place;
    UpstreamLimits limits;
    std::atomic<bool> stopping{false};
    std::unique_ptr<QThread> thread;
};
