#include "history/reportchart.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int chartwidth = 960;
constexpr int chartheight = 540;
constexpr int leftmargin = 80;
constexpr int rightmargin = 80;
constexpr int topmargin = 92;
constexpr int bottommargin = 56;

const std::array<QColor, 4> importcolours{QColor(0x1f, 0x4e, 0x79), QColor(0x3f, 0x86, 0xc8),
                                          QColor(0x86, 0xb6, 0xe3), QColor(0xc5, 0xdc, 0xf3)};
const std::array<QColor, 4> exportcolours{QColor(0x2e, 0x7d, 0x32), QColor(0x5c, 0xb8, 0x60),
                                          QColor(0x9c, 0xd6, 0x9e), QColor(0xd4, 0xec, 0xc4)};
const QColor gascolour(0xe6, 0x7e, 0x22);
const QColor axiscolour(0x44, 0x44, 0x44);
const QColor gridcolour(0xdd, 0xdd, 0xdd);

// One bar: a period's quantities, the report's meters added up. Stacks are
// by tariff; a meter that sends no tariffs counts its total as tariff 1.
struct Bar {
    QString label;
    std::array<double, 4> import{};
    std::array<double, 4> exported{};
    double gas = 0;
    double cost = 0;          // EUR, the meters' total costs added up (with a tariff)
    bool costknown = true;    // false when a meter's total is missing
};

struct Bars {
    std::vector<Bar> bars;
    std::array<bool, 4> importtariffs{};
    std::array<bool, 4> exporttariffs{};
    bool gas = false;
    bool withcosts = false;
};

void addstack(std::array<double, 4> &stack, std::array<bool, 4> &present, const std::array<ReportValue, 4> &tariffs,
              const ReportValue &total)
{
    bool any = false;
    for (std::size_t tariff = 0; tariff < 4; ++tariff) {
        if (tariffs[tariff]) {
            stack[tariff] += std::max(0.0, *tariffs[tariff]);
            present[tariff] = present[tariff] || *tariffs[tariff] > 0;
            any = true;
        }
    }
    if (!any && total) {
        stack[0] += std::max(0.0, *total);
        present[0] = present[0] || *total > 0;
    }
}

Bars barsof(const Report &report)
{
    Bars bars;
    bars.withcosts = report.withcosts;
    for (const ReportPeriod &period : report.periods)
        bars.bars.push_back({period.label, {}, {}, 0, 0, true});
    for (const ReportRow &row : report.rows) {
        const auto found = std::find_if(report.periods.begin(), report.periods.end(),
                                        [&row](const ReportPeriod &period) { return period.start == row.period.start; });
        if (found == report.periods.end())
            continue;
        Bar &bar = bars.bars[static_cast<std::size_t>(found - report.periods.begin())];
        addstack(bar.import, bars.importtariffs, row.import, row.importtotal);
        addstack(bar.exported, bars.exporttariffs, row.exported, row.exporttotal);
        if (row.gas && *row.gas > 0) {
            bar.gas += *row.gas;
            bars.gas = true;
        }
        if (row.costs.totalcost)
            bar.cost += *row.costs.totalcost;
        else if (row.quarters > 0)
            bar.costknown = false;
    }
    return bars;
}

double sum(const std::array<double, 4> &stack)
{
    return stack[0] + stack[1] + stack[2] + stack[3];
}

// A round step for about count ticks over span: 1, 2 or 5 times a power of ten.
double tickstep(double span, int count)
{
    if (span <= 0)
        return 1;
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (raw <= factor * power)
            return factor * power;
    return 10 * power;
}

// A tick's text: below the axis the energy exported, so no minus sign.
QString ticktext(double value, double step)
{
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    return QString::number(std::abs(value) < step / 2 ? 0.0 : std::abs(value), 'f', decimals);
}

// Where the plot sits and how values map onto it.
struct Frame {
    QRectF plot;
    double top = 1;      // kWh at the plot's top
    double bottom = 0;   // kWh at its bottom (0 or below)
    double step = 1;     // kWh between ticks
    double gastop = 1;   // m3 at the plot's top
    double gasstep = 1;
    double y(double kwh) const { return plot.top() + (top - kwh) / (top - bottom) * plot.height(); }
    double gasy(double m3) const { return y(0) - m3 / gastop * (y(0) - plot.top()); }
};

