/*
 * Sample telegrams for tests, with helpers that read values back out of a telegram by plain text
 * search. readingof takes its text from groupof, which finds its line through lineof and
 * telegramlinelist. checksumright recomputes the CRC over the raw bytes instead, and livesteps
 * turns a sample into a series of simulated telegrams.
 */
#include "bridgetelegrams.h"

#include "tools/p1bridge/livetelegram.h"
#include "tools/p1bridge/metersimulation.h"

#include <QDir>
#include <QtGlobal>

// The gas value is the second group of its line, so readingof needs group 1 for 1000.0; group 0 is
// the capture time and gives NaN.
const QByteArray threephase =
    "/TST5\\2THREEPHASE-01\r\n"
    "\r\n"
    "1-3:0.2.8(50)\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "0-0:96.1.1(4B38454730)\r\n"
    "1-0:1.8.1(001000.000*kWh)\r\n"
    "1-0:1.8.2(002000.000*kWh)\r\n"
    "1-0:2.8.1(000300.000*kWh)\r\n"
    "1-0:2.8.2(000400.000*kWh)\r\n"
    "0-0:96.14.0(0002)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "1-0:2.7.0(00.000*kW)\r\n"
    "0-0:96.7.21(00004)\r\n"
    "1-0:32.7.0(230.0*V)\r\n"
    "1-0:52.7.0(230.0*V)\r\n"
    "1-0:72.7.0(230.0*V)\r\n"
    "1-0:31.7.0(000.00*A)\r\n"
    "1-0:51.7.0(000.00*A)\r\n"
    "1-0:71.7.0(000.00*A)\r\n"
    "1-0:21.7.0(00.000*kW)\r\n"
    "1-0:41.7.0(00.000*kW)\r\n"
    "1-0:61.7.0(00.000*kW)\r\n"
    "1-0:22.7.0(00.000*kW)\r\n"
    "1-0:42.7.0(00.000*kW)\r\n"
    "1-0:62.7.0(00.000*kW)\r\n"
    "0-1:24.1.0(003)\r\n"
    "0-1:96.1.0(4730303339)\r\n"
    "0-1:24.2.1(240101000000W)(01000.000*m3)\r\n"
    "!0000\r\n";

// One phase only, with the current sent as a whole number and no equipment identifiers.
const QByteArray singlephase =
    "/TST4\\SINGLEPHASE-02\r\n"
    "\r\n"
    "1-3:0.2.8(42)\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "1-0:1.8.1(000100.000*kWh)\r\n"
    "1-0:1.8.2(000200.000*kWh)\r\n"
    "1-0:2.8.1(000000.000*kWh)\r\n"
    "1-0:2.8.2(000000.000*kWh)\r\n"
    "0-0:96.14.0(0001)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "1-0:2.7.0(00.000*kW)\r\n"
    "1-0:31.7.0(000*A)\r\n"
    "1-0:21.7.0(00.000*kW)\r\n"
    "1-0:22.7.0(00.000*kW)\r\n"
    "0-1:24.2.1(240101000000W)(00050.000*m3)\r\n"
    "!ABCD\r\n";

// No version, telegram time or checksum digits. The gas value stands on a line of its own, so
// groupof with code 0-1:24.3.0 reaches the unit as group 5 but not the value.
const QByteArray oldmeter =
    "/TST3\\OLDMETER-03\r\n"
    "\r\n"
    "1-0:1.8.1(00100.000*kWh)\r\n"
    "1-0:1.8.2(00200.000*kWh)\r\n"
    "1-0:2.8.1(00000.000*kWh)\r\n"
    "1-0:2.8.2(00000.000*kWh)\r\n"
    "0-0:96.14.0(0001)\r\n"
    "1-0:1.7.0(0000.00*kW)\r\n"
    "1-0:2.7.0(0000.00*kW)\r\n"
    "0-1:24.3.0(240101000000)(00)(60)(1)(0-1:24.2.1)(m3)\r\n"
    "(00050.000)\r\n"
    "!\r\n";

