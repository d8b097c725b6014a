/*
 * Reads a tariff from an INI file and works out what a kWh costs at a given moment. readtariff
 * goes through the file section by section, and its helpers fill a PriceRule for import and export
 * and a CapacityRule. A bad entry is noted in the Reader's list of problems and reading goes on,
 * so one run can tell several mistakes. The caller must look at the returned list, as the tariff
 * is filled with whatever did read. Later, PriceRule::priceat chooses between the dynamic series,
 * the slots, the registers and the flat price. The parser and the lookup share one convention: bit
 * 0 of a WeekdaySet is Monday, and a range whose end lies before its start runs into the next day.
 */
#include "costs/tariff.h"

#include "settings/inilines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// The place in this list is the day's bit number in a WeekdaySet, so the order matters. The names
// are lower case because weekdayset lowers its input before looking them up.
const QStringList daynames = {QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                              QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                              QStringLiteral("sun")};

// Minutes since midnight from "7", "07" or "07:30" (420, 420 and 450). Hour 24 is taken only as
// the end of a range and without minutes, giving 1440, so that a range can reach the end of the
// day.
std::optional<int> minuteofday(const QString &text, bool end)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})(?::(\\d{2}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    if (minute > 59 || hour > 24 || (hour == 24 && (minute || !end)))
        return std::nullopt;
    return hour * 60 + minute;
}

// Adds the tariff's own checks to IniChecker. Its methods note a problem at the key concerned and
// return, leaving it to the caller to carry on with a default or without a value.
class Reader : public IniChecker {
public:
    using IniChecker::IniChecker;

    // Catches misspelt keys, which would otherwise be ignored and leave a price out unnoticed.
    void unknownkeys(const QString &section, const QStringList &known)
    {
        for (const QString &key : keys(section))
            if (!known.contains(key))
                atkey(section, key, QStringLiteral("unknown key (known: %1)").arg(known.join(QStringLiteral(", "))));
    }

    // A number in the C locale, whatever the user's; none with a problem told.
    std::optional<double> number(const QString &section, const QString &key, double least, double most)
    {
        // A missing key is no problem, just no value. Callers that add value_or get their default
        // both for a missing key and for a bad one, and only the bad one is reported.
        if (!has(section, key))
            return std::nullopt;
        const QString written = text(section, key);
        bool ok = false;
        const double value = written.toDouble(&ok);
        // Must precede the range test: NaN compares false with both bounds and would pass it.
        if (!ok || !std::isfinite(value)) {
            atkey(section, key, QStringLiteral("'%1' is no number (write 0.28, with a point)").arg(written));
            return std::nullopt;
        }
        if (value < least || value > most) {
            atkey(section, key, QStringLiteral("%1 lies outside %2..%3").arg(written).arg(least).arg(most));
            return std::nullopt;
        }
        return value;
    }
};

// Prices of a kWh may be negative (dynamic and some export tariffs), within reason.
constexpr double lowestprice = -100;
constexpr double highestprice = 100;

// Each key names weekdays and its value lists ranges with prices, as in mon-fri = 07:00-21:00
// 0.30, 21:00-07:00 0.22. A bad piece is reported and left out while the others are still taken.
// Slots are appended to the rule.
void readslots(Reader &reader, const QString &section, PriceRule &rule)
{
    struct Held {
        WeekdaySet days;
        DayRange range;
        QString key;
    };
    std::vector<Held> held;
    for (const QString &key : reader.keys(section)) {
        const std::optional<WeekdaySet> days = weekdayset(key);
        if (!days) {
            reader.atkey(section, key, QStringLiteral("no weekdays (write mon, mon-fri, sat-sun)"));
            continue;
        }
        const QStringList ranges = reader.text(section, key).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (ranges.isEmpty())
            reader.atkey(section, key, QStringLiteral("no time ranges (write 07:00-21:00 0.30, 21:00-07:00 0.22)"));
        for (const QString &each : ranges) {
            // simplified turns any run of blanks into one, so a good entry splits into exactly two
            // parts. "07:00 - 21:00 0.30", with blanks around the dash, gives four and is refused.
            const QStringList parts = each.simplified().split(QLatin1Char(' '));
            const std::optional<DayRange> range = parts.size() == 2 ? dayrange(parts.at(0)) : std::nullopt;
            bool ok = false;
            const double price = parts.size() == 2 ? parts.at(1).toDouble(&ok) : 0;
            if (!range || !ok || !std::isfinite(price) || price < lowestprice || price > highestprice) {
                reader.atkey(section, key, QStringLiteral("'%1' is no range and price like 07:00-21:00 0.30").arg(each.trimmed()));
                continue;
            }
            // Split a range past midnight into its two days' parts to compare them.
            const auto overlaps = [](WeekdaySet a, const DayRange &ra, WeekdaySet b, const DayRange &rb) {
                // Walks one week in quarter-hour steps and asks at each step whether both slots
                // hold.
                for (int day = 0; day < 7; ++day) {
                    for (int minute = 0; minute < 1440; minute += 15) {
                        const WeekdaySet bit = 1u << day;
                        const WeekdaySet before = 1u << ((day + 6) % 7);
                        // A range past midnight belongs to the day it starts on, so its morning
                        // part is looked up under the day before. For sat 21:00-07:00, Sunday
                        // 06:00 (minute 360) holds because Saturday's bit is set and 360 < 420; it
                        // thus clashes with sun 06:00-08:00. Equal ends cannot occur, as dayrange
                        // refuses them.
                        const auto holds = [&](WeekdaySet set, const DayRange &r) {
                            if (r.from < r.to)
                                return (set & bit) && r.holds(minute);
                            return ((set & bit) && minute >= r.from) || ((set & before) && minute < r.to);
                        };
                        if (holds(a, ra) && holds(b, rb))
                            return true;
                    }
                }
                return false;
            };
            bool clash = false;
            // The list also holds the earlier ranges of this same key, so two ranges on one line
            // are compared too.
            for (const Held &other : held) {
                if (overlaps(*days, *range, other.days, other.range)) {
                    reader.atkey(section, key, QStringLiteral("'%1' overlaps a slot of %2").arg(each.trimmed(), other.key));
                    clash = true;
                    break;
                }
            }
            if (clash)
                continue;
            // Only accepted slots are remembered, so a refused one does not cause further clashes.
            // The key is kept to name the other side in the message.
            held.push_back({*days, *range, key});
            rule.timeslots.push_back({*days, *range, price});
        }
    }
}

// Reads the plain keys of [import] or [export]; the slots have their own sections. given is set
// even if the section turns out empty or faulty.
void readpricerule(Reader &reader, const QString &section, PriceRule &rule)
{
    rule.given = true;
    reader.unknownkeys(section, {QStringLiteral("price"), QStringLiteral("t1"), QStringLiteral("t2"),
                                 QStringLiteral("t3"), QStringLiteral("t4"), QStringLiteral("dynamic"),
                                 QStringLiteral("charges"), QStringLiteral("tax")});
    rule.price = reader.number(section, QStringLiteral("price"), lowestprice, highestprice);
    // t1 to t4 go to indexes 0 to 3, the numbering that priceat's registerindex uses.
    for (int index = 0; index < 4; ++index)
        rule.registers[index] = reader.number(section, QStringLiteral("t%1").arg(index + 1), lowestprice, highestprice);
    rule.charges = reader.number(section, QStringLiteral("charges"), lowestprice, highestprice).value_or(0);
    // A fraction, not a percentage: 0.21 stands for 21 %, and 21 is refused as out of range.
    rule.tax = reader.number(section, QStringLiteral("tax"), 0, 1).value_or(0);
    if (reader.has(section, QStringLiteral("dynamic"))) {
        rule.dynamicfile = reader.text(section, QStringLiteral("dynamic"));
        // A relative name is taken from the tariff file's directory, not from where the program
        // was started. An absolute one passes through filePath unchanged.
        const QString file = QDir(QFileInfo(reader.path).absolutePath()).filePath(rule.dynamicfile);
        PriceSeries series;
        QString error;
        if (rule.dynamicfile.isEmpty())
            reader.atkey(section, QStringLiteral("dynamic"), QStringLiteral("no price file named"));
        else if (!readpricefile(file, series, error))
            reader.atkey(section, QStringLiteral("dynamic"), error);
        else
            rule.dynamic = std::move(series);
    }
}

// Keys that are missing or do not read leave the CapacityRule at the values it was created with.
void readcapacity(Reader &reader, Tariff &tariff)
{
    const QString section = QStringLiteral("capacity");
    reader.unknownkeys(section, {QStringLiteral("price"), QStringLiteral("window"), QStringLiteral("count"),
                                 QStringLiteral("distinct-days"), QStringLiteral("days"), QStringLiteral("hours"),
                                 QStringLiteral("night-weight"), QStringLiteral("night"), QStringLiteral("floor"),
                                 QStringLiteral("months")});
    CapacityRule &rule = tariff.capacity;
    tariff.capacityprice = reader.number(section, QStringLiteral("price"), 0, 100000);
    // number only bounds the value, so 30 gets past it; the inner test then allows nothing but the
    // two ends.
    if (const auto window = reader.number(section, QStringLiteral("window"), 15, 60)) {
        if (*window != 15 && *window != 60)
            reader.atkey(section, QStringLiteral("window"), QStringLiteral("%1 is neither 15 nor 60 (minutes)").arg(*window));
        else
            rule.window = int(*window);
    }
    // The upper bound, 2976, is the number of quarter hours in a month of 31 days.
    if (const auto count = reader.number(section, QStringLiteral("count"), 1, 31 * 96)) {
        if (*count != std::floor(*count))
            reader.atkey(section, QStringLiteral("count"), QStringLiteral("is no whole number"));
        rule.count = int(*count);
    }
    if (reader.has(section, QStringLiteral("distinct-days"))) {
        const QString written = reader.text(section, QStringLiteral("distinct-days")).toLower();
        if (written == QLatin1String("true") || written == QLatin1String("yes") || written == QLatin1String("1"))
            rule.distinctdays = true;
        else if (written == QLatin1String("false") || written == QLatin1String("no") || written == QLatin1String("0"))
            rule.distinctdays = false;
        else
            reader.atkey(section, QStringLiteral("distinct-days"), QStringLiteral("'%1' is neither true nor false").arg(written));
    }
    if (reader.has(section, QStringLiteral("days"))) {
        const QString written = reader.text(section, QStringLiteral("days"));
        if (const auto days = weekdayset(written))
            rule.days = *days;
        else
            reader.atkey(section, QStringLiteral("days"), QStringLiteral("'%1' names no weekdays (write mon-fri)").arg(written));
    }
    // Both keys hold a range in the same form and differ only in where it is stored. Either may
    // run past midnight, such as 22-07.
    for (const QString &key : {QStringLiteral("hours"), QStringLiteral("night")}) {
        if (!reader.has(section, key))
            continue;
        const QString written = reader.text(section, key);
        const std::optional<DayRange> range = dayrange(written);
        if (!range)
            reader.atkey(section, key, QStringLiteral("'%1' is no range of hours (write 07-19)").arg(written));
        else
            (key == QLatin1String("hours") ? rule.hours : rule.night) = *range;
    }
    // Falls back on the rule's present value rather than on a number written here, so the defaults
    // stay in one place, the type itself.
    rule.nightweight = reader.number(section, QStringLiteral("night-weight"), 0, 10).value_or(rule.nightweight);
    rule.floor = reader.number(section, QStringLiteral("floor"), 0, 100000).value_or(rule.floor);
    if (const auto months = reader.number(section, QStringLiteral("months"), 1, 120)) {
        if (*months != std::floor(*months))
            reader.atkey(section, QStringLiteral("months"), QStringLiteral("is no whole number"));
        rule.months = int(*months);
    }
}

}  // namespace

