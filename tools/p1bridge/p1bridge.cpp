#include "tools/p1bridge/p1bridge.h"

#include "meterlink/telnet.h"
#include "tools/p1bridge/bridgetelnet.h"
#include "tools/p1bridge/livetelegram.h"
#include "tools/p1bridge/metersimulation.h"
#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Bytes that may wait for a client that does not read before the telegrams
// for it are dropped, as a serial bridge drops what it cannot pass on.
constexpr qint64 backloglimit = 64 * 1024;

// Milliseconds between two pieces of a telegram sent with --chunk.
constexpr int piecegap = 20;

struct Bridge {
    BridgeOptions options;
    QVector<SampleTelegram> samples;
};

// One client's connection and its own simulated meter.
struct Session {
    std::shared_ptr<const Bridge> bridge;
    QTcpSocket *socket = nullptr;
    QTimer *period = nullptr;   // the next telegram
    QTimer *pieces = nullptr;   // the next piece of a telegram
    QString peer;
    MeterState meter;
    int next = 0;               // index of the sample to send next
    int sent = 0;               // telegrams sent
    int dropped = 0;            // telegrams dropped since the client last read
    QByteArray unsent;          // bytes waiting for their piece
    bool closewhensent = false;
    TelnetListener listener;
    QSet<int> awaited;          // our negotiations not yet answered, as offerkey
};

// "1 telegram", "2 telegrams".
QString telegrams(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" telegram") : QStringLiteral(" telegrams"));
}

void logline(const QString &text)
{
    std::fprintf(stderr, "p1bridge: %s\n", qPrintable(text));
    std::fflush(stderr);
}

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

void sendpiece(Session &session)
{
    const int chunk = session.bridge->options.chunk;
    session.socket->write(session.unsent.left(chunk));
    session.unsent.remove(0, chunk);
    if (!session.unsent.isEmpty()) {
        if (!session.pieces->isActive())
            session.pieces->start();
        return;
    }
    session.pieces->stop();
    if (session.closewhensent)
        session.socket->disconnectFromHost();
}

// Whether the telegram at hand must be dropped because the client has not
// read what it was sent; logs when dropping starts and ends.
bool backlogged(Session &session)
{
    if (session.socket->bytesToWrite() + session.unsent.size() > backloglimit) {
        if (session.dropped++ == 0)
            logline(QStringLiteral("client %1 is not reading; dropping telegrams until it does")
                        .arg(session.peer));
        return true;
    }
    if (session.dropped > 0) {
        logline(QStringLiteral("client %1 reads again; %2 dropped")
                    .arg(session.peer, telegrams(session.dropped)));
        session.dropped = 0;
    }
    return false;
}

void sendtelegram(Session &session)
{
    const Bridge &bridge = *session.bridge;
    const BridgeOptions &options = bridge.options;
    session.meter = advancemeter(session.meter, QDateTime::currentDateTime());
    const SampleTelegram &sample = bridge.samples[session.next];
    session.next = (session.next + 1) % bridge.samples.size();
    if (backlogged(session))
        return;

    QByteArray bytes = livetelegram(sample.bytes, session.meter);
    if (options.telnet)
        bytes = telnetescape(bytes);
    if (options.delimiter)
        bytes += '>';
    ++session.sent;
    if ((options.once && session.sent >= 1)
        || (options.closeafter > 0 && session.sent >= options.closeafter)) {
        session.period->stop();
        session.closewhensent = options.closeafter > 0;
    }
    if (options.chunk == 0) {
        session.socket->write(bytes);
        if (session.closewhensent)
            session.socket->disconnectFromHost();
    } else {
        session.unsent += bytes;
        if (!session.pieces->isActive())
            sendpiece(session);
    }
}

void refuse(Session &session, const TelnetHeard &heard)
{
    const char verb = char(heard.verb);
    if (verb != telnet::DO && verb != telnet::WILL)
        return;
    const char refusal[] = {telnet::IAC, verb == telnet::DO ? telnet::WONT : telnet::DONT, char(heard.option)};
    session.socket->write(refusal, sizeof refusal);
}

// Logs what a client sent: in Telnet mode decoded, answering a request of
// its own with a refusal; otherwise as bytes.
void hear(Session &session)
{
    const QByteArray arrival = session.socket->readAll();
    if (!session.bridge->options.telnet) {
        logline(QStringLiteral("client %1 sent %2 bytes: %3")
                    .arg(session.peer)
                    .arg(arrival.size())
                    .arg(hexpreview(arrival)));
        return;
    }
    for (const TelnetHeard &heard : telnetlisten(session.listener, arrival)) {
        const QString text = telnetheardtext(heard);
        if (heard.kind == TelnetHeard::Kind::option && session.awaited.remove(answeredkey(heard.verb, heard.option))) {
            logline(QStringLiteral("client %1 answered %2").arg(session.peer, text));
            continue;
        }
        logline(QStringLiteral("client %1 sent %2").arg(session.peer, text));
        if (heard.kind == TelnetHeard::Kind::option)
            refuse(session, heard);
    }
}

