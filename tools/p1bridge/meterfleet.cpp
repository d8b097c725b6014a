/*
 * Turns one sample telegram into those of many meters by rewriting the identifiers and one
 * register for each index, and spreads the meters' starts evenly over a period.
 */
#include "tools/p1bridge/meterfleet.h"

#include <QList>

namespace {

// The value between the brackets of line, "" when it has none.
bool valuespan(const QByteArray &line, int &open, int &close)
{
    open = line.indexOf('(');
    close = line.indexOf(')', open + 1);
    return open >= 0 && close > open;
}

// Keeps the decimals, the zero padding and the unit: 001234.567*kWh raised by 5 becomes
// 001239.567*kWh. Text that is no number comes back unchanged.
QByteArray raisedregister(const QByteArray &value, int kwh)
{
    const int star = value.indexOf('*');
    const QByteArray number = star >= 0 ? value.left(star) : value;
    const int point = number.indexOf('.');
    const int decimals = point >= 0 ? number.size() - point - 1 : 0;
    bool ok = false;
    const double raised = number.toDouble(&ok) + kwh;
    if (!ok)
        return value;
    QByteArray text = QByteArray::number(raised, 'f', decimals).rightJustified(number.size(), '0');
    return star >= 0 ? text + value.mid(star) : text;
}

} // namespace

QByteArray fleetmeter(const QByteArray &sample, int index)
{
    // Seven letters and, up to index 99999999, eight digits: 15 bytes, which the telegram carries
    // as 30 hex digits.
    const QByteArray identifier = QByteArray("KESTRUM") + QByteArray::number(index).rightJustified(8, '0');
    QList<QByteArray> lines = sample.split('\n');
    for (QByteArray &line : lines) {
        int open = 0;
        int close = 0;
        if (!valuespan(line, open, close))
            continue;
        if (line.startsWith("0-0:96.1.1(") || line.startsWith("0-0:96.1.0("))
            line.replace(open + 1, close - open - 1, identifier.toHex().toUpper());
        else if (line.startsWith("1-0:1.8.1("))
            line.replace(open + 1, close - open - 1, raisedregister(line.mid(open + 1, close - open - 1), index));
    }
    return lines.join('\n');
}

double fleetphase(int index, int meters, double period)
{
    if (meters <= 0 || period <= 0)
        return 0;
    // Multiplying by the double period first keeps the fraction: of 4 meters in a period of 10,
    // index 1 gets 2.5, and index 5 wraps round to the same.
    return period * (index % meters) / meters;
}
