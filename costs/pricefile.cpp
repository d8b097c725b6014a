/*
 * Turns the bytes of a price file into one sorted list of quarter-hour prices. readpricefile loads
 * the bytes, picks the XML or the CSV reader by how they begin, and puts the path before the error
 * either one gives. Both readers collect Interval records, which may be longer than a quarter
 * hour, and hand them to mergeintervals to be cut into quarters, ranked and passed to
 * PriceSeries::fromquarters. The readers empty the caller's series first and fill it only in that
 * last step, so a document refused halfway leaves no partial prices. Lookups then go through
 * PriceSeries::at, a binary search that relies on the order fromquarters made.
 */
#include "costs/pricefile.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t quarter = 900;

// Rounds down for times before 1970 too. C++ division rounds toward zero, so -1 / 900 is 0 with
// remainder -1; the step down makes it quarter -1, which starts at -900. 1000 gives 900.
std::int64_t floorquarter(std::int64_t seconds)
{
    std::int64_t q = seconds / quarter;
    if (seconds % quarter < 0)
        --q;
    return q * quarter;
}

// "2025-10-25T22:00Z" or with seconds; UTC only.
std::optional<std::int64_t> utctime(const QString &text)
{
    // The seconds are optional and the Z is not, so a time with another offset is refused rather
    // than read as if it were UTC.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})(?::(\\d{2}))?Z$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    // Hour 24 is let through only as 24:00 or 24:00:00, the midnight that ends the day.
    if (!date.isValid() || hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second)))
        return std::nullopt;
    // The time is added as seconds instead of going through QTime, which does not accept hour 24:
    // 2025-10-25T24:00Z becomes 2025-10-26T00:00Z. UTC has no clock changes, so hour * 3600 holds
    // on any day.
    return QDateTime(date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() + hour * 3600 + minute * 60 + second;
}

// Minutes of one interval, or none for a resolution that is not handled. PT60M and PT1H are two
// spellings of the same length.
std::optional<int> resolutionminutes(const QString &text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("PT15M"))
        return 15;
    if (t == QLatin1String("PT30M"))
        return 30;
    if (t == QLatin1String("PT60M") || t == QLatin1String("PT1H"))
        return 60;
    return std::nullopt;
}

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);  // C locale, whatever the user's
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// One interval of a series before the series are merged.
struct Interval {
    std::int64_t start;
    std::int64_t end;
    double price;  // EUR per kWh
    int minutes;   // the resolution it came in
    int order;     // the series' place in the file
};

// Cuts the intervals into quarters in order of preference and leaves the choice between duplicates
// to fromquarters, which keeps the first. Starts must lie on quarter hours, which both readers
// check before they get here. prices is written only on success.
bool mergeintervals(std::vector<Interval> intervals, PriceSeries &prices, QString &error)
{
    // Finer resolution first, then file order. If a PT60M series gives 0.10 for 10:00 to 11:00 and
    // a PT15M series gives 0.14 for 10:15, the 0.14 is appended earlier and wins that quarter,
    // while the other three keep 0.10.
    std::stable_sort(intervals.begin(), intervals.end(), [](const Interval &a, const Interval &b) {
        return a.minutes != b.minutes ? a.minutes < b.minutes : a.order < b.order;
    });
    std::vector<std::pair<std::int64_t, double>> quarters;
    for (const Interval &each : intervals) {
        for (std::int64_t at = each.start; at < each.end; at += quarter) {
            // Counts quarters before duplicates are dropped, so overlapping series use up the
            // limit together. Testing before each append bounds the memory however long the
            // intervals are.
            if (quarters.size() >= maximumpricequarters) {
                error = QStringLiteral("more than %1 quarter hours of prices").arg(maximumpricequarters);
                return false;
            }
            quarters.emplace_back(at, each.price);
        }
    }
    prices = PriceSeries::fromquarters(std::move(quarters));
    return true;
}

