/*
 * Fans each telegram out to the connected clients through a bounded queue per client. deliver()
 * appends to the queues and pump() moves one telegram at a time into a socket with nothing left to
 * send; bytesWritten calls pump() again, so each socket's own progress empties its queue. hear()
 * reads what clients send and, in Telnet mode, answers their requests. A client joins the list in
 * welcome() and leaves it in forget(), which runs from the socket's disconnected signal, so
 * aborting a socket is enough to remove its client.
 */
#include "tools/p1bridge/relay.h"

#include "meterlink/keepalive.h"
#include "tools/p1bridge/bridgelog.h"
#include "tools/p1bridge/bridgetelnet.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>

// One client's connection and what waits for it.
struct RelayClient {
    QTcpSocket *socket = nullptr;
    QString peer;
    std::deque<QByteArray> queue;  // oldest first
    qint64 queuedbytes = 0;
    qint64 sent = 0;               // telegrams written to the socket
    qint64 dropped = 0;            // telegrams dropped for it
    QElapsedTimer lastprogress;    // since its socket last took bytes
    TelnetListener listener;
    QSet<int> awaited;             // our offers not yet answered: verb * 256 + option
};

namespace {

// One number per pair, since an option stays below 256: verb 251 with option 1 gives 251 * 256 + 1
// = 64257.
int offerkey(quint8 verb, quint8 option)
{
    return verb * 256 + option;
}

// Reads the negotiation as commands of three bytes, IAC, verb and option, and skips the first of
// each. 255 251 1 yields the key 64257; a rest shorter than three bytes is ignored.
QSet<int> offers(const QByteArray &negotiation)
{
    QSet<int> keys;
    for (int at = 0; at + 2 < negotiation.size(); at += 3)
        keys.insert(offerkey(quint8(negotiation[at + 1]), quint8(negotiation[at + 2])));
    return keys;
}

constexpr quint8 iac = 255, will = 251, wont = 252, doverb = 253, dont = 254;

// The refusal owed for a client's own request, or nothing when heard is
// none or answers an offer of ours.
QByteArray refusal(RelayClient &client, const TelnetHeard &heard)
{
    if (heard.kind != TelnetHeard::Kind::option)
        return QByteArray();
    // DO and DONT answer a WILL of ours, WILL and WONT answer a DO, so the key is looked up under
    // the verb we sent. remove() succeeds once per offer: a second DO for the same option counts
    // as the client's own request.
    const bool answerswill = heard.verb == doverb || heard.verb == dont;
    if (client.awaited.remove(offerkey(answerswill ? will : doverb, heard.option)))
        return QByteArray();
    // A DONT or WONT that answers no offer asks for what already holds. Replying to it could start
    // an endless exchange.
    if (heard.verb != doverb && heard.verb != will)
        return QByteArray();
    // DO is refused with WONT and WILL with DONT: 255 253 31 is answered by 255 252 31.
    const char answer[] = {char(iac), char(heard.verb == doverb ? wont : dont), char(heard.option)};
    return QByteArray(answer, sizeof answer);
}

} // namespace

Relay::Relay(QTcpServer &tcpserver, bool telnetmode, const RelayLimits &bounds)
    : server(tcpserver), telnet(telnetmode), limits(bounds)
{
    connect(&server, &QTcpServer::newConnection, this, &Relay::welcome);
    connect(&server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        bridgelog(QStringLiteral("cannot accept a connection: %1").arg(server.errorString()));
    });
    connect(&stallwatch, &QTimer::timeout, this, &Relay::dropstalled);
    // Looks four times per stall time, but no more often than every 10 ms and at least once a
    // second: 60000 ms gives 15000, cut to 1000.
    stallwatch.start(int(std::clamp<qint64>(limits.stallms / 4, 10, 1000)));
}

Relay::~Relay()
{
    // Signals are cut before the sockets are aborted, because abort() can emit disconnected at
    // once and forget() would then erase from the list this loop walks.
    disconnect(&server, nullptr, this, nullptr);
    for (const std::shared_ptr<RelayClient> &client : connected) {
        QObject::disconnect(client->socket, nullptr, this, nullptr);
        client->socket->abort();
        client->socket->deleteLater();
    }
}

int Relay::clients() const
{
    return int(connected.size());
}

// Nothing is counted twice: pump() takes a telegram out of queuedbytes when it hands it to the
// socket, where bytesToWrite() counts it from then on.
qint64 Relay::heldbytes() const
{
    qint64 held = 0;
    for (const std::shared_ptr<RelayClient> &client : connected)
        held += client->queuedbytes + client->socket->bytesToWrite();
    return held;
}

qint64 Relay::droppedtelegrams() const
{
    return dropped;
}

void Relay::abortall()
{
    // Walks a copy, since abort() can run forget() before it returns and so change connected under
    // the loop. The copy also keeps each client alive meanwhile.
    for (const std::shared_ptr<RelayClient> &client : std::vector<std::shared_ptr<RelayClient>>(connected))
        client->socket->abort();
}

