/*
 * Reads telegrams from a live meter link and hands each block to the caller's printer, either once
 * or until something ends the following. One entry point picks the mode: a single bounded wait,
 * following over one link, or following with a new link after every loss. Both following modes
 * share one read loop, which returns why it stopped; one turns that into an exit status, the other
 * into a back-off and another try. The option check is meant to run first, since it moves the
 * typed port into the live options and rejects combinations that the modes would otherwise
 * silently ignore.
 */
#include "tools/p1read/p1read_live.h"

#include "meterlink/MeterConnection.h"
#include "meterlink/telegramreader.h"
#include "tools/p1read/livelink.h"
#include "tools/exitcodes.h"
#include "tools/stopsignals.h"

#include <QTextStream>


namespace {

// Tells that no telegram came from source within the wait; gives the exit
// status for it.
int notelegram(const QString &source, const LiveOptions &live, QTextStream &err)
{
    err << "p1read: no telegram from " << source << " within " << live.waitseconds << " s\n";
    return exitstatus::notintime;
}

// Waits for one telegram and prints it. A false from print becomes the failed status, and a
// cancelled wait is reported just like one that ran out.
int readone(LiveLink &link, const LiveOptions &live, const LivePrinter &print, QTextStream &err)
{
    TelegramReader reader(link.source());
    reader.usekeys(live.keys, [&err](const QString &warning) {
        err << "p1read: " << warning << '\n';
        err.flush();
    });
    QByteArray block;
    // Widened before multiplying: 3,000,000 s is 3,000,000,000 ms, more than a 32-bit int holds.
    switch (waitfortelegram(reader, qint64(live.waitseconds) * 1000, block)) {
    case TelegramWait::telegram:
        return print(block, reader.lastencryption()) ? exitstatus::done : exitstatus::failed;
    case TelegramWait::peerclosed:
        err << "p1read: " << link.endtext() << " before a telegram came\n";
        return exitstatus::peerclosed;
    case TelegramWait::timedout:
    case TelegramWait::cancelled:
        break;
    }
    return notelegram(livename(live), live, err);
}

// Why followlink() returned. Stopped and outputfailed end p1read in both following modes; closed
// and silent end it only without --reconnect.
enum class FollowEnd { stopped, closed, silent, outputfailed };

// The stream of a live meter: the link gives data bytes; silencems without
// a whole telegram (a negative number: no limit) ends a connection, and
// one is opened again after 1, 2, 4 ... 60 seconds.
MeterStreamSettings livestream(qint64 silencems)
{
    MeterStreamSettings settings;
    settings.telnet = false;
    settings.silencems = silencems;
    return settings;
}

// Prints the blocks of link until a stop signal, the link's end, the
// silence limit of stream or a block that the output could not take. What
// goes wrong with encrypted frames goes to notice.
FollowEnd followlink(LiveLink &link, MeterStream &stream, const LiveOptions &live, const LivePrinter &print,
                     const LiveLink::Notice &notice, const LiveCounting &counting)
{
    TelegramReader reader(link.source(), stream);
    reader.usekeys(live.keys, notice);
    // The reader's counts are running totals, while the callbacks want what is new: totals of 2
    // and then 5 are reported as 2 and then 3. Both start at 0 because each call makes its own
    // reader.
    qint64 framesfailed = 0;
    qint64 dropped = 0;
    while (!stoprequested()) {
        const QByteArray block = reader.readtelegram();
        if (counting.framesfailed && reader.framesfailed() > framesfailed)
            counting.framesfailed(reader.framesfailed() - framesfailed);
        framesfailed = reader.framesfailed();
        if (counting.dropped && qint64(reader.dropped()) > dropped)
            counting.dropped(qint64(reader.dropped()) - dropped);
        dropped = qint64(reader.dropped());
        // Printed before the link's state is looked at, so a block returned together with the
        // link's end is still shown. An empty block is no error here; the checks below find out
        // what it means.
        if (!block.isEmpty() && !print(block, reader.lastencryption()))
            return FollowEnd::outputfailed;
        // Tested ahead of ended() and silent(), so that a signal arriving during the read counts
        // as a normal stop and not as a lost link.
        if (stoprequested())
            break;
        if (reader.ended())
            return FollowEnd::closed;
        if (reader.silent())
            return FollowEnd::silent;
        if (live.intervalseconds > 0) {
            pauseunlessstopped(live.intervalseconds);
            // A log line is never a pause behind: of the telegrams that came
            // during the pause only the newest is shown.
            reader.skiptonewest();
        }
    }
    return FollowEnd::stopped;
}

int follow(LiveLink &link, const LiveOptions &live, const LivePrinter &print, QTextStream &err,
           const LiveCounting &counting)
{
    catchstopsignals();
    const LiveLink::Notice notice = [&err](const QString &text) {
        err << "p1read: " << text << '\n';
        err.flush();
    };
    // Without --wait the -1 lifts the silence limit, so a quiet meter is waited for until a signal
    // or the link's end.
    MeterStream stream(livestream(live.waitgiven ? qint64(live.waitseconds) * 1000 : -1));
    switch (followlink(link, stream, live, print, notice, counting)) {
    case FollowEnd::stopped:
        break;
    case FollowEnd::closed:
        err << "p1read: " << link.endtext() << '\n';
        return exitstatus::peerclosed;
    case FollowEnd::silent:
        return notelegram(livename(live), live, err);
    case FollowEnd::outputfailed:
        return exitstatus::failed;  // the caller reports it
    }
    return exitstatus::done;
}

// Link faults never end this loop, not even a failed first connection: only a stop signal or
// output that fails does. Unlike follow(), it always has a silence limit, the default one without
// --wait, so a link that has gone quiet gets replaced.
int followreconnecting(const LiveOptions &live, const LivePrinter &print, const LiveLink::Notice &notice,
                       const LiveCounting &counting)
{
    catchstopsignals();
    const int silence = live.waitgiven ? live.waitseconds : defaultsilenceseconds;
    // Lives outside the loop so that the back-off carries over from one link to the next; made
    // anew each time, it would start over at every try.
    MeterStream stream(livestream(qint64(silence) * 1000));
    while (!stoprequested()) {
        stream.begin(monotonicms());
        LiveLink link(live, notice);
        // Only used when the link did not open; otherwise the reason is set from how followlink()
        // ended.
        QString why = link.error();
        if (link.isopen()) {
            const FollowEnd end = followlink(link, stream, live, print, notice, counting);
            if (end == FollowEnd::stopped)
                break;
            if (end == FollowEnd::outputfailed)
                return exitstatus::failed;  // the caller reports it
            why = end == FollowEnd::closed ? link.endtext()
                                           : QStringLiteral("no telegram from %1 within %2 s").arg(livename(live)).arg(silence);
        }
        if (counting.linklost)
            counting.linklost(why);
        const qint64 seconds = retrywait(stream) / 1000;
        notice(QStringLiteral("%1; %2 again in %3 s")
                   .arg(why, live.serial ? QStringLiteral("opening") : QStringLiteral("connecting"))
                   .arg(seconds));
        // A stop signal cuts the pause short, and the loop condition then ends the loop without
        // another connection.
        pauseunlessstopped(int(seconds));
    }
    return exitstatus::done;
}

} // namespace