// True when at least one register has its own price. What counts is that a price is given, so a
// register priced at 0 counts too. With a dynamic series the answer is no, because priceat then
// does not look at the registers.
bool PriceRule::perregister() const
{
    if (dynamic)
        return false;
    return std::any_of(registers.cbegin(), registers.cend(), [](const auto &each) { return bool(each); });
}

// utc and local must be the same instant: the dynamic series is looked up by the first, the
// weekday slots by the second. registerindex counts from 0, and one outside 0..3 means no register
// is known, so the flat price is used unless a slot holds.
std::optional<double> PriceRule::priceat(std::int64_t utc, const QDateTime &local, int registerindex) const
{
    std::optional<double> base;
    if (dynamic) {
        // A gap in the series gives no price at all; it does not fall back on the flat price.
        base = dynamic->at(utc);
    } else {
        const int day = local.date().dayOfWeek();
        const int minute = local.time().hour() * 60 + local.time().minute();
        // Qt counts Monday as 1 and Sunday as 7, one more than the bit number. The day before is
        // day - 2, written as + 5 modulo 7 to stay positive: Monday gives 6 (Sunday) and Tuesday
        // gives 0 (Monday).
        const WeekdaySet bit = 1u << (day - 1);
        const WeekdaySet before = 1u << ((day + 5) % 7);
        for (const PriceSlot &slot : timeslots) {
            const DayRange &r = slot.range;
            // An evening and the morning after it are tested against different days. A fri
            // 21:00-07:00 slot holds on Friday from minute 1260 and on Saturday before minute 420,
            // but not early on Friday.
            const bool holds = r.from < r.to ? (slot.days & bit) && r.holds(minute)
                                             : ((slot.days & bit) && minute >= r.from)
                                                   || ((slot.days & before) && minute < r.to);
            if (holds) {
                base = slot.price;
                break;
            }
        }
        // A register without a price of its own falls through to the flat price.
        if (!base && registerindex >= 0 && registerindex < 4)
            base = registers[registerindex];
        if (!base)
            base = price;
    }
    if (!base)
        return std::nullopt;
    // Charges are added before tax, so they are taxed too: (0.10 + 0.12) * 1.21 = 0.2662. A
    // negative price goes the same way: (-0.20 + 0.12) * 1.21 = -0.0968.
    return (*base + charges) * (1 + tax);
}

