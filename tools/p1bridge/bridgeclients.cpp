#include "tools/p1bridge/bridgeclients.h"

#include "meterlink/telnet.h"
#include "tools/p1bridge/bridgelog.h"
#include "tools/p1bridge/bridgetelnet.h"

#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// Bytes that may wait for a client that does not read before the telegrams
// for it are dropped, as a serial bridge drops what it cannot pass on.
constexpr qint64 backloglimit = 64 * 1024;

// The most a client's bytes are taken from the system at a time; what it
// sends faster waits there, held back by TCP's flow control, instead of
// piling up in the bridge.
constexpr qint64 arrivallimit = 64 * 1024;

// The key of our WILL or DO for option.
int offerkey(quint8 verb, quint8 option)
{
    return verb * 256 + option;
}

// The key of our offer that a client's verb about option answers: DO and
// DONT answer WILL, WILL and WONT answer DO.
int answeredkey(quint8 verb, quint8 option)
{
    const bool answerswill = verb == quint8(telnet::DO) || verb == quint8(telnet::DONT);
    return offerkey(quint8(answerswill ? telnet::WILL : telnet::DO), option);
}

QSet<int> offers(const QByteArray &negotiation)
{
    QSet<int> keys;
    for (int at = 0; at + 2 < negotiation.size(); at += 3)
        keys.insert(offerkey(quint8(negotiation[at + 1]), quint8(negotiation[at + 2])));
    return keys;
}

}

// One client's connection.
struct ClientSession {
    QTcpSocket *socket = nullptr;
    QString peer;
    bool whole = false;         // it gets the telegram under way from its first byte
    bool skipping = false;      // it loses the telegram under way, having not read
    bool done = false;          // it has had its telegrams (--once, --close-after)
    int sent = 0;               // whole telegrams sent
    int dropped = 0;            // telegrams dropped since the client last read
    TelnetListener listener;
    QSet<int> awaited;          // our negotiations not yet answered, as offerkey
};

namespace {

// Whether the telegram that starts must be dropped because the client has
// not read what it was sent; logs when dropping starts and ends.
bool backlogged(ClientSession &session)
{
    if (session.socket->bytesToWrite() > backloglimit) {
        if (session.dropped++ == 0)
            bridgelog(QStringLiteral("client %1 is not reading; dropping telegrams until it does")
                          .arg(session.peer));
        return true;
    }
    if (session.dropped > 0) {
        bridgelog(QStringLiteral("client %1 reads again; %2 dropped")
                      .arg(session.peer, telegramcount(session.dropped)));
        session.dropped = 0;
    }
    return false;
}

// Writes bytes to the client: what the system takes at once straight
// away, the rest (all of it, while older bytes wait) through the socket,
// which keeps it until the client reads. A socket's own write always waits
// for the next turn of the event loop, watched for room, and with the glib
// event loop switching that watch on and off costs a wake-up and a search
// through every socket watched: a fleet of thousands of meters spent more
// on that than on its telegrams.
void writeto(QTcpSocket &socket, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    qint64 sent = 0;
    if (socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState) {
        const ssize_t taken = ::send(int(socket.socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
        // A failure is the socket's to find and tell, on its own write.
        if (taken > 0)
            sent = taken;
    }
    if (sent < bytes.size())
        socket.write(bytes.constData() + sent, bytes.size() - sent);
#else
    socket.write(bytes);
#endif
}

void refuse(ClientSession &session, const TelnetHeard &heard)
{
    const char verb = char(heard.verb);
    if (verb != telnet::DO && verb != telnet::WILL)
        return;
    // A client that keeps asking without reading the answers gets no more
    // of them while the backlog is full: what waits for it stays bounded.
    if (session.socket->bytesToWrite() > backloglimit)
        return;
    const char refusal[] = {telnet::IAC, verb == telnet::DO ? telnet::WONT : telnet::DONT, char(heard.option)};
    session.socket->write(refusal, sizeof refusal);
}

// Logs what a client sent: in Telnet mode decoded, answering a request of
// its own with a refusal; otherwise as bytes.
void hear(ClientSession &session, bool telnetmode)
{
    const QByteArray arrival = session.socket->readAll();
    if (!telnetmode) {
        bridgelog(QStringLiteral("client %1 sent %2 bytes: %3")
                      .arg(session.peer)
                      .arg(arrival.size())
                      .arg(hexpreview(arrival)));
        return;
    }
    for (const TelnetHeard &heard : telnetlisten(session.listener, arrival)) {
        const QString text = telnetheardtext(heard);
        if (heard.kind == TelnetHeard::Kind::option && session.awaited.remove(answeredkey(heard.verb, heard.option))) {
            bridgelog(QStringLiteral("client %1 answered %2").arg(session.peer, text));
            continue;
        }
        bridgelog(QStringLiteral("client %1 sent %2").arg(session.peer, text));
        if (heard.kind == TelnetHeard::Kind::option)
            refuse(session, heard);
    }
}

}

BridgeClients::BridgeClients(QTcpServer &server_, const BridgeOptions &options_)
    : server(server_), options(options_)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this]() { welcome(); });
    QObject::connect(&server, &QTcpServer::acceptError, &server, [this](QAbstractSocket::SocketError) {
        bridgelog(QStringLiteral("cannot accept a connection: %1").arg(server.errorString()));
    });
}

