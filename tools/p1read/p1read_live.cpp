#include "tools/p1read/p1read_live.h"

#include "meterlink/MeterConnection.h"
#include "meterlink/telegramreader.h"
#include "tools/exitcodes.h"
#include "tools/stopsignals.h"

#include <QDeadlineTimer>
#include <QTextStream>


namespace {

// Tells that no telegram came from bridge within the wait; gives the exit
// status for it.
int notelegram(const QString &bridge, const LiveOptions &live, QTextStream &err)
{
    err << "p1read: no telegram from " << bridge << " within " << live.waitseconds << " s\n";
    return exitstatus::notintime;
}

int readone(MeterConnection &connection, const LiveOptions &live, const BlockPrinter &print, QTextStream &err)
{
    const QString bridge = endpointtext(live.host, live.port);
    TelegramReader reader(connection);
    QByteArray block;
    switch (waitfortelegram(reader, qint64(live.waitseconds) * 1000, block)) {
    case TelegramWait::telegram:
        print(block);
        return exitstatus::done;
    case TelegramWait::peerclosed:
        err << "p1read: " << bridge << " closed the connection before a telegram came\n";
        return exitstatus::peerclosed;
    case TelegramWait::timedout:
    case TelegramWait::cancelled:
        break;
    }
    return notelegram(bridge, live, err);
}

int follow(MeterConnection &connection, const LiveOptions &live, const BlockPrinter &print, QTextStream &err)
{
    const QString bridge = endpointtext(live.host, live.port);
    catchstopsignals();
    TelegramReader reader(connection);
    QDeadlineTimer giveup(live.waitgiven ? qint64(live.waitseconds) * 1000 : -1);
    while (!stoprequested()) {
        const QByteArray block = reader.readtelegram();
        if (!block.isEmpty()) {
            print(block);
            if (live.waitgiven)
                giveup.setRemainingTime(qint64(live.waitseconds) * 1000);
        }
        if (stoprequested())
            break;
        if (reader.ended()) {
            err << "p1read: " << bridge << " closed the connection\n";
            return exitstatus::peerclosed;
        }
        if (giveup.hasExpired())
            return notelegram(bridge, live, err);
        if (live.intervalseconds > 0) {
            pauseunlessstopped(live.intervalseconds);
            // A log line is never a pause behind: of the telegrams that came
            // during the pause only the newest is shown.
            reader.skiptonewest();
        }
    }
    return exitstatus::done;
}

} // namespace

bool checkliveoptions(LiveOptions &live, bool filegiven, const QString &file, QString &error)
{
    if (live.connect) {
        if (filegiven)
            live.port = file;
        if (live.intervalgiven && !live.follow) {
            error = QStringLiteral("option '--interval' needs '--follow'");
            return false;
        }
        return true;
    }
    const char *needsconnect = live.follow ? "--follow"
        : live.waitgiven                   ? "--wait"
        : live.intervalgiven               ? "--interval"
                                           : nullptr;
    if (needsconnect) {
        error = QStringLiteral("option '%1' needs '--connect'").arg(QLatin1String(needsconnect));
        return false;
    }
    return true;
}

int p1readlive(const LiveOptions &live, const BlockPrinter &print, QTextStream &err)
{
    MeterConnection connection(live.host, live.port);
    if (!connection.isopen()) {
        err << "p1read: " << connection.error() << '\n';
        return exitstatus::failed;
    }
    if (live.follow)
        return follow(connection, live, print, err);
    return readone(connection, live, print, err);
}
