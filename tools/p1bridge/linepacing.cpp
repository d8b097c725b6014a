/*
 * Integer arithmetic that converts between bytes and microseconds on a serial line and picks the
 * next telegram start.
 */
#include "tools/p1bridge/linepacing.h"

#include <limits>

namespace {

constexpr qint64 microsecondspersecond = 1000000;

}

qint64 linebytes(qint64 microseconds, int baud)
{
    if (baud <= 0)
        return std::numeric_limits<qint64>::max();
    if (microseconds <= 0)
        return 0;
    return microseconds * baud / (bitsperbyte * microsecondspersecond);
}

qint64 linetime(qint64 bytes, int baud)
{
    if (baud <= 0 || bytes <= 0)
        return 0;
    const qint64 bits = bytes * bitsperbyte * microsecondspersecond;
    return (bits + baud - 1) / baud;
}

qint64 periodstart(qint64 earliestms, qint64 periodms, qint64 phasems)
{
    if (periodms <= 0)
        return earliestms;
    // Adding periodms lifts a negative remainder: earliestms 3, periodms 10 and phasems 5 give -2,
    // then 8, so the start is 3 - 8 + 10 = 5.
    const qint64 remainder = (((earliestms - phasems) % periodms) + periodms) % periodms;
    return remainder == 0 ? earliestms : earliestms - remainder + periodms;
}