void welcome(QTcpSocket *socket, const std::shared_ptr<const Bridge> &bridge)
{
    auto session = std::make_shared<Session>();
    session->bridge = bridge;
    session->socket = socket;
    session->peer = addresstext(socket->peerAddress(), socket->peerPort());
    session->meter = startmeter(QDateTime::currentDateTime());
    session->period = new QTimer(socket);
    session->period->setTimerType(Qt::PreciseTimer);
    session->period->setInterval(qMax(1, qRound(bridge->options.period * 1000)));
    session->pieces = new QTimer(socket);
    session->pieces->setInterval(piecegap);
    logline(QStringLiteral("client %1 connected").arg(session->peer));

    QObject::connect(session->period, &QTimer::timeout, socket, [session]() { sendtelegram(*session); });
    QObject::connect(session->pieces, &QTimer::timeout, socket, [session]() { sendpiece(*session); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [session]() { hear(*session); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [session]() {
        session->period->stop();
        session->pieces->stop();
        logline(QStringLiteral("client %1 disconnected after %2")
                    .arg(session->peer, telegrams(session->sent)));
        session->socket->deleteLater();
    });

    if (bridge->options.telnet) {
        const QByteArray negotiation = telnetnegotiation();
        session->awaited = offers(negotiation);
        socket->write(negotiation);
    }
    session->period->start();
    sendtelegram(*session);
}

QString listenfailure(const QTcpServer &server)
{
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("address in use");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("no such address on this machine");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permission denied");
    default:
        return server.errorString();
    }
}

void stopserving(QTcpServer &server, const char *signal)
{
    logline(QStringLiteral("stopping on %1").arg(QLatin1String(signal)));
    server.close();
    for (QTcpSocket *socket : server.findChildren<QTcpSocket *>())
        socket->abort();
}

}

QString addresstext(const QHostAddress &address, quint16 port)
{
    bool ipv4 = false;
    const quint32 mapped = address.toIPv4Address(&ipv4);
    QString host = ipv4 ? QHostAddress(mapped).toString() : address.toString();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

void servebridge(QTcpServer &server, const BridgeOptions &options,
                 const QVector<SampleTelegram> &samples)
{
    const auto bridge = std::make_shared<const Bridge>(Bridge{options, samples});
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, bridge]() {
        while (QTcpSocket *socket = server.nextPendingConnection())
            welcome(socket, bridge);
    });
    QObject::connect(&server, &QTcpServer::acceptError, &server, [&server](QAbstractSocket::SocketError) {
        logline(QStringLiteral("cannot accept a connection: %1").arg(server.errorString()));
    });
}

int runp1bridge(int argc, char **argv, const QVector<SampleTelegram> &builtin)
{
    QCoreApplication app(argc, argv);
    BridgeOptions options;
    QString error;
    if (!parsebridgeoptions(app.arguments().mid(1), options, error)) {
        logline(error + QStringLiteral("\nTry 'p1bridge --help'."));
        return p1bridgeusage;
    }
    if (options.help) {
        std::fputs(qPrintable(bridgehelp()), stdout);
        return p1bridgestopped;
    }
    QVector<SampleTelegram> samples = builtin;
    if (!options.data.isEmpty()) {
        samples = readsampletelegrams(options.data, error);
        if (samples.isEmpty()) {
            logline(QStringLiteral("--data: ") + error);
            return p1bridgeusage;
        }
    }
    if (options.list) {
        for (const SampleTelegram &sample : samples)
            std::printf("%s (%d bytes)\n", qPrintable(sample.name), int(sample.bytes.size()));
        return p1bridgestopped;
    }
    if (samples.isEmpty()) {
        logline(QStringLiteral("no sample telegrams are built in; serve some with --data DIR"));
        return p1bridgefailed;
    }

    QTcpServer server;
    const QString address = addresstext(options.host, options.port);
    if (!server.listen(options.host, options.port)) {
        logline(QStringLiteral("cannot listen on %1: %2").arg(address, listenfailure(server)));
        return p1bridgefailed;
    }
    std::printf("p1bridge: listening on %s\n",
                qPrintable(addresstext(server.serverAddress(), server.serverPort())));
    std::fflush(stdout);
    logline(QStringLiteral("serving %1 in turn, one every %2 s%3")
                .arg(telegrams(samples.size()))
                .arg(options.period)
                .arg(options.telnet ? QStringLiteral(", in Telnet mode") : QString()));
    servebridge(server, options, samples);
    quitonstopsignals(app, [&server](const char *signal) { stopserving(server, signal); });
    return app.exec();
}
