#pragma once

#include "tools/p1bridge/bridgeoptions.h"
#include "tools/p1bridge/meterline.h"

#include <memory>
#include <vector>

class QTcpServer;
struct ClientSession;

// The clients of a bridge's TCP port, served as a serial splitter serves
// them: every client connected gets the bytes the meter's line carries from
// its connection on, all clients the same bytes at the same moment; a client
// that connects while a telegram is under way gets the rest of it.
// A telegram's last byte is handed to the system as the line carries it. With
// options.telnet the bridge negotiates as a Telnet-mode serial server,
// doubles 0xFF data bytes and refuses the client's own requests, unless too
// much already waits for the client. What a client sends is taken in as it
// arrives and never piles up (of a subnegotiation only the first few KiB
// are kept, see bridgetelnet.h). A client
// that does not read loses whole telegrams while what waits for it exceeds
// a bound, as a serial server drops what it cannot pass on. options.once and
// options.closeafter count a client's whole telegrams: those it got from
// their first byte. Connections, disconnections and what clients send are
// logged on standard error.
class BridgeClients {
public:
    // Accepts every client that server accepts from now on. server must
    // outlive this.
    BridgeClients(QTcpServer &server, const BridgeOptions &options);
    ~BridgeClients();

    BridgeClients(const BridgeClients &) = delete;
    BridgeClients &operator=(const BridgeClients &) = delete;

    // The meter line's output, handing its bytes to the clients. It refers
    // to this, which must outlive the line.
    LineOutput lineoutput();

    // Closes every connection at once.
    void abortall();

private:
    void welcome();
    void telegramstarts();
    void carry(const QByteArray &bytes);
    void telegramends();

    QTcpServer &server;
    BridgeOptions options;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    // A telegram has started and none of its bytes has gone out yet: a
    // client that comes now gets it whole.
    bool nothingcarried = false;
};