void Relay::welcome()
{
    // One signal may stand for several waiting connections, so all are taken until none is left.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        const QString peer = addresstext(socket->peerAddress(), socket->peerPort());
        if (clients() >= limits.maxclients) {
            bridgelog(QStringLiteral("refusing client %1: already %2 clients, the most allowed (--max-clients)")
                          .arg(peer).arg(limits.maxclients));
            // A refused socket never enters connected, so forget() will not delete it; it has to
            // delete itself.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        auto client = std::make_shared<RelayClient>();
        client->socket = socket;
        client->peer = peer;
        client->lastprogress.start();
        connected.push_back(client);
        enablekeepalive(*socket);
        if (limits.sendbufferbytes > 0)
            socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, limits.sendbufferbytes);
        bridgelog(QStringLiteral("client %1 connected (%2 of at most %3)").arg(peer).arg(clients()).arg(limits.maxclients));
        // The raw pointer stays good in the next two handlers because the disconnected handler
        // holds a shared pointer, and forget() cuts all three connections together.
        RelayClient *raw = client.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw]() { hear(*raw); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw]() {
            // Any bytes taken count as progress, even part of a telegram; pump() still waits until
            // the rest has gone.
            raw->lastprogress.restart();
            pump(*raw);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, client]() {
            bridgelog(QStringLiteral("client %1 disconnected after %2, %3 dropped")
                          .arg(client->peer, telegramcount(int(client->sent))).arg(client->dropped));
            forget(client);
        });
        if (telnet) {
            const QByteArray negotiation = telnetnegotiation();
            // Noted before anything is sent, so that the client's answers are not mistaken for
            // requests. The negotiation bypasses the queue and precedes the first telegram.
            client->awaited = offers(negotiation);
            socket->write(negotiation);
        }
    }
}

void Relay::hear(RelayClient &client)
{
    // Read outside Telnet mode too, and thrown away, or the socket's read buffer would grow with
    // whatever the client sends.
    const QByteArray arrival = client.socket->readAll();
    if (!telnet)
        return;
    for (const TelnetHeard &heard : telnetlisten(client.listener, arrival)) {
        const QByteArray answer = refusal(client, heard);
        // A client that keeps asking without reading the answers gets no
        // more of them while its backlog is full: what waits stays bounded.
        if (!answer.isEmpty() && client.socket->bytesToWrite() + answer.size() <= Relay::maxunsentrefusals)
            client.socket->write(answer);
    }
}

void Relay::deliver(const QByteArray &telegram)
{
    // Escaped once for all clients; the queues then share the same implicitly shared bytes.
    const QByteArray bytes = telnet ? telnetescape(telegram) : telegram;
    for (const std::shared_ptr<RelayClient> &client : connected) {
        // Makes room before appending, so a queue never exceeds the limit: with 16, a telegram
        // that finds 16 waiting pushes out the first. The limit must be at least 1, as front()
        // needs an element. A telegram already in the socket is not in the queue, so dropping
        // never cuts one short.
        if (int(client->queue.size()) >= limits.queuetelegrams) {
            if (client->dropped == 0)
                bridgelog(QStringLiteral("client %1 is not keeping up; dropping its oldest telegrams").arg(client->peer));
            client->queuedbytes -= client->queue.front().size();
            client->queue.pop_front();
            ++client->dropped;
            ++dropped;
        }
        client->queue.push_back(bytes);
        client->queuedbytes += bytes.size();
        pump(*client);
    }
}

void Relay::pump(RelayClient &client)
{
    if (client.queue.empty() || client.socket->bytesToWrite() > 0
        || client.socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Restarted before writing because the socket may have been idle for long; otherwise that idle
    // time would count as a stall as soon as bytes wait.
    client.lastprogress.restart();
    client.socket->write(client.queue.front());
    client.queuedbytes -= client.queue.front().size();
    client.queue.pop_front();
    ++client.sent;
}

void Relay::dropstalled()
{
    for (const std::shared_ptr<RelayClient> &client : std::vector<std::shared_ptr<RelayClient>>(connected)) {
        // A client with nothing waiting is not stalled, however long it has been quiet.
        if (client->socket->bytesToWrite() == 0 || client->lastprogress.elapsed() < limits.stallms)
            continue;
        bridgelog(QStringLiteral("client %1 took nothing for %2 s; disconnecting it")
                      .arg(client->peer)
                      .arg(double(limits.stallms) / 1000));
        client->socket->abort();
    }
}

void Relay::forget(const std::shared_ptr<RelayClient> &client)
{
    connected.erase(std::remove(connected.begin(), connected.end(), client), connected.end());
    QObject::disconnect(client->socket, nullptr, this, nullptr);
    // Deleted later, since this runs inside a signal of that very socket.
    client->socket->deleteLater();
}