// True only when the rule asks for the single highest quarter hour, on all days and at all hours,
// without a night weight. With any other setting a plain monthly peak would be a different figure
// from the one the rule wants.
bool CapacityRule::meterpeaksapply() const
{
    return window == 15 && count == 1 && days == everyday && hours.from == 0 && hours.to == 1440 && nightweight == 1;
}

// Takes one day or a range of days, in upper or lower case. A single day splits into one part,
// which is then both first and last.
std::optional<WeekdaySet> weekdayset(const QString &text)
{
    const QStringList ends = text.trimmed().toLower().split(QLatin1Char('-'));
    if (ends.size() > 2)
        return std::nullopt;
    const int first = daynames.indexOf(ends.front().trimmed());
    const int last = daynames.indexOf(ends.back().trimmed());
    if (first < 0 || last < 0)
        return std::nullopt;
    WeekdaySet set = 0;
    // Goes round the week, so fri-mon sets Friday, Saturday, Sunday and Monday. The end is tested
    // after the bit is set; that way a single day gets its bit, and tue-mon covers all seven
    // before it stops.
    for (int day = first;; day = (day + 1) % 7) {
        set |= 1u << day;
        if (day == last)
            break;
    }
    return set;
}

std::optional<DayRange> dayrange(const QString &text)
{
    const QStringList ends = text.trimmed().split(QLatin1Char('-'));
    if (ends.size() != 2)
        return std::nullopt;
    const std::optional<int> from = minuteofday(ends.at(0), false);
    const std::optional<int> to = minuteofday(ends.at(1), true);
    // Equal ends are refused because they could mean either nothing or a whole day. A whole day is
    // written 00-24, which gives 0 and 1440.
    if (!from || !to || *from == *to)
        return std::nullopt;
    return DayRange{*from, *to};
}