// Has 0-0:96.1.4 in place of the 1-3:0.2.8 line, and no M-Bus channel.
const QByteArray belgianmeter =
    "/TST5\\253BELGIAN-04\r\n"
    "\r\n"
    "0-0:96.1.4(50217)\r\n"
    "0-0:1.0.0(240101000000W)\r\n"
    "1-0:1.8.1(000500.000*kWh)\r\n"
    "1-0:1.8.2(000600.000*kWh)\r\n"
    "1-0:2.8.1(000070.000*kWh)\r\n"
    "1-0:2.8.2(000080.000*kWh)\r\n"
    "0-0:96.14.0(0001)\r\n"
    "1-0:1.7.0(00.000*kW)\r\n"
    "1-0:2.7.0(00.000*kW)\r\n"
    "1-0:21.7.0(00.000*kW)\r\n"
    "1-0:41.7.0(00.000*kW)\r\n"
    "1-0:61.7.0(00.000*kW)\r\n"
    "1-0:22.7.0(00.000*kW)\r\n"
    "1-0:42.7.0(00.000*kW)\r\n"
    "1-0:62.7.0(00.000*kW)\r\n"
    "!0000\r\n";

// CRC-16/ARC: starts at zero and takes the low bit first, hence the reflected polynomial 0xA001.
// The text "123456789" gives 0xBB3D.
quint16 crc16arc(const QByteArray &bytes)
{
    quint16 crc = 0;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// A telegram ending in CR LF yields an empty last item.
QList<QByteArray> telegramlinelist(const QByteArray &telegram)
{
    QList<QByteArray> lines = telegram.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

namespace {

// The bracket is part of the match, so that a code does not also find a longer one it begins. The
// first such line wins; without one the result is empty.
QByteArray lineof(const QByteArray &telegram, const QByteArray &code)
{
    for (const QByteArray &line : telegramlinelist(telegram))
        if (line.startsWith(code + '('))
            return line;
    return {};
}

}

// Groups count from 0. A missing line or too few groups both give an empty result, the same as an
// empty group "()".
QByteArray groupof(const QByteArray &telegram, const QByteArray &code, int group)
{
    const QByteArray line = lineof(telegram, code);
    int from = 0;
    for (int index = 0;; ++index) {
        const int open = line.indexOf('(', from);
        const int close = line.indexOf(')', open + 1);
        if (open < 0 || close < 0)
            return {};
        if (index == group)
            return line.mid(open + 1, close - open - 1);
        from = close + 1;
    }
}

// The unit is cut off at the star: "001000.000*kWh" reads as 1000.0. A missing or non-numeric
// group gives NaN, which compares unequal even to itself.
double readingof(const QByteArray &telegram, const QByteArray &code, int group)
{
    const QByteArray inner = groupof(telegram, code, group);
    const int star = inner.indexOf('*');
    bool ok = false;
    const double number = inner.left(star < 0 ? inner.size() : star).toDouble(&ok);
    return ok ? number : qQNaN();
}

bool checksumright(const QByteArray &telegram)
{
    const int start = telegram.indexOf('/');
    // Without a checksum line indexOf gives -1 and bang becomes 1, which the bang >= 2 test below
    // rejects.
    const int bang = telegram.indexOf("\r\n!") + 2;
    const QByteArray written = telegram.mid(bang + 1, 4);
    // The CRC covers everything from "/" up to and including "!". Padding to four digits matters
    // for small values: 0x3F must compare as "003f".
    const QByteArray computed =
        QByteArray::number(crc16arc(telegram.mid(start, bang - start + 1)), 16).rightJustified(4, '0');
    return start >= 0 && bang >= 2 && written.toUpper() == computed.toUpper();
}

QByteArray bangline(const QByteArray &telegram)
{
    for (const QByteArray &line : telegramlinelist(telegram))
        if (line.startsWith('!'))
            return line;
    return {};
}

QList<QByteArray> livesteps(const QByteArray &sample, const QDateTime &start, int steps, double seconds)
{
    QList<QByteArray> telegrams;
    MeterState meter = startmeter(start);
    for (int step = 0; step < steps; ++step) {
        telegrams.append(livetelegram(sample, meter));
        // The first telegram shows the start state, before any advance. Each time is counted from
        // start, so rounding to milliseconds does not add up: with 10 seconds a step, the meter
        // advances to start + 10 s, + 20 s and so on.
        meter = advancemeter(meter, start.addMSecs(qRound64((step + 1) * seconds * 1000)));
    }
    return telegrams;
}

// A fixed Wednesday in UTC, so results depend on neither the clock nor the time zone of the
// machine.
QDateTime weekdaynoon()
{
    return QDateTime(QDate(2024, 3, 6), QTime(12, 0), Qt::UTC);
}
