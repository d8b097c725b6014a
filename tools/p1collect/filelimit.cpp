#include "tools/p1collect/filelimit.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/select.h>
#endif

FileLimit raisefilelimit()
{
    FileLimit limit;
#ifdef Q_OS_UNIX
    struct rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
        limit.error = QString::fromLocal8Bit(std::strerror(errno));
        return limit;
    }
    limit.known = true;
    limit.before = files.rlim_cur;
    limit.now = files.rlim_cur;
    if (files.rlim_cur == files.rlim_max)
        return limit;
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        limit.error = QString::fromLocal8Bit(std::strerror(errno));
        return limit;
    }
    limit.now = files.rlim_cur;
#endif
    return limit;
}

quint64 filesneeded(quint64 meters)
{
    // A meter holds its bridge socket and its broker connection; the
    // program itself, Qt and libmosquitto keep a few dozen more.
    constexpr quint64 own = 64;
    return meters * 2 + own;
}

quint64 mostmeters(const FileLimit &limit)
{
#ifdef FD_SETSIZE
    quint64 descriptors = FD_SETSIZE;
#else
    quint64 descriptors = 1024;
#endif
    if (limit.known)
        descriptors = std::min<quint64>(descriptors, limit.now);
    const quint64 own = filesneeded(0);
    return descriptors > own ? (descriptors - own) / 2 : 0;
}
