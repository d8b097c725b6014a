#pragma once

#include "telegram/fulltelegram.h"
#include "telegram/tarifftotals.h"
#include "telegram/telegramjson.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

// The state payload made the slow and plain way, with Qt's JSON classes, to
// hold StateWriter's bytes against: telegramjson() of telegram with
// "received" (ISO 8601 with its offset, to the second) and, for a meter that
// splits energy into tariffs, "totals", as compact JSON.
inline QByteArray referencestatepayload(const FullTelegram &telegram, const QDateTime &received)
{
    QJsonObject state = telegramjson(telegram);
    state.insert(QStringLiteral("received"), received.toOffsetFromUtc(received.offsetFromUtc()).toString(Qt::ISODate));
    QJsonObject totals;
    for (const TariffTotal &total : tarifftotals(telegram))
        totals.insert(total.key, total.value);
    if (!totals.isEmpty())
        state.insert(QStringLiteral("totals"), totals);
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}
