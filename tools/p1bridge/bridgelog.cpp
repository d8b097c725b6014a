/*
 * Builds and writes the bridge's log text: two helpers format counts and addresses, and bridgelog
 * prints a finished line.
 */
#include "tools/p1bridge/bridgelog.h"

#include <cstdio>

void bridgelog(const QString &text)
{
    std::fprintf(stderr, "p1bridge: %s\n", qPrintable(text));
    std::fflush(stderr);
}

QString telegramcount(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" telegram") : QStringLiteral(" telegrams"));
}

QString addresstext(const QHostAddress &address, quint16 port)
{
    bool ipv4 = false;
    const quint32 mapped = address.toIPv4Address(&ipv4);
    QString host = ipv4 ? QHostAddress(mapped).toString() : address.toString();
    // IPv6 text holds colons itself, so the brackets set it apart from the port.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}
