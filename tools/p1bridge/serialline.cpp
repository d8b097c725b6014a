/*
 * Carries a meter's bytes to a terminal device, or to a pseudo-terminal of its own that a link
 * leads to. open() decides between them by whether anything is at the path. carry() asks
 * farendopen() before each write whether anyone is there to receive, and a timer makes the same
 * check between telegrams, so a reader's coming, going and sending are noticed without one. The
 * destructor closes the descriptor, also after an open() that failed halfway. Outside Unix, open()
 * fails and nothing is carried.
 */
#include "tools/p1bridge/serialline.h"

#include "tools/p1bridge/bridgelog.h"
#include "tools/p1bridge/bridgetelnet.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Milliseconds between two looks at the far end of our pseudo-terminal.
constexpr int watchinterval = 20;

#ifdef Q_OS_UNIX

struct Speed {
    int baud;
    speed_t code;
};

// termios takes codes, not plain numbers, so a speed can be set only if it is listed here.
const Speed speeds[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Must be called right after the call that failed, before another one changes errno.
QString systemerror()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Sets the terminal fd raw, at baud (kept when 0), 7E1 or 8N1. Returns
// false with a message in error when it cannot.
bool setline(int fd, int baud, bool sevenbits, QString &error)
{
    termios settings {};
    if (::tcgetattr(fd, &settings) != 0) {
        error = QStringLiteral("it is no terminal (%1)").arg(systemerror());
        return false;
    }
    ::cfmakeraw(&settings);
    // Clears every bit of the character format first, so nothing of the former setting mixes in.
    // With CSTOPB off there is one stop bit, with CRTSCTS off no hardware flow control, and with
    // PARODD off the parity of 7E1 is even. CLOCAL then ignores the modem control lines and CREAD
    // enables receiving.
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= tcflag_t((sevenbits ? CS7 | PARENB : CS8) | CLOCAL | CREAD);
    if (baud > 0) {
        const Speed *speed = std::find_if(std::begin(speeds), std::end(speeds),
                                          [baud](const Speed &entry) { return entry.baud == baud; });
        // Returns before tcsetattr(), so an unknown speed leaves the line as it was.
        if (speed == std::end(speeds)) {
            error = QStringLiteral("a serial line cannot be set to %1 baud").arg(baud);
            return false;
        }
        ::cfsetispeed(&settings, speed->code);
        ::cfsetospeed(&settings, speed->code);
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = QStringLiteral("cannot set the line (%1)").arg(systemerror());
        return false;
    }
    return true;
}

// Discards what the far end at device has not read, by opening it.
void discardunread(const QString &device)
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. The flush
    // works on the input of the far end, which is where our unread bytes wait.
    const int far = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (far < 0)
        return;
    ::tcflush(far, TCIFLUSH);
    ::close(far);
}

#endif

}

SerialLine::SerialLine()
{
    watch.setInterval(watchinterval);
    QObject::connect(&watch, &QTimer::timeout, &watch, [this]() { farendopen(); });
}

SerialLine::~SerialLine()
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        ::close(fd);
#endif
    // Set only after the link was made, so a link or device that was already at the path is never
    // removed.
    if (!linkpath.isEmpty())
        QFile::remove(linkpath);
}

#ifdef Q_OS_UNIX

