#pragma once

#include "meterlink/serialformat.h"
#include "tools/p1collect/meterreader.h"
#include "tools/p1collect/silencewatch.h"
#include "tools/p1collect/streamdriver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>

// Reads the telegrams of one meter from its serial cable (/dev/ttyUSB1),
// without ever blocking: the device is read when the event loop of the
// thread the reader lives in says bytes arrived, so that it shares that
// thread with the bridges' readers and never delays them.
//
// After start() it opens the device read only (see openmeterdevice) in
// format; in automatic format it switches between 115200-8N1 and 9600-7E1
// while bytes come without a whole telegram (see FormatSearch), telling
// notice "no whole telegram from DEVICE at 115200-8N1; trying 9600-7E1" and
// "DEVICE speaks 9600-7E1". Bytes go through an assembler; each whole
// telegram or encrypted frame is handed to ontelegram, in order, as it
// completes; one cut short or too long is dropped, and dropped() counts it. When the device cannot be opened, fails (unplugged), or no
// whole telegram comes within silencems of the opening or of the last
// telegram, the device is closed, onlost is called with the reason
// ("/dev/ttyUSB1 was unplugged") and it is opened again after a back-off of
// 1, 2, 4 ... 60 units, from 1 again once a telegram came. Only destroying
// the reader ends this. The silence is kept by watch (see MeterReader).
class SerialReader : public QObject {
public:
    using Notice = std::function<void(const QString &text)>;

    SerialReader(const QString &device, SerialFormat format, const ReaderTiming &timing, SilenceWatch &watch,
                 MeterReader::TelegramTaker ontelegram, MeterReader::LossTaker onlost, Notice notice,
                 QObject *parent = nullptr);
    // Closes the device without telling onlost.
    ~SerialReader() override;

    // Opens the device for the first time. Call once.
    void start();

    // Whether the device is open now.
    bool connected() const;

    // The device, for messages.
    QString address() const { return device; }

    // Telegrams dropped so far, over every opening: cut short (the device
    // went, was opened again or switched format before their end) or too
    // long.
    quint64 dropped() const;

private:
    void opendevice();
    void takebytes();

    const QString device;
    const SerialFormat format;
    Notice notice;

    QSerialPort port;
    FormatSearch search;
    QElapsedTimer clock;  // the format search's time
    StreamDriver driver;  // after the port, which its close() closes
};
