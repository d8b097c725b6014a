#include "tools/stopsignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

namespace {

// The one thing a signal handler may touch: the number of the stop signal
// caught, 0 while none is.
volatile std::sig_atomic_t caughtsignal = 0;

void catchstopsignal(int signal)
{
    caughtsignal = signal;
}

const char *signalname(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

}

void quitonstopsignals(QCoreApplication &app, std::function<void(const char *)> onstop)
{
    std::signal(SIGINT, catchstopsignal);
    std::signal(SIGTERM, catchstopsignal);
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
