#pragma once

#include "costs/livetracker.h"
#include "telegram/fulltelegram.h"
#include "telegram/tarifftotals.h"
#include "telegram/telegramjson.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

// The state payload made the slow and plain way, with Qt's JSON classes, to
// hold StateWriter's bytes against: telegramjson() of telegram with
// "received" (ISO 8601 with its offset, to the second), for a meter that
// splits energy into tariffs "totals", and the live figures of live that are
// known, as compact JSON.
inline QByteArray referencestatepayload(const FullTelegram &telegram, const QDateTime &received,
                                        const LiveFields *live = nullptr)
{
    QJsonObject state = telegramjson(telegram);
    state.insert(QStringLiteral("received"), received.toOffsetFromUtc(received.offsetFromUtc()).toString(Qt::ISODate));
    QJsonObject totals;
    for (const TariffTotal &total : tarifftotals(telegram))
        totals.insert(total.key, total.value);
    if (!totals.isEmpty())
        state.insert(QStringLiteral("totals"), totals);
    if (live) {
        const auto figure = [&state](const char *key, const std::optional<double> &value) {
            if (value)
                state.insert(QLatin1String(key), *value);
        };
        figure("cost_today", live->costtoday);
        figure("month_peak_kw", live->monthpeak);
        figure("peak_headroom_kw", live->headroom);
        figure("price_now", live->pricenow);
        figure("quarter_demand_kw", live->quarterdemand);
        figure("quarter_projected_kw", live->projected);
        if (live->projected)
            state.insert(QStringLiteral("peak_warning"), live->warning);
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}
