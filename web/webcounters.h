#pragma once

#include "web/webhub.h"

struct LinkDiagnostics;

// The counters the web hub shows of a meter (the page, /api/meters,
// /metrics), from the diagnostics its publication keeps: the one way every
// live form hands them over (p1read with and without --mqtt, p1collect).
WebCounters webcounters(const LinkDiagnostics &diagnostics);
