/*
 * Writes one text line per telegram, stamped with the system clock at the moment of the call, so
 * record() belongs right after the telegram's last byte is sent.
 */
#include "tools/p1bridge/senttimes.h"

#include <chrono>
#include <cstdio>

bool SentTimes::open(const QString &path, QString &error)
{
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

void SentTimes::record(quint16 port, qint64 shownms)
{
    if (!file.isOpen())
        return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char line[64];
    // The fraction is padded to six digits: 1700000000000042 microseconds become
    // 1700000000.000042, where unpadded digits would read as .42.
    const int length = std::snprintf(line, sizeof line, "%u %lld %lld.%06lld\n", unsigned(port),
                                     static_cast<long long>(shownms / 1000), static_cast<long long>(now / 1000000),
                                     static_cast<long long>(now % 1000000));
    file.write(line, length);
}
