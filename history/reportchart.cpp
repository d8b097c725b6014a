#include "history/reportchart.h"

#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Sizes are in px. The margins leave a plot of 800 by 392; the top one holds the title, the legend
// and the axis units, the bottom one the period labels.
constexpr int chartwidth = 960;
constexpr int chartheight = 540;
constexpr int leftmargin = 80;
constexpr int rightmargin = 80;
constexpr int topmargin = 92;
constexpr int bottommargin = 56;

constexpr int textsize = 12;       // px, labels and ticks
constexpr int titlesize = 17;      // px, bold
// About how wide a character of the labels is, in em: used only to leave
// room between period labels, the viewer lays out the text itself.
constexpr double charwidth = 0.6;

// Indexed by tariff, from tariff 1 to 4. The bars and the legend both read these arrays, which
// keeps their colours in step.
const std::array<const char *, 4> importcolours{"#1f4e79", "#3f86c8", "#86b6e3", "#c5dcf3"};
const std::array<const char *, 4> exportcolours{"#2e7d32", "#5cb860", "#9cd69e", "#d4ecc4"};
const char *const gascolour = "#e67e22";
const char *const axiscolour = "#444444";
const char *const gridcolour = "#dddddd";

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

// The bars run parallel to the report's periods. The flags cover the whole chart: they decide
// which legend entries appear and whether room is kept for gas bars.
struct Bars {
    std::vector<Bar> bars;
    std::array<bool, 4> importtariffs{};
    std::array<bool, 4> exporttariffs{};
    bool gas = false;
    bool withcosts = false;
};

