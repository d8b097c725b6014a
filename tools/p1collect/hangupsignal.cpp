/*
 * Turns SIGHUP into a call from the event loop: the handler writes a byte into a socket pair, a
 * notifier on the other end wakes the loop, and the callback runs there as ordinary code. The pair
 * is global because a signal handler is given no context pointer, so the process has room for one
 * registration.
 */
#include "tools/p1collect/hangupsignal.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace {

// The socket pair: the handler writes to [0], the event loop reads [1].
int hanguppair[2] = {-1, -1};

extern "C" void notehangup(int)
{
    const int saved = errno;
    const char byte = 1;
    // When the buffer is full the byte is lost harmlessly, since those already waiting wake the
    // loop anyway.
    [[maybe_unused]] const ssize_t written = ::write(hanguppair[0], &byte, 1);
    errno = saved;
}

} // namespace
#endif

bool callonhangup(QObject *context, std::function<void()> onhangup, QString &error)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, hanguppair) != 0) {
        error = QStringLiteral("cannot make a socket pair for SIGHUP: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A burst of signals must never block the handler.
    ::fcntl(hanguppair[0], F_SETFL, ::fcntl(hanguppair[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(hanguppair[1], F_SETFL, ::fcntl(hanguppair[1], F_GETFL) | O_NONBLOCK);
    auto *notifier = new QSocketNotifier(hanguppair[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onhangup] {
        char bytes[64];
        // Empties the socket until the non-blocking read fails, so three signals that came before
        // this turn of the loop give one call.
        while (::read(hanguppair[1], bytes, sizeof bytes) > 0) {
        }
        onhangup();
    });
    // Installed last, so that the handler finds the pair already open.
    struct sigaction action = {};
    action.sa_handler = notehangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
#else
    Q_UNUSED(context);
    Q_UNUSED(onhangup);
    Q_UNUSED(error);
#endif
    return true;
}