bool SerialLine::open(const QString &path, int baud, bool sevenbits, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    const QFileInfo info(path);
    // exists() follows links and is false for one that leads nowhere; isSymLink() catches that
    // case, so opening it reports the error instead of a new pseudo-terminal being made.
    if (info.exists() || info.isSymLink()) {
        fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = QStringLiteral("cannot open %1: %2").arg(path, systemerror());
            return false;
        }
        farend = path;
        if (!setline(fd, baud, sevenbits, error)) {
            // setline() gives the reason without the path, which is added here.
            error = QStringLiteral("%1: %2").arg(path, error);
            return false;
        }
        return true;
    }

    fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The far end can be opened only after grantpt() and unlockpt(), so these come in order and
    // the first failure ends the chain.
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || !::ptsname(fd)) {
        error = QStringLiteral("cannot make a pseudo-terminal for %1: %2").arg(path, systemerror());
        return false;
    }
    ownpty = true;
    farend = QFile::decodeName(::ptsname(fd));
    // Opened and closed once, the far end shows as closed until a reader
    // opens it.
    const int far = ::open(QFile::encodeName(farend).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool set = far >= 0 && setline(far, baud, sevenbits, error);
    if (far >= 0)
        ::close(far);
    if (!set) {
        // If the far end did not open, setline() never ran and error holds no reason, so the
        // system's is used.
        error = QStringLiteral("cannot set up %1 for %2: %3").arg(farend, path, far < 0 ? systemerror() : error);
        return false;
    }
    // Linked last, so that a program waiting for the path finds the line already set up.
    if (!QFile::link(farend, path)) {
        error = QStringLiteral("cannot make the link %1 to %2").arg(path, farend);
        return false;
    }
    linkpath = path;
    farendopen();
    watch.start();
    return true;
}

bool SerialLine::farendopen()
{
    // Only our own pseudo-terminal can tell whether a reader is there; a device counts as open.
    if (!ownpty)
        return true;
    pollfd look {fd, POLLIN, 0};
    ::poll(&look, 1, 0);
    // Our end reports a hangup while no program holds the far end open. The timeout of 0 makes
    // this a look without waiting.
    const bool open = (look.revents & POLLHUP) == 0;
    if (open) {
        // What the reader sends towards the meter goes nowhere, but is
        // logged; at most heardbound bytes a look, so that a reader that
        // keeps sending neither holds the bridge here nor grows its memory.
        constexpr int heardbound = 64 * 1024;
        char buffer[256];
        QByteArray heard;
        // The descriptor is non-blocking, so read() fails instead of waiting once nothing is left,
        // which ends the loop.
        for (ssize_t got; heard.size() < heardbound && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            heard.append(buffer, int(got));
        if (!heard.isEmpty())
            bridgelog(QStringLiteral("%1: the reader sent %2 bytes: %3")
                          .arg(linkpath)
                          .arg(heard.size())
                          .arg(hexpreview(heard)));
    } else if (wasopen) {
        // The last reader has just gone: what it left unread is discarded, or the next one would
        // begin with old telegrams. open was read beforehand, so the brief opening in
        // discardunread() is not taken for a reader.
        discardunread(farend);
    }
    // Logged on a change only. wasopen starts false, so a line nobody has opened yet logs nothing.
    if (open != wasopen)
        bridgelog(open ? QStringLiteral("%1 was opened").arg(linkpath)
                       : QStringLiteral("%1 is closed; what is sent is lost until it is opened").arg(linkpath));
    wasopen = open;
    return open;
}

void SerialLine::carry(const QByteArray &bytes)
{
    // Looks again instead of relying on the timer, whose last look may be 20 ms old.
    if (fd < 0 || !farendopen())
        return;
    // A line that cannot take more loses the rest, as a UART would.
    const bool failed = ::write(fd, bytes.constData(), size_t(bytes.size())) < 0 && errno != EAGAIN;
    // Logs the first failure of a run. A write that succeeds, or finds the line full, ends the
    // run, so a later failure is logged again.
    if (failed && !failing)
        bridgelog(QStringLiteral("cannot write to %1: %2").arg(device(), systemerror()));
    failing = failed;
}

#else

bool SerialLine::open(const QString &path, int, bool, QString &error)
{
    error = QStringLiteral("cannot write to %1: serial lines are supported on POSIX systems only").arg(path);
    return false;
}

bool SerialLine::farendopen()
{
    return false;
}

void SerialLine::carry(const QByteArray &)
{
}

#endif

QString SerialLine::device() const
{
    return farend;
}

LineOutput SerialLine::lineoutput()
{
    return {[]() {}, [this](const QByteArray &bytes) { carry(bytes); }, []() {}};
}
