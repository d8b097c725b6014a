/*
 * Joins host and port, telling IPv6 by its colon: "::1" gives "[::1]:1883".
 */
#include "tools/mqtt/brokersettings.h"

QString brokertext(const BrokerAddress &broker)
{
    const QString host = broker.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(broker.host) : broker.host;
    return QStringLiteral("%1:%2").arg(host).arg(broker.port);
}