// Also changes live: with --connect, the argument otherwise taken as a capture file is the port.
// Its text is not checked here.
bool checkliveoptions(LiveOptions &live, bool filegiven, const QString &file, QString &error)
{
    if (live.connect && live.serial) {
        error = QStringLiteral("options '--connect' and '--serial' cannot go together");
        return false;
    }
    if (live.formatgiven && !live.serial) {
        error = QStringLiteral("option '--serial-format' needs '--serial'");
        return false;
    }
    if (live.serial && filegiven) {
        error = QStringLiteral("option '--serial' reads the cable, not a file: unexpected argument '%1'").arg(file);
        return false;
    }
    if (islive(live)) {
        if (live.connect && filegiven)
            live.port = file;
        // Names only one option: with both --interval and --reconnect typed but no --follow, the
        // message is about --interval. --wait is left out because a single read uses it too.
        const char *needsfollow = live.intervalgiven ? "--interval" : live.reconnect ? "--reconnect" : nullptr;
        if (needsfollow && !live.follow) {
            error = QStringLiteral("option '%1' needs '--follow'").arg(QLatin1String(needsfollow));
            return false;
        }
        return true;
    }
    const char *needsconnect = live.follow ? "--follow"
        : live.waitgiven                   ? "--wait"
        : live.intervalgiven               ? "--interval"
        : live.reconnect                   ? "--reconnect"
                                           : nullptr;
    if (needsconnect) {
        error = QStringLiteral("option '%1' needs '--connect' or '--serial'").arg(QLatin1String(needsconnect));
        return false;
    }
    return true;
}

bool islive(const LiveOptions &live)
{
    return live.connect || live.serial;
}

// The counting callbacks are used only when following; a single read ignores them.
int p1readlive(const LiveOptions &live, const LivePrinter &print, QTextStream &err, const LiveCounting &counting)
{
    const LiveLink::Notice notice = [&err](const QString &text) {
        err << "p1read: " << text << '\n';
        err.flush();
    };
    // Must come before the link below is opened, as this mode opens its own links and would
    // otherwise hold a second one to the same meter.
    if (live.follow && live.reconnect)
        return followreconnecting(live, print, notice, counting);
    LiveLink link(live, notice);
    if (!link.isopen()) {
        err << "p1read: " << link.error() << '\n';
        return exitstatus::failed;
    }
    if (live.follow)
        return follow(link, live, print, err, counting);
    return readone(link, live, print, err);
}
