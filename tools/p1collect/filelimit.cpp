/*
 * Raises the process's limit on open files and works out how many meters fit under it. On
 * platforms other than Unix the limit stays unknown and does not restrict the meters.
 */
#include "tools/p1collect/filelimit.h"

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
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
    // Raising the soft limit up to the hard one needs no privilege. If it fails, now still holds
    // the old value, with the reason in error.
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
    // One descriptor for each meter plus a fixed reserve: 1000 meters need 1064.
    constexpr quint64 own = 64;
    return meters + own;
}

quint64 mostmeters(const FileLimit &limit)
{
    if (!limit.known)
        return std::numeric_limits<quint64>::max();
    const quint64 own = filesneeded(0);
    // A limit of 1024 leaves 960 meters. At 64 or below the answer is 0, as the unsigned
    // subtraction would otherwise wrap around.
    return limit.now > own ? limit.now - own : 0;
}
