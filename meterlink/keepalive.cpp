/*
 * Asks the operating system to probe an idle connection: Qt switches keep-alive on, and on Linux
 * three further options on the native socket set its timing.
 */
#include "meterlink/keepalive.h"

#include <QAbstractSocket>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

void enablekeepalive(QAbstractSocket &socket)
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const int descriptor = int(socket.socketDescriptor());
    // Without a native socket Qt gives -1, and there is nothing to tune.
    if (descriptor < 0)
        return;
    const int idle = keepaliveidleseconds;
    const int interval = keepaliveintervalseconds;
    const int probes = keepaliveprobes;
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}
