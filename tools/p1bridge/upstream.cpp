/*
 * Keeps a meter connection open on a worker thread and passes its telegrams on as Qt signals.
 * start() launches run(), which loops over open(), relay() and, after a failure or a loss,
 * pause(). The destructor ends that loop through the atomic flag stopping, which is why the
 * reading and the back-off are cut into short slices that look at the flag again. The text
 * functions turn a typed bridge address into a place, and a place back into words for messages.
 */
#include "tools/p1bridge/upstream.h"

#include "meterlink/MeterConnection.h"
#include "meterlink/serialmeter.h"
#include "meterlink/meterstream.h"
#include "meterlink/telegramreader.h"
#include "tools/p1bridge/bridgelog.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace {

// How often a blocked read looks whether to stop.
constexpr int readslicems = 200;

// Whole seconds have no fraction, others one decimal: 60000 gives "60", 1500 gives "1.5".
QString secondstext(qint64 ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000, 'f', 1);
}

} // namespace

bool parseupstreambridge(const QString &text, UpstreamPlace &place, QString &error)
{
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:2323" close is 4, so host becomes the 3 characters "::1" and port starts at
        // index 6. With "[::1]" alone that index lies past the end and port stays empty.
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0 || (close + 1 < text.size() && text.at(close + 1) != QLatin1Char(':'))) {
            error = QStringLiteral("'%1' is no HOST:PORT").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    if (host.isEmpty()) {
        error = QStringLiteral("'%1' names no host").arg(text);
        return false;
    }
    const PortLookup lookup = lookupport(port);
    if (lookup.port == 0) {
        error = QStringLiteral("'%1': %2").arg(text, lookup.reason);
        return false;
    }
    // place is written only after every check has passed, so a refused text leaves it as it was.
    // The empty device is what makes open() choose the bridge.
    place.device.clear();
    place.host = host;
    place.port = port;
    return true;
}

QString upstreamtext(const UpstreamPlace &place)
{
    return place.device.isEmpty() ? endpointtext(place.host, place.port) : place.device;
}

Upstream::Upstream(const UpstreamPlace &where, const UpstreamLimits &bounds)
    : place(where), limits(bounds)
{
}

Upstream::~Upstream()
{
    // The flag goes first: run() returns only once it sees it, and the thread must have ended
    // before the members it uses are destroyed.
    stopping = true;
    if (thread)
        thread->wait();
}

void Upstream::start()
{
    if (thread)
        return;
    thread.reset(QThread::create([this]() { run(); }));
    thread->start();
}

void Upstream::run()
{
    MeterStreamSettings settings;
    settings.telnet = false;  // a source gives data bytes
    settings.silencems = limits.silencems;
    settings.firstretryms = limits.firstretryms;
    settings.longestretryms = limits.longestretryms;
    // Made outside the loop, so that the back-off outlives a single connection.
    MeterStream stream(settings);
    while (!stopping) {
        QString why;
        stream.begin(monotonicms());
        if (std::unique_ptr<MeterSource> source = open(why)) {
            bridgelog(QStringLiteral("reading the meter at %1").arg(upstreamtext(place)));
            // The silence counts from the opening.
            stream.begin(monotonicms());
            relay(*source, stream, why);
        }
        if (stopping)
            break;
        const qint64 retryms = retrywait(stream);
        bridgelog(QStringLiteral("%1; trying again in %2 s").arg(why, secondstext(retryms)));
        pause(retryms);
    }
}

std::unique_ptr<MeterSource> Upstream::open(QString &why)
{
    if (place.device.isEmpty()) {
        auto connection = std::make_unique<MeterConnection>(place.host, place.port);
        if (connection->isopen())
            return connection;
        why = connection->error();
        return nullptr;
    }
    auto serial = std::make_unique<SerialMeter>(place.device, place.format, &bridgelog, limits.formatswitchms);
    if (serial->isopen())
        return serial;
    why = serial->error();
    return nullptr;
}

void Upstream::relay(MeterSource &source, MeterStream &stream, QString &why)
{
    while (!stopping) {
        stream.take(source.readarrival(QDeadlineTimer(readslicems)), monotonicms());
        MeterStream::Event event;
        while (stream.next(event)) {
            if (event.kind == MeterStream::EventKind::telegram || event.kind == MeterStream::EventKind::frame)
                emit telegram(event.bytes);
        }
        // Looked at after the events are drained, so telegrams that came in just before the
        // closing are still emitted.
        if (source.peerclosed()) {
            const auto *serial = dynamic_cast<const SerialMeter *>(&source);
            why = serial ? serial->error() : upstreamtext(place) + QStringLiteral(" closed the connection");
            return;
        }
        stream.tick(monotonicms());
        if (!stream.running()) {
            why = QStringLiteral("no telegram from %1 within %2 s").arg(upstreamtext(place), secondstext(limits.silencems));
            return;
        }
    }
}

void Upstream::pause(qint64 ms)
{
    const QDeadlineTimer until(ms);
    // Sleeps of at most 50 ms let the destructor cut a long back-off short.
    while (!stopping && !until.hasExpired())
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(until.remainingTime(), 50)));
}
