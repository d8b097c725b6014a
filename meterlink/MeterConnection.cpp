#include "meterlink/MeterConnection.h"

#include "meterlink/keepalive.h"

#include <QNetworkProxy>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace {

constexpr char capturedelimiter = '>';
constexpr quint16 telnetport = 23;

// The port of the TCP service called name in the system's services
// database, or 0 when it knows none.
quint16 serviceport(const QByteArray &name)
{
#ifdef Q_OS_WIN
    WSADATA wsadata;
    if (WSAStartup(MAKEWORD(2, 2), &wsadata) != 0)
        return 0;
#endif
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    quint16 port = 0;
    if (getaddrinfo(nullptr, name.constData(), &hints, &found) == 0) {
        for (const addrinfo *entry = found; entry && port == 0; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET)
                port = ntohs(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_port);
            else if (entry->ai_family == AF_INET6)
                port = ntohs(reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr)->sin6_port);
        }
        freeaddrinfo(found);
    }
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    return port;
}

bool isdecimaldigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// True when text is what the address resolution reads as a port number:
// optional blanks, an optional sign, then decimal digits only.
bool isnumericport(const QString &text)
{
    int at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-')))
        ++at;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at) {
        if (!isdecimaldigit(text.at(at)))
            return false;
    }
    return true;
}

// The number a numeric port text stands for, or 0 when it lies outside
// 1 to 65535.
quint16 numericport(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('-')))
        return 0;
    long value = 0;
    for (const QChar c : digits) {
        if (!isdecimaldigit(c))
            continue;
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return 0;
    }
    return quint16(value);
}

// The reason, in plain words, why socket could not connect within
// connectms milliseconds.
QString connectfailure(const QTcpSocket &socket, int connectms)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer within %1 s").arg(connectms / 1000.0);
    default: {
        QString reason = socket.errorString();
        if (!reason.isEmpty())
            reason[0] = reason.at(0).toLower();
        return reason;
    }
    }
}

} // namespace

PortLookup lookupport(const QString &porttext)
{
    if (porttext.isEmpty())
        return {telnetport, QString()};
    if (isnumericport(porttext)) {
        const quint16 port = numericport(porttext);
        return {port, port == 0 ? QStringLiteral("port out of range") : QString()};
    }
    const quint16 port = porttext.contains(QChar(0)) ? 0 : serviceport(porttext.toUtf8());
    return {port, port == 0 ? QStringLiteral("unknown service name") : QString()};
}

QString endpointtext(const QString &host, const QString &porttext)
{
    const QString shownhost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString shownport = porttext.isEmpty() ? QString::number(telnetport) : porttext;
    return shownhost + QLatin1Char(':') + shownport;
}

MeterConnection::MeterConnection(const QString &host, const QString &port, const MeterTimings &timings)
    : waits(timings)
{
    const QDeadlineTimer deadline(waits.connectms);
    const QString cannot = QStringLiteral("cannot connect to %1: ").arg(endpointtext(host, port));
    const PortLookup lookup = lookupport(port);
    if (lookup.port == 0) {
        failure = cannot + lookup.reason;
        return;
    }
    if (host.isEmpty()) {
        failure = cannot + QStringLiteral("no host given");
        return;
    }
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, lookup.port);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        failure = cannot + connectfailure(socket, waits.connectms);
        socket.abort();
        return;
    }
    // Refusals go out at once, not held back to be joined with later ones.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A bridge that vanished without a reset is noticed, not waited on.
    enablekeepalive(socket);
    // A peer that sends faster than it is read waits in the system, not here.
    socket.setReadBufferSize(maxarrivalbytes);
    opened = true;
}

MeterConnection::~MeterConnection()
{
    socket.abort();
}

bool MeterConnection::isopen() const
{
    return opened;
}

QString MeterConnection::error() const
{
    return failure;
}

const MeterTimings &MeterConnection::timings() const
{
    return waits;
}

qint64 MeterConnection::unsentrefusals() const
{
    return socket.bytesToWrite();
}

bool MeterConnection::peerclosed() const
{
    return opened && streamended && undelivered.isEmpty();
}

QByteArray MeterConnection::readcapture()
{
    const QDeadlineTimer window(waits.capturems);
    QByteArray capture;
    for (;;) {
        const QByteArray arrival = readarrival(window);
        capture += arrival.left(maxcapturebytes - capture.size());
        if (arrival.isEmpty() || arrival.endsWith(capturedelimiter))
            return capture;
    }
}

QByteArray MeterConnection::readarrival(const QDeadlineTimer &window)
{
    // Bytes the socket took in while the caller processed events (its
    // notifier reads then) come before all that arrives during the read.
    if (opened)
        takearrival(socket.readAll());
    for (;;) {
        if (!undelivered.isEmpty()) {
            const int delimiter = undelivered.indexOf(capturedelimiter);
            return deliver(delimiter >= 0 ? delimiter + 1 : undelivered.size());
        }
        if (!opened || streamended || window.hasExpired())
            return QByteArray();
        waitforarrival(window);
    }
}

QByteArray MeterConnection::readwaiting()
{
    if (opened) {
        takearrival(socket.readAll());
        // What the system holds for the socket is taken in by a wait that
        // is over at once.
        if (!streamended)
            waitforarrival(QDeadlineTimer(0));
    }
    return deliver(undelivered.size());
}

void MeterConnection::waitforarrival(const QDeadlineTimer &window)
{
    const bool arrived = socket.waitForReadyRead(int(window.remainingTime()));
    // What the socket holds is taken also when the wait failed: the peer may
    // have sent its last bytes just before closing.
    takearrival(socket.readAll());
    if (arrived)
        return;
    const bool windowover = socket.state() == QAbstractSocket::ConnectedState
        && socket.error() == QAbstractSocket::SocketTimeoutError;
    if (!windowover)
        streamended = true;
}

void MeterConnection::takearrival(const QByteArray &arrival)
{
    telnetclient.receive(arrival, undelivered);
    if (!telnetclient.owesrefusals())
        return;
    // Refusals the peer does not read wait in the socket up to the bound;
    // those owed beyond it are dropped.
    const QByteArray refusals = telnetclient.takerefusals(socket.bytesToWrite());
    if (refusals.isEmpty() || socket.state() != QAbstractSocket::ConnectedState)
        return;
    // A refusal that cannot be written now goes out during the next wait.
    socket.write(refusals);
    socket.flush();
}

QByteArray MeterConnection::deliver(int count)
{
    QByteArray capture = undelivered.left(count);
    undelivered.remove(0, count);
    return capture;
}
