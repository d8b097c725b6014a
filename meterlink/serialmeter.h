#pragma once

#include "meterlink/metersource.h"
#include "meterlink/serialformat.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>

#include <functional>

// A meter read through its serial cable, as a MeterSource: the same
// blocking reads as MeterConnection, so that the read loop reads a cable as
// it reads a bridge. It never writes to the device.
//
// In auto format it reads at 115200-8N1 and switches to 9600-7E1 (and back,
// and so on) when bytes came for switchms without a whole telegram (see
// FormatSearch); notice() then gets "no whole telegram from DEVICE at
// 115200-8N1; trying 9600-7E1", and "DEVICE speaks 9600-7E1" when the first
// whole telegram came. At 9600-7E1 the eighth bit of each byte is cleared.
//
// When the device fails while open (the cable unplugged) the source ends:
// peerclosed() once all was delivered, and error() says why. A
// QCoreApplication must exist; use it on the thread that made it.
//
// The port takes in at most maxarrivalbytes between two reads, so a device
// that sends faster than it is read grows no memory here.
class SerialMeter : public MeterSource {
public:
    // The most bytes the port takes in from the system at a time.
    static constexpr qint64 maxarrivalbytes = 64 * 1024;

    using Notice = std::function<void(const QString &)>;

    // Opens device at once (see openmeterdevice); on failure isopen() is
    // false and error() says why.
    SerialMeter(const QString &device, SerialFormat format, Notice notice = {},
                qint64 switchms = formatswitchms);
    ~SerialMeter() override;

    SerialMeter(const SerialMeter &) = delete;
    SerialMeter &operator=(const SerialMeter &) = delete;

    bool isopen() const;
    // Why the opening failed or, once the source ended, why it did.
    QString error() const;
    // The format read in now: fast or slow.
    SerialFormat format() const;

    QByteArray readarrival(const QDeadlineTimer &window) override;
    QByteArray readwaiting() override;
    bool peerclosed() const override;

private:
    // Waits until bytes arrive, the device fails or window expires.
    void waitforarrival(const QDeadlineTimer &window);
    // Takes in what the port holds and lets the format search see it.
    void takearrival();
    QByteArray deliverall();

    QString device;
    QSerialPort port;
    Notice notice;
    FormatSearch search;
    QElapsedTimer clock;
    QString failure;
    QByteArray undelivered;
    bool opened = false;
    bool ended = false;
};
