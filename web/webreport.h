#pragma once

#include "web/webrequest.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

struct Tariff;

// /api/report: what p1read --report SUBJECT --json prints (one JSON object
// per line), read from the history store at target, through the one answer
// of costs/reportanswer: periods (day, week, month, year), quarters and
// capacity, with tariff (may be null) priced and its capacity rule, each
// meter's days counted in the zone the store made them in. Returns the HTTP status: 200 with the lines in body,
// 404 when the store has no readings there or no such meter, 400 for a range
// that cannot be, 503 without a store or when it cannot be read (the reason
// in body then, one line).
int webreport(const WebReportQuery &query, const QString &target, const Tariff *tariff, QByteArray &body);
