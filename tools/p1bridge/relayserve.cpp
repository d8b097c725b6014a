/*
 * Runs the relaying bridge from listening to the end of the event loop. Each telegram signalled by
 * the upstream goes straight to the relay, which hands it to the clients. All three objects are
 * locals, destroyed in reverse order, so the relay is gone before the server it refers to.
 */
#include "tools/p1bridge/relayserve.h"

#include "tools/p1bridge/bridgelog.h"
#include "tools/exitcodes.h"
#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <cstdio>

int serverelay(QCoreApplication &app, const RelaySettings &settings)
{
    QTcpServer server;
    if (!server.listen(settings.host, settings.port)) {
        bridgelog(QStringLiteral("cannot listen on %1: %2")
                      .arg(addresstext(settings.host, settings.port), server.errorString()));
        return exitstatus::failed;
    }
    // Printed from the server, not the settings, so port 0 shows the port the system chose.
    // Flushed because output to a pipe is buffered and a waiting program would not see the line.
    std::printf("p1bridge: listening on %s\n", qPrintable(addresstext(server.serverAddress(), server.serverPort())));
    std::fflush(stdout);
    const QString format = settings.upstream.device.isEmpty()
        ? QString()
        : QStringLiteral(" (%1)").arg(serialformattext(settings.upstream.format));
    bridgelog(QStringLiteral("relaying the meter at %1%2 to at most %3 clients%4")
                  .arg(upstreamtext(settings.upstream), format)
                  .arg(settings.clientlimits.maxclients)
                  .arg(settings.telnet ? QStringLiteral(", in Telnet mode") : QString()));
    Relay relay(server, settings.telnet, settings.clientlimits);
    Upstream upstream(settings.upstream, settings.upstreamlimits);
    // Connected before start(), so that no telegram is signalled unheard.
    QObject::connect(&upstream, &Upstream::telegram, &relay, &Relay::deliver);
    upstream.start();
    quitonstopsignals(app, [&](const char *signal) {
        bridgelog(QStringLiteral("stopping on %1").arg(QLatin1String(signal)));
        // Closed first, so no new client arrives while the others are cut off.
        server.close();
        relay.abortall();
    });
    return app.exec();
}
