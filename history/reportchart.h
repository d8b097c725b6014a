#pragma once

#include "history/report.h"

#include <QByteArray>
#include <QString>

// A report drawn as a bar chart in SVG (written as text, Qt Core only), one
// bar per period with the meters of the report added up:
// the energy imported stacked by tariff above the axis, the energy exported
// stacked by tariff below it (kWh, left axis), and beside it a narrower bar
// of the gas (m3, right axis, its zero on the same line). A title names the
// periods and meters, a legend the colours of the quantities present, and
// the periods are labelled below (as many as fit, evenly spread).
//
// Contract: texts are anchored at a point (text-anchor start, middle or
// end), so the viewer's fonts lay them out; numbers in the document never
// follow the locale. Every bar segment and legend swatch is one <rect>,
// every text one <text>; the background is one <rect> too. A report without
// rows gives a chart with its axes, title and "no readings".

// The SVG document of report.
QByteArray reportchartsvg(const Report &report);

// Writes reportchartsvg(report) to path, whole or not at all (QSaveFile).
// False with "cannot write chart PATH: REASON" in error when it cannot.
bool writereportchart(const Report &report, const QString &path, QString &error);
