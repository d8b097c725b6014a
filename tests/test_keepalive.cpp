/*
 * Checks on a real loopback connection that enablekeepalive switches TCP keepalive on and sets its
 * idle time, interval and probe count. The values are read back from the kernel through the
 * socket's descriptor and compared with the constants of the header.
 */
#include "meterlink/keepalive.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

class TestKeepAlive : public QObject {
    Q_OBJECT

private slots:
    void probesAreTightened();
};

namespace {

// Gives -1 when the option cannot be read, a value that none of the expected settings has.
int socketoption(qintptr descriptor, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(int(descriptor), level, name, &value, &size) != 0)
        return -1;
    return value;
}

} // namespace

void TestKeepAlive::probesAreTightened()
{
    QTcpServer server;
    // Port 0 lets the system choose a free one. The server need not accept: the kernel completes
    // the connection from its backlog.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket.waitForConnected(5000));
    QCOMPARE(socketoption(socket.socketDescriptor(), SOL_SOCKET, SO_KEEPALIVE), 0);

    enablekeepalive(socket);
    QCOMPARE(socket.socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
    QCOMPARE(socketoption(socket.socketDescriptor(), SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(socketoption(socket.socketDescriptor(), IPPROTO_TCP, TCP_KEEPIDLE), keepaliveidleseconds);
    QCOMPARE(socketoption(socket.socketDescriptor(), IPPROTO_TCP, TCP_KEEPINTVL), keepaliveintervalseconds);
    QCOMPARE(socketoption(socket.socketDescriptor(), IPPROTO_TCP, TCP_KEEPCNT), keepaliveprobes);
}

QTEST_GUILESS_MAIN(TestKeepAlive)
#include "test_keepalive.moc"
