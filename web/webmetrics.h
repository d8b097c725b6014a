#pragma once

#include "web/webhub.h"

#include <QByteArray>

#include <vector>

// /metrics: the meters in Prometheus' text format 0.0.4.
//
// Contract: pure. Names follow Prometheus' rules: base units as suffixes
// (joules, watts, volts, amperes, cubic meters, seconds), "_total" on
// counters; each family's HELP and TYPE come once, before its samples;
// label values are escaped; an absent reading gives no sample; numbers
// never depend on the locale.

struct WebServerCounters {
    quint64 requests = 0;         // requests answered
    quint64 authfailures = 0;     // requests refused for a wrong or missing password
    quint64 eventclients = 0;     // event streams open now
    quint64 eventsdropped = 0;    // event streams ended for falling behind
};

QByteArray prometheusmetrics(const std::vector<WebHub::MeterView> &meters, qint64 nowms,
                             const WebServerCounters &server);