BridgeClients::~BridgeClients()
{
    QObject::disconnect(&server, nullptr, &server, nullptr);
    for (const std::shared_ptr<ClientSession> &session : sessions)
        QObject::disconnect(session->socket, nullptr, nullptr, nullptr);
}

LineOutput BridgeClients::lineoutput()
{
    return {[this]() { telegramstarts(); },
            [this](const QByteArray &bytes) { carry(bytes); },
            [this]() { telegramends(); }};
}

void BridgeClients::abortall()
{
    for (const std::shared_ptr<ClientSession> &session : std::vector<std::shared_ptr<ClientSession>>(sessions))
        session->socket->abort();
}

void BridgeClients::welcome()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        auto session = std::make_shared<ClientSession>();
        session->socket = socket;
        session->peer = addresstext(socket->peerAddress(), socket->peerPort());
        socket->setReadBufferSize(arrivallimit);
        // A client that comes after a telegram started but before its first
        // byte went out gets all of it: a whole telegram, counted as such.
        session->whole = nothingcarried;
        sessions.push_back(session);
        bridgelog(QStringLiteral("client %1 connected").arg(session->peer));

        const bool telnetmode = options.telnet;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [session, telnetmode]() { hear(*session, telnetmode); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, session]() {
            bridgelog(QStringLiteral("client %1 disconnected after %2")
                          .arg(session->peer, telegramcount(session->sent)));
            sessions.erase(std::remove(sessions.begin(), sessions.end(), session), sessions.end());
            session->socket->deleteLater();
        });
        if (telnetmode) {
            const QByteArray negotiation = telnetnegotiation();
            session->awaited = offers(negotiation);
            socket->write(negotiation);
        }
    }
}

void BridgeClients::telegramstarts()
{
    nothingcarried = true;
    for (const std::shared_ptr<ClientSession> &session : sessions) {
        session->skipping = !session->done && backlogged(*session);
        session->whole = !session->done && !session->skipping;
    }
}

void BridgeClients::carry(const QByteArray &bytes)
{
    // Only a bridge that speaks Telnet doubles 0xFF data bytes (those of
    // encrypted frames); a raw one passes every byte on as it is.
    const QByteArray sent = options.telnet ? telnetescape(bytes) : bytes;
    nothingcarried = false;
    for (const std::shared_ptr<ClientSession> &session : sessions)
        if (!session->done && !session->skipping)
            writeto(*session->socket, sent);
}

void BridgeClients::telegramends()
{
    for (const std::shared_ptr<ClientSession> &session : std::vector<std::shared_ptr<ClientSession>>(sessions)) {
        if (!session->whole)
            continue;
        session->whole = false;
        // The telegram's last byte leaves now, not on the next turn of the
        // event loop, as a serial server passes on what the line carried.
        session->socket->flush();
        ++session->sent;
        if (options.once && session->sent >= 1) {
            session->done = true;
        } else if (options.closeafter > 0 && session->sent >= options.closeafter) {
            session->done = true;
            session->socket->disconnectFromHost();
        }
    }
}