// One price of a Period as written in the XML: position counts from 1 and price is still in EUR
// per MWh. closeperiod converts both.
struct Point {
    int position;
    double price;
};

// Gathers a Period while its elements are read. Nothing is worked out until its end tag, because
// the points need the start, the end and the resolution together. The two flags tell a missing
// time from one that is 0, which is a valid time.
struct Period {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool hasstart = false;
    bool hasend = false;
    int minutes = 0;  // none yet
    std::vector<Point> points;
    qint64 line = 0;
};

}  // namespace

// Any second within a quarter finds that quarter's price: 1000 looks up 900.
std::optional<double> PriceSeries::at(std::int64_t utcseconds) const
{
    const std::int64_t start = floorquarter(utcseconds);
    const auto found = std::lower_bound(prices.cbegin(), prices.cend(), start,
                                        [](const std::pair<std::int64_t, double> &each, std::int64_t key) {
                                            return each.first < key;
                                        });
    // lower_bound gives the first quarter not before the one asked for, which in a gap is a later
    // one. Without comparing the start, a gap would borrow the price after it.
    if (found == prices.cend() || found->first != start)
        return std::nullopt;
    return found->second;
}

PriceSeries PriceSeries::fromquarters(std::vector<std::pair<std::int64_t, double>> quarters)
{
    // The sort must be stable: unique keeps the first of equal starts, and mergeintervals relies
    // on that being the one it put first.
    std::stable_sort(quarters.begin(), quarters.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    quarters.erase(std::unique(quarters.begin(), quarters.end(),
                               [](const auto &a, const auto &b) { return a.first == b.first; }),
                   quarters.end());
    PriceSeries series;
    series.prices = std::move(quarters);
    return series;
}

// Walks the XML once, with flags for the elements it is inside of. Leaf values are taken with
// readElementText, which also consumes their end tags, so the end branch sees just the containers.
// Elements it does not know are passed over.
bool readentsoeprices(const QByteArray &xml, PriceSeries &prices, QString &error)
{
    prices = PriceSeries();
    QXmlStreamReader reader(xml);
    std::vector<Interval> intervals;
    QString curvetype;
    QString currency;
    QString unit;
    int series = 0;
    bool inseries = false;
    bool rootseen = false;
    Period period;
    bool inperiod = false;
    bool intimeinterval = false;
    int position = 0;
    bool hasposition = false;
    double amount = 0;
    bool hasamount = false;
    bool inpoint = false;
    QString doctype;
    QString reason;

    // Returns false so that a caller can report and leave in one statement. The line is where the
    // reader stands when the problem is noticed; for closeperiod that is the Period's end tag.
    const auto fail = [&](const QString &what) {
        error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(what);
        return false;
    };
    // Checks a finished Period and turns its points into intervals. It uses the series' curve type
    // and number as they stand at that moment, so it must run before the next TimeSeries resets
    // them.
    const auto closeperiod = [&]() -> bool {
        if (!period.hasstart || !period.hasend)
            return fail(QStringLiteral("a Period without its timeInterval start and end"));
        // Must come before the divisions below, since the step would be 0.
        if (period.minutes == 0)
            return fail(QStringLiteral("a Period without a resolution of PT15M, PT30M or PT60M"));
        const std::int64_t step = std::int64_t(period.minutes) * 60;
        if (period.start % quarter != 0 || period.end % quarter != 0 || period.end <= period.start)
            return fail(QStringLiteral("a Period's timeInterval is not whole quarter hours"));
        const std::int64_t count = (period.end - period.start) / step;
        if ((period.end - period.start) % step != 0)
            return fail(QStringLiteral("a Period's timeInterval is no whole number of its resolution"));
        // This bound also makes the later cast of count to int fit.
        if (count > std::int64_t(maximumpricequarters))
            return fail(QStringLiteral("a Period of more than %1 intervals").arg(maximumpricequarters));
        // Points may come in any order in the file. Sorting puts equal positions side by side for
        // the duplicate test and makes the next point the end of a repeated price.
        std::sort(period.points.begin(), period.points.end(),
                  [](const Point &a, const Point &b) { return a.position < b.position; });
        const bool repeats = curvetype == QLatin1String("A03");
        for (std::size_t at = 0; at < period.points.size(); ++at) {
            const Point &point = period.points[at];
            if (point.position < 1 || point.position > count)
                return fail(QStringLiteral("position %1 lies outside its Period of %2 intervals")
                                .arg(point.position)
                                .arg(count));
            if (at > 0 && period.points[at - 1].position == point.position)
                return fail(QStringLiteral("position %1 is given twice").arg(point.position));
            // upto is the first position no longer covered. In a Period of 4 intervals with
            // positions 1 and 3, A03 makes point 1 cover 1 and 2 (upto 3) and point 3 cover 3 and
            // 4 (upto 5). Any other curve type makes each cover itself alone, leaving 2 and 4
            // without a price. Positions before the first one given stay empty in both cases.
            const int upto = repeats && at + 1 < period.points.size() ? period.points[at + 1].position
                             : repeats                                ? int(count) + 1
                                                                      : point.position + 1;
            // Position 1 starts at the Period's start, hence the minus one. Dividing by 1000 turns
            // EUR per MWh into EUR per kWh: 95.5 becomes 0.0955.
            intervals.push_back({period.start + (point.position - 1) * step, period.start + (upto - 1) * step,
                                 point.price / 1000.0, period.minutes, series});
        }
        return true;
    };

    // Stops at the end of the document or at the first XML error; which of the two it was is asked
    // after the loop.
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            // The root element decides what the rest means. An acknowledgement is read on for its
            // reason text, and any other root but a publication ends the reading here.
            if (!rootseen) {
                rootseen = true;
                if (name == QLatin1String("Acknowledgement_MarketDocument"))
                    doctype = QStringLiteral("ack");
                else if (name != QLatin1String("Publication_MarketDocument"))
                    return fail(QStringLiteral("no Publication_MarketDocument but %1").arg(name.toString()));
                continue;
            }
            if (doctype == QLatin1String("ack")) {
                if (name == QLatin1String("text"))
                    reason = reader.readElementText().trimmed();
                continue;
            }
            // Only a type outside a TimeSeries is the document's own.
            if (name == QLatin1String("type") && !inseries) {
                const QString type = reader.readElementText().trimmed();
                if (type != QLatin1String("A44"))
                    return fail(QStringLiteral("document type %1, not A44 (day-ahead prices)").arg(type));
                doctype = type;
            } else if (name == QLatin1String("TimeSeries")) {
                inseries = true;
                ++series;
                // A series that leaves out its curve type must not inherit the one before it.
                curvetype.clear();
                currency.clear();
                unit.clear();
            } else if (inseries && name == QLatin1String("curveType")) {
                curvetype = reader.readElementText().trimmed();
            } else if (inseries && name == QLatin1String("currency_Unit.name")) {
                currency = reader.readElementText().trimmed();
                if (currency != QLatin1String("EUR"))
                    return fail(QStringLiteral("prices in %1, not EUR").arg(currency));
            } else if (inseries && name == QLatin1String("price_Measure_Unit.name")) {
                unit = reader.readElementText().trimmed();
                if (unit.compare(QLatin1String("MWH"), Qt::CaseInsensitive) != 0)
                    return fail(QStringLiteral("prices per %1, not per MWH").arg(unit));
            } else if (inseries && name == QLatin1String("Period")) {
                period = Period();
                period.line = reader.lineNumber();
                inperiod = true;
            } else if (inperiod && name == QLatin1String("timeInterval")) {
                intimeinterval = true;
            } else if (intimeinterval && (name == QLatin1String("start") || name == QLatin1String("end"))) {
                // Decided before readElementText, because name refers into the reader and that
                // call moves the reader on.
                const bool isstart = name == QLatin1String("start");
                const QString text = reader.readElementText();
                const std::optional<std::int64_t> time = utctime(text);
                if (!time)
                    return fail(QStringLiteral("'%1' is no UTC time like 2025-10-25T22:00Z").arg(text.left(40)));
                (isstart ? period.start : period.end) = *time;
                (isstart ? period.hasstart : period.hasend) = true;
            } else if (inperiod && name == QLatin1String("resolution")) {
                const QString text = reader.readElementText();
                period.minutes = resolutionminutes(text).value_or(0);
                if (period.minutes == 0)
                    return fail(QStringLiteral("resolution '%1' is none of PT15M, PT30M, PT60M").arg(text.left(20)));
            } else if (inperiod && name == QLatin1String("Point")) {
                inpoint = true;
                // position and amount outlive a Point. Clearing the flags keeps a Point that lacks
                // one of them from reusing the value of the Point before.
                hasposition = false;
                hasamount = false;
            } else if (inpoint && name == QLatin1String("position")) {
                const QString text = reader.readElementText();
                bool ok = false;
                const int value = text.trimmed().toInt(&ok);
                if (!ok)
                    return fail(QStringLiteral("position '%1' is no whole number").arg(text.left(20)));
                position = value;
                hasposition = true;
            } else if (inpoint && name == QLatin1String("price.amount")) {
                const QString text = reader.readElementText();
                const std::optional<double> read = number(text);
                if (!read)
                    return fail(QStringLiteral("price.amount '%1' is no number").arg(text.left(20)));
                amount = *read;
                hasamount = true;
            }
        } else if (reader.isEndElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Point") && inpoint) {
                inpoint = false;
                if (!hasposition || !hasamount)
                    return fail(QStringLiteral("a Point without its position and price.amount"));
                // Bounds the memory while reading; whether the positions fit the Period is known
                // only when it closes.
                if (period.points.size() >= maximumpricequarters)
                    return fail(QStringLiteral("more than %1 Points").arg(maximumpricequarters));
                period.points.push_back({position, amount});
            } else if (name == QLatin1String("timeInterval")) {
                intimeinterval = false;
            } else if (name == QLatin1String("Period") && inperiod) {
                inperiod = false;
                if (!closeperiod())
                    return false;
            } else if (name == QLatin1String("TimeSeries")) {
                inseries = false;
            }
        }
    }
    // Comes before the other checks: a file cut off in the middle may already have given whole
    // Periods, and these must not pass for the full document.
    if (reader.hasError())
        return fail(QStringLiteral("not well-formed XML: %1").arg(reader.errorString()));
    if (!rootseen) {
        error = QStringLiteral("no XML document");
        return false;
    }
    if (doctype == QLatin1String("ack")) {
        error = QStringLiteral("the platform sent no prices: %1").arg(reason.isEmpty() ? QStringLiteral("(no reason)") : reason);
        return false;
    }
    // Needed because series are read whether or not a type has been seen yet.
    if (doctype.isEmpty()) {
        error = QStringLiteral("no document type (A44)");
        return false;
    }
    if (intervals.empty()) {
        error = QStringLiteral("no prices in the document");
        return false;
    }
    return mergeintervals(std::move(intervals), prices, error);
}

