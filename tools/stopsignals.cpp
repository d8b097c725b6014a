#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <csignal>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace {

// The one thing a signal handler may touch: the number of the stop signal
// caught, 0 while none is.
volatile std::sig_atomic_t caughtsignal = 0;

extern "C" void catchstopsignal(int signal)
{
    caughtsignal = signal;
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
