#include "tools/p1collect/serialreader.h"

#include "meterlink/serialdevice.h"

SerialReader::SerialReader(const QString &path, SerialFormat asked, const ReaderTiming &readertiming,
                           MeterReader::TelegramTaker telegramtaker, MeterReader::LossTaker losstaker, Notice tell,
                           QObject *parent)
    : QObject(parent),
      device(path),
      format(asked),
      timing(readertiming),
      ontelegram(std::move(telegramtaker)),
      onlost(std::move(losstaker)),
      notice(std::move(tell)),
      search(asked)
{
    silence.setSingleShot(true);
    retry.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, [this] {
        lose(QStringLiteral("no telegram from %1 within %2 ms").arg(device).arg(timing.silencems));
    });
    connect(&retry, &QTimer::timeout, this, &SerialReader::opendevice);
    connect(&port, &QSerialPort::readyRead, this, &SerialReader::takebytes);
    // Only what ends reading counts: a format the device does not hold is
    // an error too, which setserialformat() works around.
    connect(&port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port.isOpen())
            lose(devicelost(port, device));
    });
}

SerialReader::~SerialReader()
{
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

void SerialReader::opendevice()
{
    assembler = TelegramAssembler();
    search = FormatSearch(format);
    clock.start();
    QString error;
    if (!openmeterdevice(port, device, format, error)) {
        lose(error);
        return;
    }
    silence.start(timing.silencems);
}

void SerialReader::takebytes()
{
    QByteArray arrival = port.readAll();
    if (search.current() == SerialFormat::slow)
        stripparity(arrival);
    searchformat(arrival);
    if (assembler.feed(arrival) == 0)
        return;
    silence.start(timing.silencems);
    backoff.reset();
    while (assembler.waiting() > 0)
        ontelegram(assembler.takeoldest());
}

void SerialReader::searchformat(const QByteArray &arrival)
{
    const SerialFormat before = search.current();
    switch (search.take(arrival, clock.elapsed())) {
    case FormatSearch::Outcome::none:
        break;
    case FormatSearch::Outcome::found:
        if (format == SerialFormat::automatic && notice)
            notice(QStringLiteral("%1 speaks %2").arg(device, serialformattext(search.current())));
        break;
    case FormatSearch::Outcome::switched:
        if (notice)
            notice(QStringLiteral("no whole telegram from %1 at %2; trying %3")
                       .arg(device, serialformattext(before), serialformattext(search.current())));
        setserialformat(port, search.current());
        assembler = TelegramAssembler();
        break;
    }
}

void SerialReader::lose(const QString &reason)
{
    if (losing || retry.isActive())
        return;
    losing = true;
    silence.stop();
    port.close();
    losing = false;
    const int waitms = backoff.next() * timing.backoffunitms;
    retry.start(waitms);
    onlost(reason, waitms);
}
