#pragma once

#include "costs/livetracker.h"
#include "telegram/fulltelegram.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Writes the state payload of a telegram, PREFIX/state, the one writer of
// it for p1read and p1collect: the object of telegramjson() with
// "received" (ISO 8601 with its offset from UTC, to the second) and, for a
// meter that splits energy into tariffs, "totals" (the sums of
// tarifftotals() by key: {"energy_import": 4512.802, ...}), as one line of
// compact JSON with the members in the order of their keys. Written
// straight into text rather than through QJsonObject, which costs a
// collector reading thousands of meters a second ten times as much; the
// bytes are those Qt's JSON writer makes of the same object (the tests hold
// them against it). Numbers, texts and times come out as Qt's writer has
// them: a whole number that a double holds exactly without digits after
// the point, any other as the shortest text that reads back the same; a
// number that is no number null; texts escaped as Qt escapes them.
//
// With live figures (a meter read with a tariff or a threshold of its own,
// see LiveTracker), the state also holds those known, at the top level
// among the other members in key order: "cost_today" (EUR), "month_peak_kw",
// "peak_headroom_kw", "peak_warning" (true or false, given with the
// projection), "price_now" (EUR per kWh), "quarter_demand_kw" and
// "quarter_projected_kw". A figure not known is left out, never written as
// 0; without live figures the payload is the same as before them.
//
// Keeps the "received" text of the last second, so that a thousand
// telegrams of one second make it once; not to be shared between threads.
class StateWriter {
public:
    // The payload of telegram received at receivedms (milliseconds since the
    // epoch, shown in local time with its offset, to the second).
    QByteArray payload(const FullTelegram &telegram, qint64 receivedms);
    // The same with the live figures of live, when not null.
    QByteArray payload(const FullTelegram &telegram, qint64 receivedms, const LiveFields *live);

private:
    const QString &receivedtext(qint64 receivedms);

    qint64 receivedsecond = -1;
    QString received;
};
