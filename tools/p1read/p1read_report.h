#pragma once

#include "telegram/meterzone.h"
#include "tools/p1read/reportoptions.h"

#include <optional>

class QTextStream;
struct Tariff;

// Reads the tariff file at path into tariff; false, after a line on err
// for each problem ("p1read: FILE:LINE: ..."), when it cannot be used.
bool readtarifffile(const QString &path, Tariff &tariff, QTextStream &err);

// p1read --report: reads a report from the history store and prints it,
// and draws it into --svg's file when asked. Messages go to err. Returns
// the exit status: done, notelegram when no quarter hour of the meters lies
// in the range (nothing is printed then), failed when the store cannot be
// read or the chart not written. Days are counted in the zone the store
// made each meter's in; zone, when given (--meter-zone), must be that one
// (failed otherwise).
int p1readreport(const ReportOptions &options, const std::optional<MeterZone> &zone, QTextStream &out,
                 QTextStream &err);
