#pragma once

#include "tools/p1collect/collector.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// What systemd is told of p1collect when a unit of Type=notify starts it,
// through libsystemd's sd_notify() on $NOTIFY_SOCKET:
// - READY=1 once the configuration is read and the first connection to a
//   broker was made or failed (the standing says so), with the first
//   STATUS= line;
// - STATUS= lines (see statusline()) whenever the standing changes,
//   looked at once a second;
// - WATCHDOG=1 at half of $WATCHDOG_USEC (sd_watchdog_enabled()), from the
//   event loop, so that a loop that hangs stops them and systemd restarts
//   the service;
// - RELOADING=1 while SIGHUP's reload runs, READY=1 after it, and
//   STOPPING=1 on a stop signal.
// Without NOTIFY_SOCKET it does nothing at all: no timer, no message.
class ServiceNotifier : public QObject {
public:
    using Probe = std::function<Collector::Standing()>;

    explicit ServiceNotifier(Probe probe, QObject *parent = nullptr);

    // Whether systemd listens (NOTIFY_SOCKET is set).
    bool listening() const { return active; }
    // Starts watching the standing and petting the watchdog.
    void start();
    void reloading();
    void reloaded();
    void stopping();

    // "200 meters, 198 online, broker b1:1883"; "..., no broker connected"
    // while none is.
    static QString statusline(const Collector::Standing &standing);

private:
    void look();
    void send(const QByteArray &message);

    const Probe probe;
    const bool active;
    bool ready = false;
    QString lastline;
    QTimer lookout;
    QTimer watchdog;
};
