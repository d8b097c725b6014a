/*
 * Reads a serial device by blocking waits. Bytes pass from the port through the format search into
 * undelivered, from which both read calls hand them out; a failed wait ends the source, but what
 * was taken in before can still be delivered.
 */
#include "meterlink/serialmeter.h"

#include "meterlink/serialdevice.h"

SerialMeter::SerialMeter(const QString &path, SerialFormat asked, Notice tell, qint64 switchms)
    : device(path), notice(std::move(tell)), search(asked, switchms)
{
    opened = openmeterdevice(port, device, asked, failure);
    port.setReadBufferSize(maxarrivalbytes);
    clock.start();
}

SerialMeter::~SerialMeter()
{
    port.close();
}

bool SerialMeter::isopen() const
{
    return opened;
}

QString SerialMeter::error() const
{
    return failure;
}

SerialFormat SerialMeter::format() const
{
    return search.current();
}

bool SerialMeter::peerclosed() const
{
    return opened && ended && undelivered.isEmpty();
}

QByteArray SerialMeter::readarrival(const QDeadlineTimer &window)
{
    takearrival();
    for (;;) {
        if (!undelivered.isEmpty())
            return deliverall();
        if (!opened || ended || window.hasExpired())
            return QByteArray();
        waitforarrival(window);
    }
}

QByteArray SerialMeter::readwaiting()
{
    takearrival();
    // Without an event loop, it is the wait, even of zero length, that lets the port fetch what
    // the system holds.
    if (opened && !ended)
        waitforarrival(QDeadlineTimer(0));
    return deliverall();
}

void SerialMeter::waitforarrival(const QDeadlineTimer &window)
{
    const bool arrived = port.waitForReadyRead(int(window.remainingTime()));
    // Done even when nothing arrived: the empty arrival lets a format window close, and after a
    // failure the last buffered bytes are saved before the port closes.
    takearrival();
    if (arrived)
        return;
    const bool timedout = port.error() == QSerialPort::TimeoutError || port.error() == QSerialPort::NoError;
    if (port.isOpen() && timedout) {
        port.clearError();
        return;
    }
    // Must precede close(), which resets the error string used in the message.
    failure = devicelost(port, device);
    ended = true;
    port.close();
}

void SerialMeter::takearrival()
{
    if (!opened || !port.isOpen())
        return;
    QByteArray arrival = port.readAll();
    followformatsearch(port, device, search, arrival, clock.elapsed(), notice);
    undelivered += arrival;
}

QByteArray SerialMeter::deliverall()
{
    QByteArray data;
    data.swap(undelivered);
    return data;
}
