#include "tools/p1read/p1read_live.h"

#include "meterlink/MeterConnection.h"
#include "meterlink/telegramreader.h"
#include "tools/p1read/exitcodes.h"
#include "tools/p1read/optionvalues.h"
#include "tools/stopsignals.h"

#include <QDeadlineTimer>
#include <QTextStream>

#include <optional>

namespace {

bool takeseconds(const QStringList &arguments, int &at, int lowest, int &seconds, QString &error)
{
    QString value;
    if (!takevalue(arguments, at, value, error))
        return false;
    const std::optional<int> taken = wholenumber(value, lowest);
    if (!taken) {
        error = QStringLiteral("option '%1' needs a whole number of seconds, %2 or more, not '%3'")
                    .arg(arguments.at(at - 1)).arg(lowest).arg(value);
        return false;
    }
    seconds = *taken;
    return true;
}

// Tells that no telegram came from bridge within the wait; gives the exit
// status for it.
int notelegram(const QString &bridge, const LiveOptions &live, QTextStream &err)
{
    err << "p1read: no telegram from " << bridge << " within " << live.waitseconds << " s\n";
    return p1readnotelegram;
}

int readone(MeterConnection &connection, const LiveOptions &live, const BlockPrinter &print, QTextStream &err)
{
    const QString bridge = endpointtext(live.host, live.port);
    TelegramReader reader(connection);
    QByteArray block;
    switch (waitfortelegram(reader, qint64(live.waitseconds) * 1000, block)) {
    case TelegramWait::telegram:
        print(block);
        return p1readshown;
    case TelegramWait::peerclosed:
        err << "p1read: " << bridge << " closed the connection before a telegram came\n";
        return p1readpeerclosed;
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
            return p1readpeerclosed;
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
    return p1readshown;
}

} // namespace

bool isliveoption(const QString &argument)
{
    return argument == QLatin1String("--connect") || argument == QLatin1String("--wait")
        || argument == QLatin1String("--follow") || argument == QLatin1String("--interval");
}

bool takeliveoption(const QStringList &arguments, int &at, LiveOptions &live, QString &error)
{
    const QString &option = arguments.at(at);
    if (option == QLatin1String("--follow")) {
        live.follow = true;
        return true;
    }
    if (option == QLatin1String("--wait")) {
        live.waitgiven = true;
        return takeseconds(arguments, at, 1, live.waitseconds, error);
    }
    if (option == QLatin1String("--interval")) {
        live.intervalgiven = true;
        return takeseconds(arguments, at, 0, live.intervalseconds, error);
    }
    if (live.connect) {
        error = QStringLiteral("option '--connect' given twice");
        return false;
    }
    live.connect = true;
    return takevalue(arguments, at, live.host, error);
}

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
        return p1readfailed;
    }
    if (live.follow)
        return follow(connection, live, print, err);
    return readone(connection, live, print, err);
}
