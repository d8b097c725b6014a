/*
 * Builds the text of a test meter's telegram line by line from the struct's fields, then appends
 * the checksum over what it has built, so any new line must go in before the "!".
 */
#include "historytelegram.h"

#include "testsupport.h"

namespace {

// Pads with zeros on the left to width, the point included: fixed(0.5, 6, 3) gives "00.500". A
// longer number is not cut.
QByteArray fixed(double value, int width, int decimals)
{
    return QByteArray::number(value, 'f', decimals).rightJustified(width, '0');
}

} // namespace

QByteArray HistoryTelegram::text() const
{
    // The default time gives "261214080005W".
    const QByteArray stamp = zone.isValid()
        ? time.toTimeZone(zone).toString(QStringLiteral("yyMMddhhmmss")).toLatin1() + (zone.isDaylightTime(time) ? "S" : "W")
        : time.toOffsetFromUtc(3600).toString(QStringLiteral("yyMMddhhmmss")).toLatin1() + "W";
    QByteArray telegram = "/TST5\\2HISTORY-01\r\n\r\n1-3:0.2.8(50)\r\n0-0:1.0.0(" + stamp + ")\r\n";
    telegram += "0-0:96.1.1(" + identity.toLatin1().toHex().toUpper() + ")\r\n";
    telegram += "1-0:1.8.1(" + fixed(import1, 10, 3) + "*kWh)\r\n1-0:1.8.2(" + fixed(import2, 10, 3) + "*kWh)\r\n";
    telegram += "1-0:2.8.1(" + fixed(export1, 10, 3) + "*kWh)\r\n1-0:2.8.2(" + fixed(export2, 10, 3) + "*kWh)\r\n";
    telegram += "0-0:96.14.0(" + fixed(tariff, 4, 0) + ")\r\n1-0:1.7.0(" + fixed(powerimport, 6, 3) + "*kW)\r\n1-0:2.7.0("
        + fixed(powerexport, 6, 3) + "*kW)\r\n";
    telegram += "1-0:32.7.0(" + fixed(voltage, 5, 1) + "*V)\r\n";
    telegram += "0-1:24.1.0(003)\r\n0-1:96.1.0(4730303131)\r\n0-1:24.2.1(" + stamp + ")(" + fixed(gas, 9, 3)
        + "*m3)\r\n!";
    // The CRC covers everything from "/" up to and including "!"; small values keep four digits,
    // so 0x3F becomes "003F".
    return telegram + QByteArray::number(referencecrc16(telegram), 16).toUpper().rightJustified(4, '0') + "\r\n";
}
