/*
 * Connects a serial port to a StreamDriver, which gets one callback to close the port and one to
 * open it again. Arriving bytes pass the format search before they reach the driver, and failures
 * to open or read go to the driver's lose().
 */
#include "tools/p1collect/serialreader.h"

#include "meterlink/serialdevice.h"

SerialReader::SerialReader(const QString &path, SerialFormat asked, const ReaderTiming &timing,
                           SilenceWatch &watch, MeterReader::TelegramTaker ontelegram, MeterReader::LossTaker onlost,
                           Notice tell, QObject *parent)
    : QObject(parent),
      device(path),
      format(asked),
      notice(std::move(tell)),
      search(asked),
      driver(path, readerstreamsettings(timing, false), watch, std::move(ontelegram), std::move(onlost),
             [this] { port.close(); }, [this] { opendevice(); })
{
    connect(&port, &QSerialPort::readyRead, this, &SerialReader::takebytes);
    // Only what ends reading counts: a format the device does not hold is
    // an error too, which setserialformat() works around.
    connect(&port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port.isOpen())
            driver.lose(devicelost(port, device));
    });
}

SerialReader::~SerialReader()
{
    // Disconnected first, so that nothing the port signals while closing reaches a reader half
    // destroyed.
    port.disconnect(this);
    port.close();
}

void SerialReader::start()
{
    opendevice();
}

bool SerialReader::connected() const
{
    return port.isOpen();
}

quint64 SerialReader::dropped() const
{
    return driver.dropped();
}

void SerialReader::opendevice()
{
    // Each opening searches afresh from the configured format with the clock at zero; a format
    // found during an earlier opening is not kept.
    search = FormatSearch(format);
    clock.start();
    driver.begin();
    QString error;
    if (!openmeterdevice(port, device, format, error))
        driver.lose(error);
}

void SerialReader::takebytes()
{
    QByteArray arrival = port.readAll();
    // Bytes read in the old format make no telegram in the new one.
    if (followformatsearch(port, device, search, arrival, clock.elapsed(), notice) == FormatSearch::Outcome::switched)
        driver.cut();
    // Unlike MeterReader, it passes no device to answer on, as this one is opened read only.
    driver.take(arrival);
}
