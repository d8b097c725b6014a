#include "tools/p1collect/meterreader.h"

#include "tools/p1collect/collectconfig.h"

MeterReader::MeterReader(const QString &bridgehost, int bridgeport, const ReaderTiming &readertiming,
                         SilenceWatch &silencewatch, TelegramTaker telegramtaker, LossTaker losstaker, QObject *parent)
    : QObject(parent),
      host(bridgehost),
      port(bridgeport),
      timing(readertiming),
      watch(silencewatch),
      ontelegram(std::move(telegramtaker)),
      onlost(std::move(losstaker))
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &MeterReader::connecttobridge);
    connect(&socket, &QTcpSocket::readyRead, this, &MeterReader::takebytes);
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        lose(QStringLiteral("%1 closed the connection").arg(address()));
    });
    connect(&socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;  // disconnected() tells it
        const bool wasconnected = socket.state() == QAbstractSocket::ConnectedState;
        lose(QStringLiteral("%1 %2: %3")
                 .arg(wasconnected ? QStringLiteral("the connection to") : QStringLiteral("cannot connect to"), address(),
                      socket.errorString()));
    });
}

MeterReader::~MeterReader()
{
    watch.disarm(this);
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
    return droppedbefore + assembler.dropped();
}

void MeterReader::connecttobridge()
{
    telnetstate = TelnetReceiver();
    countdropped();
    assembler = TelegramAssembler();
    // The silence limit also bounds the attempt: an address that never
    // answers counts as a silent meter.
    lasttelegramms = watch.nowms();
    watchsilence(lasttelegramms + timing.silencems);
    socket.connectToHost(host, quint16(port));
}

void MeterReader::takebytes()
{
    QByteArray data;
    QByteArray answers;
    // Reading exactly what waits takes the socket's buffer block itself
    // when it is one (as it is, but for a backlog), so that no 16 KiB
    // block stays behind with each idle socket.
    telnetreceive(telnetstate, socket.read(socket.bytesAvailable()), data, answers);
    if (!answers.isEmpty())
        socket.write(answers);
    if (assembler.feed(data) == 0)
        return;
    lasttelegramms = watch.nowms();
    backoff.reset();
    while (assembler.waiting() > 0)
        ontelegram(assembler.takeoldest());
}

void MeterReader::watchsilence(qint64 deadlinems)
{
    watch.arm(this, deadlinems, [this] { silenceended(); });
}

void MeterReader::silenceended()
{
    const qint64 deadlinems = lasttelegramms + timing.silencems;
    if (deadlinems > watch.nowms()) {
        watchsilence(deadlinems);
        return;
    }
    lose(QStringLiteral("no telegram from %1 within %2 ms").arg(address()).arg(timing.silencems));
}

// Keeps the count of the assembler about to be replaced, and of the
// telegram it was assembling: a new connection never finishes it.
void MeterReader::countdropped()
{
    droppedbefore += assembler.dropped() + (assembler.assembling() ? 1 : 0);
}

void MeterReader::lose(const QString &reason)
{
    if (losing || retry.isActive())
        return;
    losing = true;
    watch.disarm(this);
    socket.abort();
    countdropped();
    assembler = TelegramAssembler();
    losing = false;
    const int waitms = backoff.next() * timing.backoffunitms;
    retry.start(waitms);
    onlost(reason, waitms);
}
