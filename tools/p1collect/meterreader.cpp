#include "tools/p1collect/meterreader.h"

#include "tools/p1collect/collectconfig.h"

MeterReader::MeterReader(const QString &bridgehost, int bridgeport, const ReaderTiming &timing,
                         SilenceWatch &watch, TelegramTaker ontelegram, LossTaker onlost, QObject *parent)
    : QObject(parent),
      host(bridgehost),
      port(bridgeport),
      driver(addresstext(bridgehost, bridgeport), readerstreamsettings(timing, true), watch, std::move(ontelegram),
             std::move(onlost), [this] { socket.abort(); }, [this] { connecttobridge(); })
{
    connect(&socket, &QTcpSocket::readyRead, this, &MeterReader::takebytes);
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        driver.lose(QStringLiteral("%1 closed the connection").arg(address()));
    });
    connect(&socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError || driver.closing())
            return;  // disconnected() tells it
        const bool wasconnected = socket.state() == QAbstractSocket::ConnectedState;
        driver.lose(QStringLiteral("%1 %2: %3")
                        .arg(wasconnected ? QStringLiteral("the connection to") : QStringLiteral("cannot connect to"),
                             address(), socket.errorString()));
    });
}

MeterReader::~MeterReader()
{
    socket.disconnect(this);
    socket.abort();
}

void MeterReader::start()
{
    connecttobridge();
}

bool MeterReader::connected() const
{
    return socket.state() == QAbstractSocket::ConnectedState;
}

QString MeterReader::address() const
{
    return addresstext(host, port);
}

quint64 MeterReader::dropped() const
{
    return driver.dropped();
}

void MeterReader::connecttobridge()
{
    // The silence limit also bounds the attempt: an address that never
    // answers counts as a silent meter.
    driver.begin();
    socket.connectToHost(host, quint16(port));
}

void MeterReader::takebytes()
{
    // Reading exactly what waits takes the socket's buffer block itself
    // when it is one (as it is, but for a backlog), so that no 16 KiB
    // block stays behind with each idle socket.
    driver.take(socket.read(socket.bytesAvailable()), &socket);
}
