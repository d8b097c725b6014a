#pragma once

#include "web/webrequest.h"

#include <QByteArray>
#include <QString>

// /api/report: what p1read --report PERIOD --json prints (one JSON object
// per line and period), read from the history store at target. Returns the
// HTTP status: 200 with the lines in body, 404 when the store has no
// readings there, 400 for a range that cannot be, 501 for a period this
// build cannot report, 503 without a store or when it cannot be read
// (the reason in body then, one line).
int webreport(const WebReportQuery &query, const QString &target, QByteArray &body);