// Adds one row to a bar's stack and marks the tariffs that have something to show. The total
// counts only if no tariff has a value: with T1 at 1.5, the others empty and a total of 2.0, the
// stack grows by 1.5.
void addstack(std::array<double, 4> &stack, std::array<bool, 4> &present, const std::array<ReportValue, 4> &tariffs,
              const ReportValue &total)
{
    bool any = false;
    for (std::size_t tariff = 0; tariff < 4; ++tariff) {
        if (tariffs[tariff]) {
            // Negative values count as 0, since drawstack can only build outwards from the axis.
            stack[tariff] += std::max(0.0, *tariffs[tariff]);
            present[tariff] = present[tariff] || *tariffs[tariff] > 0;
            // A tariff that is present but 0 also rules out the total, so the same energy is not
            // counted twice.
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
                                        [&row](const ReportPeriod &period) { return period.label == row.period.label; });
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
    // Without this, a chart with no values would take the logarithm of 0.
    if (span <= 0)
        return 1;
    // For span 37 and count 8, raw is 4.625 and power 1, so the step becomes 5. For span 56, raw
    // is 7, above 5, and the step becomes 10.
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
    // As many decimals as the step needs: none for 5, one for 0.5, two for 0.05.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    // Repeated adding of the step can leave a tiny remainder where 0 is meant; anything within
    // half a step of 0 is shown as 0.
    return QString::number(std::abs(value) < step / 2 ? 0.0 : std::abs(value), 'f', decimals);
}

// Where the plot sits and how values map onto it.
struct Frame {
    double left = 0, plottop = 0, width = 0, height = 0;   // the plot, px
    double right() const { return left + width; }
    double bottomedge() const { return plottop + height; }
    double top = 1;      // kWh at the plot's top
    double bottom = 0;   // kWh at its bottom (0 or below)
    double step = 1;     // kWh between ticks
    double gastop = 1;   // m3 at the plot's top
    double gasstep = 1;
    // Pixels grow downwards, so top maps to plottop. With top 10 and bottom -5, y(0) is 92 + 10 /
    // 15 * 392, about 353. top must be greater than bottom, which frameof ensures.
    double y(double kwh) const { return plottop + (top - kwh) / (top - bottom) * height; }
    // Gas shares the zero line with the energy, and gastop lands on the plot's upper edge; the
    // part below the axis is not used.
    double gasy(double m3) const { return y(0) - m3 / gastop * (y(0) - plottop); }
};

// Chooses scales that end on whole ticks. An import of 23 and an export of 9 give a span of 32, a
// step of 5, a top of 25 and a bottom of -10.
Frame frameof(const Bars &bars)
{
    Frame frame;
    frame.left = leftmargin;
    frame.plottop = topmargin;
    frame.width = chartwidth - leftmargin - rightmargin;
    frame.height = chartheight - topmargin - bottommargin;
    double highest = 0, lowest = 0, gas = 0;
    for (const Bar &bar : bars.bars) {
        highest = std::max(highest, sum(bar.import));
        // lowest holds the largest export as a positive amount; the sign comes in when bottom is
        // set.
        lowest = std::max(lowest, sum(bar.exported));
        gas = std::max(gas, bar.gas);
    }
    frame.step = tickstep(highest + lowest, 8);
    // At least one step above the axis, even without import, so that y() and gasy() do not divide
    // by a zero height.
    frame.top = std::max(1.0, std::ceil(highest / frame.step)) * frame.step;
    frame.bottom = -std::ceil(lowest / frame.step) * frame.step;
    frame.gasstep = tickstep(gas, 4);
    // Rounded up to a whole tick: 7 m3 gives a step of 2 and a top of 8. Without gas both are 1.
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

// Serves both as the document's title element and as the visible heading. A single meter is named,
// several are only counted, and with none that part is left out.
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

// A coordinate or size in the document: at most two decimals, a full stop
// whatever the locale (QString::number does not follow it).
QString number(double value)
{
    QString text = QString::number(value, 'f', 2);
    // There is always a decimal point at this stage, so the loop stops there and keeps the zeros
    // of whole numbers: "12.50" becomes "12.5" and "100.00" becomes "100".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative such as -0.001 is rounded to "-0.00" and trimmed to "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// Writes the SVG elements; texts are anchored (start, middle, end) at a
// point and centred on it vertically (dy), so that the viewer's fonts lay
// them out.
class Svg {
public:
    // The writer keeps a pointer to document and appends to it, so document must outlive this
    // object.
    explicit Svg(QByteArray &document) : m_writer(&document) { m_writer.setAutoFormatting(true); }

    // For groups and document-level elements. Whoever starts an element here must also end it, or
    // what follows is nested inside it.
    QXmlStreamWriter &writer() { return m_writer; }

    void rect(double x, double y, double width, double height, const char *fill)
    {
        // The attributes written next still belong to this element; the writer closes it when
        // something else is written.
        m_writer.writeEmptyElement(QStringLiteral("rect"));
        m_writer.writeAttribute(QStringLiteral("x"), number(x));
        m_writer.writeAttribute(QStringLiteral("y"), number(y));
        m_writer.writeAttribute(QStringLiteral("width"), number(width));
        m_writer.writeAttribute(QStringLiteral("height"), number(height));
        m_writer.writeAttribute(QStringLiteral("fill"), QLatin1String(fill));
    }

    void line(double x1, double y1, double x2, double y2, const char *stroke, double width)
    {
        m_writer.writeEmptyElement(QStringLiteral("line"));
        m_writer.writeAttribute(QStringLiteral("x1"), number(x1));
        m_writer.writeAttribute(QStringLiteral("y1"), number(y1));
        m_writer.writeAttribute(QStringLiteral("x2"), number(x2));
        m_writer.writeAttribute(QStringLiteral("y2"), number(y2));
        m_writer.writeAttribute(QStringLiteral("stroke"), QLatin1String(stroke));
        m_writer.writeAttribute(QStringLiteral("stroke-width"), number(width));
    }

    // The order must match anchors in text(), which is indexed by the enumerator's value.
    enum class Anchor { start, middle, end };

    void text(double x, double y, Anchor anchor, const char *fill, const QString &content)
    {
        static constexpr const char *anchors[] = {"start", "middle", "end"};
        m_writer.writeStartElement(QStringLiteral("text"));
        m_writer.writeAttribute(QStringLiteral("x"), number(x));
        m_writer.writeAttribute(QStringLiteral("y"), number(y));
        m_writer.writeAttribute(QStringLiteral("dy"), QStringLiteral("0.35em"));
        m_writer.writeAttribute(QStringLiteral("text-anchor"), QLatin1String(anchors[static_cast<int>(anchor)]));
        m_writer.writeAttribute(QStringLiteral("fill"), QLatin1String(fill));
        // writeCharacters escapes characters such as & and <, so a meter name containing them
        // still gives well-formed XML.
        m_writer.writeCharacters(content);
        m_writer.writeEndElement();
    }

private:
    QXmlStreamWriter m_writer;
};

using Anchor = Svg::Anchor;

void drawaxes(Svg &svg, const Frame &frame, bool gas)
{
    // The half step of slack keeps the topmost line when adding up a fractional step ends slightly
    // above frame.top.
    for (double value = frame.bottom; value <= frame.top + frame.step / 2; value += frame.step) {
        const double y = frame.y(value);
        svg.line(frame.left, y, frame.right(), y, gridcolour, 1);
        svg.text(leftmargin - 8, y, Anchor::end, axiscolour, ticktext(value, frame.step));
    }
    if (gas) {
        // Gas ticks get numbers but no grid lines, because their step is independent of the kWh
        // step and the two sets need not coincide.
        for (double value = 0; value <= frame.gastop + frame.gasstep / 2; value += frame.gasstep)
            svg.text(frame.right() + 8, frame.gasy(value), Anchor::start, gascolour, ticktext(value, frame.gasstep));
        svg.text(frame.right() + 8, frame.plottop - 14, Anchor::start, gascolour, QStringLiteral("m3"));
    }
    svg.text(leftmargin - 8, frame.plottop - 14, Anchor::end, axiscolour, QStringLiteral("kWh"));
    svg.text(4, frame.y(0) - 32, Anchor::start, axiscolour, QStringLiteral("import"));
    if (frame.bottom < 0)
        svg.text(4, frame.y(0) + 32, Anchor::start, axiscolour, QStringLiteral("export"));
    // Drawn after the grid, so that the zero line and the left axis lie on top of the grey lines.
    svg.line(frame.left, frame.y(0), frame.right(), frame.y(0), axiscolour, 1.5);
    svg.line(frame.left, frame.plottop, frame.left, frame.bottomedge(), axiscolour, 1.5);
}

// Draws one stack from the axis, upwards (sign +1) or downwards (-1).
void drawstack(Svg &svg, const Frame &frame, double x, double width, const std::array<double, 4> &stack,
               const std::array<const char *, 4> &colours, int sign)
{
    // The kWh already stacked, kept positive; sign turns it upwards or downwards. Exports of 3 and
    // 2 cover 0 to -3 and then -3 to -5.
    double base = 0;
    for (std::size_t tariff = 0; tariff < 4; ++tariff) {
        if (stack[tariff] <= 0)
            continue;
        const double from = frame.y(sign * base);
        const double to = frame.y(sign * (base + stack[tariff]));
        // A rect needs its upper edge and a height that is not negative. Going downwards, to lies
        // below from, hence the minimum and the absolute value.
        svg.rect(x, std::min(from, to), width, std::abs(to - from), colours[tariff]);
        base += stack[tariff];
    }
}

void drawbars(Svg &svg, const Frame &frame, const Bars &bars)
{
    // Each period gets an equal share of the width; the maximum avoids dividing by zero when there
    // are no periods.
    const double slot = frame.width / std::max<std::size_t>(1, bars.bars.size());
    // Depends on the whole chart and not on the single bar, so all energy bars are equally wide.
    // In a slot of 100 px with gas, energy covers 10 to 65 and gas 67 to 87.
    const double energywidth = slot * (bars.gas ? 0.55 : 0.7);
    const double gaswidth = slot * 0.2;
    for (std::size_t index = 0; index < bars.bars.size(); ++index) {
        const Bar &bar = bars.bars[index];
        const double x = frame.left + slot * index + slot * 0.1;
        drawstack(svg, frame, x, energywidth, bar.import, importcolours, 1);
        drawstack(svg, frame, x, energywidth, bar.exported, exportcolours, -1);
        if (bar.gas > 0) {
            const double top = frame.gasy(bar.gas);
            svg.rect(x + energywidth + slot * 0.02, top, gaswidth, frame.y(0) - top, gascolour);
        }
    }
}

// With a tariff: each period's total cost in EUR above its bar ("?" when
// prices are missing for part of it).
void drawcosts(Svg &svg, const Frame &frame, const Bars &bars)
{
    if (bars.bars.empty())
        return;
    const double slot = frame.width / bars.bars.size();
    svg.writer().writeStartElement(QStringLiteral("g"));
    svg.writer().writeAttribute(QStringLiteral("font-size"), QString::number(textsize - 1));
    for (std::size_t index = 0; index < bars.bars.size(); ++index) {
        const Bar &bar = bars.bars[index];
        // The text sits just above the import stack, or above the zero line when the period has no
        // import.
        const double top = frame.y(sum(bar.import));
        // From 100 EUR on the cents are dropped to keep the text narrow: 99.5 shows as "99.50",
        // 123.45 as "123".
        const QString text = bar.costknown ? QString::number(bar.cost, 'f', bar.cost >= 100 ? 0 : 2) : QStringLiteral("?");
        svg.text(frame.left + slot * (index + 0.5), top - 8, Anchor::middle, "#000000", text);
    }
    svg.writer().writeEndElement();
}

// About how wide text is at size px; the viewer's font decides the rest.
double textwidth(const QString &text, int size)
{
    return text.size() * charwidth * size;
}

// The period labels, centred under their bars: as many as fit, evenly spread.
void drawlabels(Svg &svg, const Frame &frame, const Bars &bars)
{
    if (bars.bars.empty())
        return;
    const double slot = frame.width / bars.bars.size();
    double widest = 0;
    for (const Bar &bar : bars.bars)
        widest = std::max(widest, textwidth(bar.label, textsize));
    // Labels n slots apart fit if n slots hold the widest one plus 10 px. For 31 periods a slot is
    // about 25.8 px; a label of 10 characters is taken as 72 px, so every fourth is drawn.
    const std::size_t every = static_cast<std::size_t>(std::ceil((widest + 10) / slot));
    for (std::size_t index = 0; index < bars.bars.size(); index += std::max<std::size_t>(1, every))
        svg.text(frame.left + slot * (index + 0.5), frame.bottomedge() + 14, Anchor::middle, axiscolour,
                 bars.bars[index].label);
}

// Lists only what the chart shows: a tariff without a positive amount in any bar gets no entry.
// All entries stand in one row, placed by estimated text width.
void drawlegend(Svg &svg, const Bars &bars)
{
    struct Entry {
        const char *colour;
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
    // White on the white background: the square cannot be seen and only keeps the text in line
    // with the other entries.
    if (bars.withcosts)
        entries.push_back({"#ffffff", QStringLiteral("above the bars: total cost, EUR")});
    double x = leftmargin;
    for (const Entry &entry : entries) {
        svg.rect(x, 44, 12, 12, entry.colour);
        svg.text(x + 17, 50, Anchor::start, axiscolour, entry.text);
        // 12 px for the square and 5 for the gap, then the text and 18 px of space. "import T1" is
        // taken as 64.8 px, so the next entry starts 99.8 px further right.
        x += 17 + textwidth(entry.text, textsize) + 18;
    }
}

} // namespace

QByteArray reportchartsvg(const Report &report)
{
    const Bars bars = barsof(report);
    const Frame frame = frameof(bars);
    QByteArray document;
    Svg svg(document);
    QXmlStreamWriter &writer = svg.writer();
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("svg"));
    // Without the SVG namespace, viewers treat a standalone file as plain XML and do not draw it.
    writer.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    writer.writeAttribute(QStringLiteral("width"), QString::number(chartwidth));
    writer.writeAttribute(QStringLiteral("height"), QString::number(chartheight));
    // Matches width and height, so one unit is one px at the natural size, and the chart can still
    // be scaled as a whole.
    writer.writeAttribute(QStringLiteral("viewBox"), QStringLiteral("0 0 %1 %2").arg(chartwidth).arg(chartheight));
    writer.writeAttribute(QStringLiteral("font-family"), QStringLiteral("'Liberation Sans', Arial, Helvetica, sans-serif"));
    writer.writeAttribute(QStringLiteral("font-size"), QString::number(textsize));
    writer.writeTextElement(QStringLiteral("title"), titleof(report));
    writer.writeTextElement(QStringLiteral("desc"), QStringLiteral("Kestrum history report"));
    // Must come before all other shapes, as it would cover whatever was drawn earlier.
    svg.rect(0, 0, chartwidth, chartheight, "#ffffff");
    writer.writeStartElement(QStringLiteral("g"));
    writer.writeAttribute(QStringLiteral("font-size"), QString::number(titlesize));
    writer.writeAttribute(QStringLiteral("font-weight"), QStringLiteral("bold"));
    svg.text(leftmargin, 21, Anchor::start, "#000000", titleof(report));
    writer.writeEndElement();
    drawlegend(svg, bars);
    drawaxes(svg, frame, bars.gas);
    drawbars(svg, frame, bars);
    if (report.withcosts)
        drawcosts(svg, frame, bars);
    drawlabels(svg, frame, bars);
    // With no quarter hours there are no bars, and the axes fall back to a scale from 0 to 1; the
    // text explains the empty plot.
    if (report.quarters == 0)
        svg.text(frame.left + frame.width / 2, frame.plottop + frame.height / 2, Anchor::middle, axiscolour,
                 QStringLiteral("no readings"));
    // Closes the svg element; the groups opened above have already been ended.
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

bool writereportchart(const Report &report, const QString &path, QString &error)
{
    // QSaveFile writes to a temporary file and replaces path only in commit(), so a failed write
    // leaves an existing chart as it was.
    QSaveFile file(path);
    // The order counts: each step runs only if the one before succeeded, and commit() comes last
    // because it makes the result visible.
    if (!file.open(QIODevice::WriteOnly) || file.write(reportchartsvg(report)) < 0 || !file.commit()) {
        error = QStringLiteral("cannot write chart %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