// Reads all lines before making intervals, since how long a price holds depends on the start of
// the next line. The first bad line ends the reading.
bool readcsvprices(const QByteArray &csv, PriceSeries &prices, QString &error)
{
    prices = PriceSeries();
    struct Line {
        std::int64_t start;
        double price;
        int number;
    };
    std::vector<Line> lines;
    const QList<QByteArray> rows = csv.split('\n');
    bool first = true;
    for (int at = 0; at < rows.size(); ++at) {
        const int number = at + 1;
        // Trimming also removes the carriage return that splitting at '\n' leaves on Windows line
        // ends.
        const QString row = QString::fromUtf8(rows.at(at)).trimmed();
        if (row.isEmpty() || row.startsWith(QLatin1Char('#')))
            continue;
        // Only the first row that is neither blank nor a comment can be a heading. A later row
        // that starts with a letter fails as a bad time.
        const bool heading = first && !row.at(0).isDigit();
        first = false;
        if (heading)
            continue;
        const QStringList parts = row.split(QLatin1Char(','));
        if (parts.size() != 2) {
            error = QStringLiteral("line %1: not START,PRICE").arg(number);
            return false;
        }
        const QString starttext = parts.at(0).trimmed();
        static const QRegularExpression withoffset(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})$"));
        const QDateTime start = QDateTime::fromString(starttext, Qt::ISODate);
        // Qt reads an ISO time without an offset as local time, so the same file would mean other
        // hours on another machine. The pattern therefore demands the offset even where the time
        // itself is valid.
        if (!start.isValid() || !withoffset.match(starttext).hasMatch() || starttext.size() < 16) {
            error = QStringLiteral("line %1: '%2' is no ISO 8601 time with its offset").arg(number).arg(starttext.left(40));
            return false;
        }
        const std::int64_t seconds = start.toSecsSinceEpoch();
        if (seconds % quarter != 0) {
            error = QStringLiteral("line %1: %2 is not on a quarter hour").arg(number).arg(starttext);
            return false;
        }
        // The :: reaches the function above; the plain name is the line number here.
        const std::optional<double> price = ::number(parts.at(1));
        if (!price) {
            error = QStringLiteral("line %1: '%2' is no price in EUR per kWh").arg(number).arg(parts.at(1).trimmed().left(40));
            return false;
        }
        // Compared in UTC, so the hour that comes twice in autumn is in order: 02:00+02:00 is
        // followed by 02:00+01:00, which is 3600 seconds later.
        if (!lines.empty() && seconds <= lines.back().start) {
            error = QStringLiteral("line %1: %2 does not come after line %3").arg(number).arg(starttext).arg(lines.back().number);
            return false;
        }
        if (lines.size() >= maximumpricequarters) {
            error = QStringLiteral("line %1: more than %2 prices").arg(number).arg(maximumpricequarters);
            return false;
        }
        lines.push_back({seconds, *price, number});
    }
    if (lines.empty()) {
        error = QStringLiteral("no prices");
        return false;
    }
    std::vector<Interval> intervals;
    // Kept outside the loop so that the last line, which has no next, reuses the length of the one
    // before it, or an hour if it is alone.
    std::int64_t length = 3600;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        // Lines at 00:00, 00:15 and 02:00 hold for 15 minutes, for an hour (until 01:15, then a
        // gap) and for an hour. Since no price runs past the next start, the intervals never
        // overlap, and the 15 and 0 given below for resolution and order decide nothing.
        if (at + 1 < lines.size())
            length = std::min<std::int64_t>(3600, lines[at + 1].start - lines[at].start);
        intervals.push_back({lines[at].start, lines[at].start + length, lines[at].price, 15, 0});
    }
    return mergeintervals(std::move(intervals), prices, error);
}

bool readpricefile(const QString &path, PriceSeries &prices, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot read the prices: %2").arg(path, file.errorString());
        return false;
    }
    // Read at most a byte more than the largest file taken, so that a device
    // or a pipe without end cannot fill the memory.
    constexpr qint64 largest = 256 * 1024 * 1024;
    // The extra byte tells a file of exactly the largest size, which is taken, from a larger one,
    // which is refused instead of being cut.
    const QByteArray bytes = file.read(largest + 1);
    if (bytes.size() > largest) {
        error = QStringLiteral("%1: larger than %2 MB").arg(path).arg(largest / 1024 / 1024);
        return false;
    }
    const QByteArray start = bytes.left(64).trimmed();
    // The second test finds XML behind a UTF-8 byte order mark, which trimmed does not remove.
    const bool xml = start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<");
    QString why;
    const bool read = xml ? readentsoeprices(bytes, prices, why) : readcsvprices(bytes, prices, why);
    if (!read)
        error = QStringLiteral("%1: %2").arg(path, why);
    return read;
}
