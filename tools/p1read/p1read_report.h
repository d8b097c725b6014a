#pragma once

#include "tools/p1read/reportoptions.h"

class QTextStream;

// p1read --report: reads a report from the history store and prints it,
// and draws it into --svg's file when asked. Messages go to err. Returns
// the exit status: done, notelegram when no quarter hour of the meters lies
// in the range (nothing is printed then), failed when the store cannot be
// read or the chart not written.
int p1readreport(const ReportOptions &options, QTextStream &out, QTextStream &err);
