#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpServer;
struct RelayClient;

// The bounds of what a relaying bridge keeps for its clients, shortened by
// tests.
struct RelayLimits {
    int maxclients = 8;         // more are refused: logged and closed at once
    int queuetelegrams = 16;    // telegrams waiting per client; past it the oldest go
    qint64 stallms = 60000;     // a client that took no byte this long while some waited is disconnected
    int sendbufferbytes = 0;    // each client socket's send buffer; 0: the system's
};

// The clients of a relaying bridge: one meter, many readers. Each client
// that connects gets every whole telegram that deliver() passes on after it
// connected, byte for byte, whole telegrams only (0xFF doubled in Telnet
// mode, where the bridge also negotiates as a Telnet-mode serial server
// does and refuses the client's own requests).
//
// A slow or stalled client never holds up the others and never grows
// memory: at most one telegram at a time waits in its socket, at most
// queuetelegrams more in its queue; past that its oldest waiting telegram is
// dropped and counted. A client whose socket took no byte for stallms while
// bytes waited is disconnected. Past maxclients a new client is refused.
// A refusal owed to a client is dropped while more than maxunsentrefusals
// bytes wait in its socket, so a client that floods requests and never
// reads the answers grows nothing either.
// Every connection, refusal, first drop, stall and disconnection is a line on
// standard error.
class Relay : public QObject {
    Q_OBJECT

public:
    // Serves every client that server accepts from now on; server must
    // outlive this.
    Relay(QTcpServer &server, bool telnet, const RelayLimits &limits);
    ~Relay() override;

    // Refusals are written only while the bytes waiting in a client's
    // socket stay within this.
    static constexpr qint64 maxunsentrefusals = 4 * 1024;

    // Passes a whole telegram to every client connected now.
    void deliver(const QByteArray &telegram);

    // Clients connected now.
    int clients() const;
    // The bytes held for all clients: queued, and written but not yet sent.
    qint64 heldbytes() const;
    // Telegrams dropped for slow clients so far, of all clients.
    qint64 droppedtelegrams() const;

    // Closes every connection at once.
    void abortall();

private:
    void welcome();
    void hear(RelayClient &client);
    // Writes the client's next telegram when its socket has sent the last.
    void pump(RelayClient &client);
    void dropstalled();
    void forget(const std::shared_ptr<RelayClient> &client);

    QTcpServer &server;
    bool telnet;
    RelayLimits limits;
    std::vector<std::shared_ptr<RelayClient>> connected;
    qint64 dropped = 0;
    QTimer stallwatch;
};