// Returns the problems found, an empty list when there are none. If the file cannot be opened,
// that is the only problem and the tariff holds nothing but its path.
QStringList readtariff(const QString &path, Tariff &tariff)
{
    tariff = Tariff();
    tariff.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("%1: cannot read the tariff: %2").arg(path, file.errorString())};
    // The file is read twice: this scan, of at most 1 MiB, supplies the sections and the line
    // numbers, and QSettings opens the path itself. The Reader works with both.
    const IniLines lines = scaninilines(path, file.read(1024 * 1024));
    QSettings settings(path, QSettings::IniFormat);
    Reader reader(path, lines, settings);
    if (settings.status() != QSettings::NoError)
        reader.atfile(QStringLiteral("QSettings cannot read it as an INI file"));
    const QStringList known = {QStringLiteral("import"), QStringLiteral("import-slots"), QStringLiteral("export"),
                               QStringLiteral("export-slots"), QStringLiteral("gas"), QStringLiteral("fixed"),
                               QStringLiteral("capacity")};
    QStringList sections = lines.sections.keys();
    // Sorted by line number so that unknown sections are reported in the order they stand in the
    // file.
    std::sort(sections.begin(), sections.end(),
              [&lines](const QString &a, const QString &b) { return lines.sections.value(a) < lines.sections.value(b); });
    for (const QString &section : sections)
        if (!known.contains(section))
            reader.atsection(section, QStringLiteral("unknown section (known: [%1])").arg(known.join(QStringLiteral("], ["))));
    if (lines.sections.contains(QStringLiteral("import")))
        readpricerule(reader, QStringLiteral("import"), tariff.import);
    if (lines.sections.contains(QStringLiteral("export")))
        readpricerule(reader, QStringLiteral("export"), tariff.exported);
    if (lines.sections.contains(QStringLiteral("import-slots"))) {
        // Slots alone are enough for a rule, so [import-slots] without [import] still marks import
        // as given.
        tariff.import.given = true;
        readslots(reader, QStringLiteral("import-slots"), tariff.import);
    }
    if (lines.sections.contains(QStringLiteral("export-slots"))) {
        tariff.exported.given = true;
        readslots(reader, QStringLiteral("export-slots"), tariff.exported);
    }
    // Has to wait until the slots are read, as they may conflict with a dynamic price named in
    // another section.
    for (PriceRule *rule : {&tariff.import, &tariff.exported}) {
        const QString section = rule == &tariff.import ? QStringLiteral("import") : QStringLiteral("export");
        if (rule->dynamic && (!rule->timeslots.empty() || rule->price || rule->perregister()))
            reader.atkey(section, QStringLiteral("dynamic"), QStringLiteral("a dynamic price leaves no room for price, t1..t4 or slots"));
    }
    if (lines.sections.contains(QStringLiteral("gas"))) {
        reader.unknownkeys(QStringLiteral("gas"), {QStringLiteral("price"), QStringLiteral("tax")});
        const std::optional<double> price = reader.number(QStringLiteral("gas"), QStringLiteral("price"), lowestprice, highestprice);
        const double tax = reader.number(QStringLiteral("gas"), QStringLiteral("tax"), 0, 1).value_or(0);
        // Gas has one fixed price, so the tax can be worked in once here: 1.10 with tax 0.21 is
        // stored as 1.331. The tax is read even without a price, so that a bad value is still
        // reported.
        if (price)
            tariff.gasprice = *price * (1 + tax);
    }
    if (lines.sections.contains(QStringLiteral("fixed"))) {
        reader.unknownkeys(QStringLiteral("fixed"), {QStringLiteral("day")});
        tariff.fixedday = reader.number(QStringLiteral("fixed"), QStringLiteral("day"), -1000, 1000);
    }
    if (lines.sections.contains(QStringLiteral("capacity")))
        readcapacity(reader, tariff);
    // An empty file would otherwise pass without a word. If there are problems already, they
    // explain it better than this message would.
    if (sections.isEmpty() && reader.problems.isEmpty())
        reader.atfile(QStringLiteral("no section: nothing is priced (see [import], [export], [gas], [fixed], [capacity])"));
    return reader.problems;
}
