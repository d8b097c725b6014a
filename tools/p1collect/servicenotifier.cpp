/*
 * Reports the collector's standing to systemd, driven by two timers: one polls the probe and sends
 * changes, the other sends the watchdog's sign of life. The ready flag, set once by look(), holds
 * back status lines until a broker has been tried. All messages go through send(), which drops
 * them when NOTIFY_SOCKET was empty at construction.
 */
#include "tools/p1collect/servicenotifier.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>

#include <systemd/sd-daemon.h>

namespace {

// Until ready, the standing is looked at often, so that systemd hears
// READY=1 soon after the first broker answers; then once a second.
constexpr int startlookms = 50;
constexpr int lookms = 1000;

} // namespace

ServiceNotifier::ServiceNotifier(Probe standing, QObject *parent)
    : QObject(parent), probe(std::move(standing)), active(!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
{
    connect(&lookout, &QTimer::timeout, this, &ServiceNotifier::look);
    connect(&watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
}

void ServiceNotifier::start()
{
    if (!active)
        return;
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Dividing by 2000 turns microseconds into milliseconds and halves them: 30000000 gives
        // 15000. The floor of 1 matters below 2000, where a zero interval would fire on every pass
        // of the loop.
        watchdog.start(int(std::max<uint64_t>(1, usec / 2000)));
        send("WATCHDOG=1");
    }
    lookout.start(startlookms);
    look();
}

void ServiceNotifier::reloading()
{
    send("RELOADING=1");
}

void ServiceNotifier::reloaded()
{
    // A reload that ends before the first broker attempt must not announce readiness early; look()
    // does that later.
    if (ready)
        send("READY=1\nSTATUS=" + statusline(probe()).toUtf8());
}

void ServiceNotifier::stopping()
{
    send("STOPPING=1");
    // Ends the status lines only; the watchdog timer runs on while the loop does.
    lookout.stop();
}

QString ServiceNotifier::statusline(const Collector::Standing &standing)
{
    return QStringLiteral("%1 meter%2, %3 online, %4")
        .arg(standing.meters)
        .arg(standing.meters == 1 ? QString() : QStringLiteral("s"))
        .arg(standing.online)
        .arg(standing.broker.isEmpty() ? QStringLiteral("no broker connected")
                                        : QStringLiteral("broker ") + standing.broker);
}

void ServiceNotifier::look()
{
    const Collector::Standing standing = probe();
    const QString line = statusline(standing);
    QByteArray message;
    if (!ready && standing.brokertried) {
        ready = true;
        lookout.setInterval(lookms);
        message = "READY=1\n";
    }
    // The first pass after ready gets through, because lastline is still empty and a status line
    // is not; so READY=1 goes out together with the first STATUS.
    if (ready && line != lastline) {
        lastline = line;
        send(message + "STATUS=" + line.toUtf8());
    }
}

void ServiceNotifier::send(const QByteArray &message)
{
    if (active)
        sd_notify(0, message.constData());
}
