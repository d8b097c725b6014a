#pragma once

#include "tools/p1collect/silencewatch.h"
#include "tools/p1collect/streamdriver.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// Reads the telegrams of one meter from its Telnet bridge, without ever
// blocking: one non-blocking socket, driven by the event loop of the
// thread the reader lives in, so that many readers share one thread and a
// dead or slow meter never delays another.
//
// After start() it connects to host:port. Arriving bytes go through a
// MeterStream (Telnet options are refused, the refusals sent back as far
// as their bound allows; the telegrams assembled); each whole telegram is handed to ontelegram, in order, as it
// completes (its checksum unchecked). When the connection cannot be made,
// is closed or fails, or no whole telegram comes within silencems of the
// attempt or of the last telegram, the connection is dropped, onlost is
// called with the reason ("127.0.0.1:2023 closed the connection"; the
// reader has let go of the socket then) and it connects again after a
// back-off of 1, 2, 4 ... 60 units, from 1 again once a telegram came.
// Only destroying the reader ends this. A half-received telegram never
// carries over into the next connection; one that is cut short or too long
// to keep is dropped, and dropped() counts it.
//
// The silence is kept by watch (shared by the thread's readers, which it
// must outlive), within its tick. A telegram costs no new deadline: the
// deadline passes once per silencems at most and the reader then looks at
// when the last telegram came, so that thousands of readers do not rework
// the watch a thousand times a second. The retry timer is in the event
// loop's timer list only while a back-off runs.
class MeterReader : public QObject {
public:
    using TelegramTaker = StreamDriver::TelegramTaker;
    using LossTaker = StreamDriver::LossTaker;

    MeterReader(const QString &host, int port, const ReaderTiming &timing, SilenceWatch &watch,
                TelegramTaker ontelegram, LossTaker onlost, QObject *parent = nullptr);

    // Drops the connection without telling onlost.
    ~MeterReader() override;

    // Connects for the first time. Call once.
    void start();

    // Whether the connection stands now.
    bool connected() const;

    // "host:port", for messages.
    QString address() const;

    // Telegrams dropped so far, over every connection: cut short (a
    // connection ended or a new one began before their end) or too long.
    quint64 dropped() const;

private:
    void connecttobridge();
    void takebytes();

    const QString host;
    const int port;
    QTcpSocket socket;
    StreamDriver driver;  // after the socket, which its close() aborts
};