Frame frameof(const Bars &bars)
{
    Frame frame;
    frame.plot = QRectF(leftmargin, topmargin, chartwidth - leftmargin - rightmargin,
                        chartheight - topmargin - bottommargin);
    double highest = 0, lowest = 0, gas = 0;
    for (const Bar &bar : bars.bars) {
        highest = std::max(highest, sum(bar.import));
        lowest = std::max(lowest, sum(bar.exported));
        gas = std::max(gas, bar.gas);
    }
    frame.step = tickstep(highest + lowest, 8);
    frame.top = std::max(1.0, std::ceil(highest / frame.step)) * frame.step;
    frame.bottom = -std::ceil(lowest / frame.step) * frame.step;
    frame.gasstep = tickstep(gas, 4);
    frame.gastop = std::max(frame.gasstep, std::ceil(gas / frame.gasstep) * frame.gasstep);
    return frame;
}

QString periodword(ReportPeriodKind kind)
{
    switch (kind) {
    case ReportPeriodKind::day:
        return QStringLiteral("day");
    case ReportPeriodKind::week:
        return QStringLiteral("week");
    case ReportPeriodKind::month:
        return QStringLiteral("month");
    case ReportPeriodKind::year:
        return QStringLiteral("year");
    }
    return QString();
}

QString titleof(const Report &report)
{
    QString title = QStringLiteral("Energy and gas per %1").arg(periodword(report.kind));
    if (!report.periods.empty())
        title += QStringLiteral(", %1 to %2")
                     .arg(report.periods.front().first.toString(Qt::ISODate),
                          report.periods.back().last.toString(Qt::ISODate));
    if (report.meters.size() == 1)
        title += QStringLiteral(" \u2014 ") + report.meters.front();
    else if (report.meters.size() > 1)
        title += QStringLiteral(" \u2014 %1 meters together").arg(report.meters.size());
    return title;
}

