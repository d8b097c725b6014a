#pragma once

#include <QHostAddress>
#include <QString>

// What p1bridge writes on standard error.

// Writes "p1bridge: " and text as a line on standard error, at once.
void bridgelog(const QString &text);

// "1 telegram", "2 telegrams".
QString telegramcount(int count);

// address and port as the log writes them: "127.0.0.1:2323", "[::1]:2323";
// an IPv4 address mapped into IPv6 is written as IPv4.
QString addresstext(const QHostAddress &address, quint16 port);
