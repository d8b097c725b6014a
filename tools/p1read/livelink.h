#pragma once

#include "tools/p1read/p1read_live.h"

#include <QString>

#include <functional>
#include <memory>

class MeterConnection;
class MeterSource;
class SerialMeter;

// The meter p1read reads live: the bridge of --connect HOST [PORT] or the
// serial cable of --serial DEVICE, opened at once.
class LiveLink {
public:
    using Notice = std::function<void(const QString &)>;

    // Opens what live names; notice gets what the cable's format search finds
    // (see SerialMeter).
    LiveLink(const LiveOptions &live, const Notice &notice);
    ~LiveLink();

    LiveLink(const LiveLink &) = delete;
    LiveLink &operator=(const LiveLink &) = delete;

    bool isopen() const;
    // Why opening failed: "cannot connect to meter.local:23: connection
    // refused", "cannot open /dev/ttyUSB0: no such device".
    QString error() const;
    // The bytes of the meter; only while isopen().
    MeterSource &source();
    // How the link ended once the source ended: "meter.local:23 closed the
    // connection", "/dev/ttyUSB0 was unplugged".
    QString endtext() const;

private:
    QString name;
    std::unique_ptr<MeterConnection> bridge;
    std::unique_ptr<SerialMeter> serial;
};

// "meter.local:23" or "/dev/ttyUSB0", for messages.
QString livename(const LiveOptions &live);
