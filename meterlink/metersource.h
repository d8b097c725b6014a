#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

// A source of a meter's bytes, read by blocking calls that process no
// events: a Telnet connection to a bridge (MeterConnection) or a serial
// cable (SerialMeter). The read loop (TelegramReader) reads any of them
// alike.
class MeterSource {
public:
    virtual ~MeterSource() = default;

    // The next piece of data: at once, what is undelivered (a source may cut
    // it at a ">"); when nothing is, waits until data arrives, the source
    // ends or window expires, and then does the same. Empty only when
    // nothing came in time or no data will ever come. Pieces follow one
    // another without gap or overlap.
    virtual QByteArray readarrival(const QDeadlineTimer &window) = 0;

    // Takes in what has arrived by now, without waiting, and returns all the
    // data not yet delivered; may be empty.
    virtual QByteArray readwaiting() = 0;

    // True once the source has ended (the peer closed, the device went) and
    // every byte it gave has been delivered.
    virtual bool peerclosed() const = 0;

protected:
    MeterSource() = default;
    MeterSource(const MeterSource &) = default;
    MeterSource &operator=(const MeterSource &) = default;
};
