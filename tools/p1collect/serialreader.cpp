#include "tools/p1collect/serialreader.h"

#include "meterlink/serialdevice.h"

SerialReader::SerialReader(const QString &path, SerialFormat asked, const ReaderTiming &readertiming,
                           SilenceWatch &silencewatch, MeterReader::TelegramTaker telegramtaker, MeterReader::LossTaker losstaker, Notice tell,
                           QObject *parent)
    : QObject(parent),
      device(path),
      format(asked),
      timing(readertiming),
      watch(silencewatch),
      ontelegram(std::move(telegramtaker)),
      onlost(std::move(losstaker)),
      notice(std::move(tell)),
      search(asked)
{
    retry.setSingleShot(true);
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
    watch.disarm(this);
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
    lasttelegramms = watch.nowms();
    watchsilence(lasttelegramms + timing.silencems);
}

void SerialReader::takebytes()
{
    QByteArray arrival = port.readAll();
    // Bytes read in the old format make no telegram in the new one.
    if (followformatsearch(port, device, search, arrival, clock.elapsed(), notice) == FormatSearch::Outcome::switched)
        assembler = TelegramAssembler();
    if (assembler.feed(arrival) == 0)
        return;
    lasttelegramms = watch.nowms();
    backoff.reset();
    while (assembler.waiting() > 0)
        ontelegram(assembler.takeoldest());
}

void SerialReader::watchsilence(qint64 deadlinems)
{
    watch.arm(this, deadlinems, [this] { silenceended(); });
}

void SerialReader::silenceended()
{
    const qint64 deadlinems = lasttelegramms + timing.silencems;
    if (deadlinems > watch.nowms()) {
        watchsilence(deadlinems);
        return;
    }
    lose(QStringLiteral("no telegram from %1 within %2 ms").arg(device).arg(timing.silencems));
}

void SerialReader::lose(const QString &reason)
{
    if (losing || retry.isActive())
        return;
    losing = true;
    watch.disarm(this);
    port.close();
    losing = false;
    const int waitms = backoff.next() * timing.backoffunitms;
    retry.start(waitms);
    onlost(reason, waitms);
}