void drawaxes(QPainter &painter, const Frame &frame, bool gas)
{
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    for (double value = frame.bottom; value <= frame.top + frame.step / 2; value += frame.step) {
        const double y = frame.y(value);
        painter.setPen(QPen(gridcolour, 1));
        painter.drawLine(QPointF(frame.plot.left(), y), QPointF(frame.plot.right(), y));
        painter.setPen(axiscolour);
        painter.drawText(QRectF(0, y - 8, leftmargin - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                         ticktext(value, frame.step));
    }
    if (gas) {
        painter.setPen(gascolour);
        for (double value = 0; value <= frame.gastop + frame.gasstep / 2; value += frame.gasstep)
            painter.drawText(QRectF(frame.plot.right() + 8, frame.gasy(value) - 8, rightmargin - 8, 16),
                             Qt::AlignLeft | Qt::AlignVCenter, ticktext(value, frame.gasstep));
        painter.drawText(QRectF(frame.plot.right() + 8, frame.plot.top() - 22, rightmargin, 16),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("m3"));
    }
    painter.setPen(axiscolour);
    painter.drawText(QRectF(0, frame.plot.top() - 22, leftmargin - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("kWh"));
    painter.drawText(QRectF(4, frame.y(0) - 40, leftmargin - 48, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("import"));
    if (frame.bottom < 0)
        painter.drawText(QRectF(4, frame.y(0) + 24, leftmargin - 48, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("export"));
    painter.setPen(QPen(axiscolour, 1.5));
    painter.drawLine(QPointF(frame.plot.left(), frame.y(0)), QPointF(frame.plot.right(), frame.y(0)));
    painter.drawLine(frame.plot.topLeft(), frame.plot.bottomLeft());
}

// Draws one stack from the axis, upwards (sign +1) or downwards (-1).
void drawstack(QPainter &painter, const Frame &frame, double x, double width, const std::array<double, 4> &stack,
               const std::array<QColor, 4> &colours, int sign)
{
    double base = 0;
    for (std::size_t tariff = 0; tariff < 4; ++tariff) {
        if (stack[tariff] <= 0)
            continue;
        const double from = frame.y(sign * base);
        const double to = frame.y(sign * (base + stack[tariff]));
        painter.fillRect(QRectF(x, std::min(from, to), width, std::abs(to - from)), colours[tariff]);
        base += stack[tariff];
    }
}

void drawbars(QPainter &painter, const Frame &frame, const Bars &bars)
{
    const double slot = frame.plot.width() / std::max<std::size_t>(1, bars.bars.size());
    const double energywidth = slot * (bars.gas ? 0.55 : 0.7);
    const double gaswidth = slot * 0.2;
    for (std::size_t index = 0; index < bars.bars.size(); ++index) {
        const Bar &bar = bars.bars[index];
        const double x = frame.plot.left() + slot * index + slot * 0.1;
        drawstack(painter, frame, x, energywidth, bar.import, importcolours, 1);
        drawstack(painter, frame, x, energywidth, bar.exported, exportcolours, -1);
        if (bar.gas > 0) {
            const double top = frame.gasy(bar.gas);
            painter.fillRect(QRectF(x + energywidth + slot * 0.02, top, gaswidth, frame.y(0) - top), gascolour);
        }
    }
}

// With a tariff: each period's total cost in EUR above its bar ("?" when
// prices are missing for part of it).
void drawcosts(QPainter &painter, const Frame &frame, const Bars &bars)
{
    if (bars.bars.empty())
        return;
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 8));
    painter.setPen(Qt::black);
    const double slot = frame.plot.width() / bars.bars.size();
    for (std::size_t index = 0; index < bars.bars.size(); ++index) {
        const Bar &bar = bars.bars[index];
        const double top = frame.y(sum(bar.import));
        const QString text = bar.costknown ? QString::number(bar.cost, 'f', bar.cost >= 100 ? 0 : 2) : QStringLiteral("?");
        painter.drawText(QRectF(frame.plot.left() + slot * index, top - 16, slot, 14), Qt::AlignHCenter | Qt::AlignBottom, text);
    }
}

void drawlabels(QPainter &painter, const Frame &frame, const Bars &bars)
{
    if (bars.bars.empty())
        return;
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    painter.setPen(axiscolour);
    const QFontMetricsF metrics(painter.font());
    const double slot = frame.plot.width() / bars.bars.size();
    double widest = 0;
    for (const Bar &bar : bars.bars)
        widest = std::max(widest, metrics.horizontalAdvance(bar.label));
    const std::size_t every = static_cast<std::size_t>(std::ceil((widest + 10) / slot));
    for (std::size_t index = 0; index < bars.bars.size(); index += std::max<std::size_t>(1, every)) {
        const double centre = frame.plot.left() + slot * (index + 0.5);
        painter.drawText(QRectF(centre - widest, frame.plot.bottom() + 6, widest * 2, 16), Qt::AlignHCenter | Qt::AlignTop,
                         bars.bars[index].label);
    }
}

void drawlegend(QPainter &painter, const Bars &bars)
{
    struct Entry {
        QColor colour;
        QString text;
    };
    std::vector<Entry> entries;
    for (std::size_t tariff = 0; tariff < 4; ++tariff)
        if (bars.importtariffs[tariff])
            entries.push_back({importcolours[tariff], QStringLiteral("import T%1").arg(tariff + 1)});
    for (std::size_t tariff = 0; tariff < 4; ++tariff)
        if (bars.exporttariffs[tariff])
            entries.push_back({exportcolours[tariff], QStringLiteral("export T%1").arg(tariff + 1)});
    if (bars.gas)
        entries.push_back({gascolour, QStringLiteral("gas (m3, right)")});
    if (bars.withcosts)
        entries.push_back({Qt::white, QStringLiteral("above the bars: total cost, EUR")});
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    const QFontMetricsF metrics(painter.font());
    double x = leftmargin;
    for (const Entry &entry : entries) {
        painter.fillRect(QRectF(x, 44, 12, 12), entry.colour);
        painter.setPen(axiscolour);
        painter.drawText(QRectF(x + 17, 42, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
        x += 17 + metrics.horizontalAdvance(entry.text) + 18;
    }
}

void drawchart(QPainter &painter, const Report &report)
{
    painter.fillRect(QRect(0, 0, chartwidth, chartheight), Qt::white);
    const Bars bars = barsof(report);
    const Frame frame = frameof(bars);
    QFont titlefont(QStringLiteral("Liberation Sans"), 13);
    titlefont.setBold(true);
    painter.setFont(titlefont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(leftmargin, 8, chartwidth - leftmargin - rightmargin, 26), Qt::AlignLeft | Qt::AlignVCenter,
                     titleof(report));
    drawlegend(painter, bars);
    drawaxes(painter, frame, bars.gas);
    drawbars(painter, frame, bars);
    if (report.withcosts)
        drawcosts(painter, frame, bars);
    drawlabels(painter, frame, bars);
    if (report.quarters == 0) {
        painter.setPen(axiscolour);
        painter.drawText(frame.plot, Qt::AlignCenter, QStringLiteral("no readings"));
    }
}

} // namespace

QByteArray reportchartsvg(const Report &report)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(chartwidth, chartheight));
    generator.setViewBox(QRect(0, 0, chartwidth, chartheight));
    generator.setTitle(titleof(report));
    generator.setDescription(QStringLiteral("Kestrum history report"));
    QPainter painter(&generator);
    painter.setRenderHint(QPainter::Antialiasing);
    drawchart(painter, report);
    painter.end();
    return buffer.data();
}

bool writereportchart(const Report &report, const QString &path, QString &error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reportchartsvg(report)) < 0 || !file.commit()) {
        error = QStringLiteral("cannot write chart %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
