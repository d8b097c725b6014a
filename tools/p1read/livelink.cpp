/*
 * Opens either a serial cable or a network bridge and passes each question on to the one that was
 * made. The constructor sets exactly one of the two pointers, so the other methods need only test
 * serial.
 */
#include "tools/p1read/livelink.h"

#include "meterlink/MeterConnection.h"
#include "meterlink/serialmeter.h"

QString livename(const LiveOptions &live)
{
    return live.serial ? live.device : endpointtext(live.host, live.port);
}

LiveLink::LiveLink(const LiveOptions &live, const Notice &notice)
    : name(livename(live))
{
    if (live.serial)
        serial = std::make_unique<SerialMeter>(live.device, live.format, notice);
    else
        bridge = std::make_unique<MeterConnection>(live.host, live.port);
}

// Defined here because unique_ptr needs the complete types to delete them, and the header only
// declares them.
LiveLink::~LiveLink() = default;

bool LiveLink::isopen() const
{
    return serial ? serial->isopen() : bridge->isopen();
}

QString LiveLink::error() const
{
    return serial ? serial->error() : bridge->error();
}

MeterSource &LiveLink::source()
{
    if (serial)
        return *serial;
    return *bridge;
}

QString LiveLink::endtext() const
{
    return serial ? serial->error() : name + QStringLiteral(" closed the connection");
}
