/*
 * Copies a link's diagnostics into the counters the hub keeps, field by field; one left out here
 * would stay at -1, not counted.
 */
#include "web/webcounters.h"

#include "publish/diagnostics.h"

WebCounters webcounters(const LinkDiagnostics &diagnostics)
{
    WebCounters counters;
    counters.checksumfailures = diagnostics.checksumfailures;
    counters.decryptionfailures = diagnostics.decryptionfailures;
    counters.reconnects = diagnostics.reconnects;
    counters.storedropped = diagnostics.storedropped;
    counters.telegramsdropped = diagnostics.dropped;
    counters.storefuture = diagnostics.storefuture;
    return counters;
}
