#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The one thing a signal handler may touch: the number of the stop signal
// caught, 0 while none is.
volatile std::sig_atomic_t caughtsignal = 0;

#ifdef Q_OS_UNIX
// The pipe through which a stop signal wakes an event loop at once: the
// handler writes to [1], the loop watches [0]. -1 while none is made.
int stoppipe[2] = {-1, -1};
#endif

extern "C" void catchstopsignal(int signal)
{
    caughtsignal = signal;
#ifdef Q_OS_UNIX
    if (stoppipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(stoppipe[1], &byte, 1);
        errno = saved;
    }
#endif
}

const char *signalname(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace

void catchstopsignals()
{
#ifdef Q_OS_UNIX
    // No SA_RESTART needed: every wait of ours has a time-out of its own.
    struct sigaction action = {};
    action.sa_handler = catchstopsignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, catchstopsignal);
    std::signal(SIGTERM, catchstopsignal);
#endif
}

int caughtstopsignal()
{
    return caughtsignal;
}

void quitonstopsignals(QCoreApplication &app, std::function<void(const char *)> onstop)
{
#ifdef Q_OS_UNIX
    // A pipe watched by the loop rather than a timer looking ten times a
    // second: an idle loop then stays asleep until something happens.
    if (stoppipe[0] < 0 && ::pipe(stoppipe) == 0) {
        for (int end : stoppipe)
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        catchstopsignals();
        auto *notifier = new QSocketNotifier(stoppipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier, onstop]() {
            char bytes[64];
            while (::read(stoppipe[0], bytes, sizeof bytes) > 0) {
            }
            if (caughtsignal == 0)
                return;
            notifier->setEnabled(false);
            onstop(signalname(caughtsignal));
            app.quit();
        });
        // A signal caught before the notifier watched is not missed.
        if (caughtsignal != 0)
            catchstopsignal(caughtsignal);
        return;
    }
#endif
    catchstopsignals();
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [&app, poll, onstop]() {
        if (caughtsignal == 0)
            return;
        poll->stop();
        onstop(signalname(caughtsignal));
        app.quit();
    });
    poll->start(100);
}

bool stoprequested()
{
    return caughtstopsignal() != 0;
}

void pauseunlessstopped(int seconds)
{
    constexpr qint64 lookms = 100;
    const QDeadlineTimer end(qint64(seconds) * 1000);
    while (!end.hasExpired() && !stoprequested())
        QThread::msleep(quint64(qMin(end.remainingTime(), lookms)));
}
