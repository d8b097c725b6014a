#include "telegram/units.h"

#include "telegram/utf8.h"

#include <QStringList>

#include <array>

namespace {

struct KnownUnit {
    std::string_view spelling;
    QString text;
};

// The places in knownunits of the units nearly every line sends.
enum UsualUnit { kwh = 0, kw = 1, volt = 2, ampere = 3, cubicmetre = 4 };
static_assert(cubicmetre + 1 == usualunits, "usualunit numbers the usual units from 1");

const std::array<KnownUnit, 22> &knownunits()
{
    static const std::array<KnownUnit, 22> units = {{
        {"kWh", QStringLiteral("kWh")}, {"kW", QStringLiteral("kW")},    {"V", QStringLiteral("V")},
        {"A", QStringLiteral("A")},     {"m3", QStringLiteral("m3")},    {"s", QStringLiteral("s")},
        {"Wh", QStringLiteral("Wh")},   {"W", QStringLiteral("W")},      {"kvarh", QStringLiteral("kvarh")},
        {"varh", QStringLiteral("varh")}, {"kvar", QStringLiteral("kvar")}, {"var", QStringLiteral("var")},
        {"kVA", QStringLiteral("kVA")}, {"VA", QStringLiteral("VA")},    {"GJ", QStringLiteral("GJ")},
        {"Hz", QStringLiteral("Hz")},   {"kVAh", QStringLiteral("kVAh")}, {"VAh", QStringLiteral("VAh")},
        {"kV", QStringLiteral("kV")},   {"kA", QStringLiteral("kA")},    {"kHz", QStringLiteral("kHz")},
        {"MWh", QStringLiteral("MWh")},
    }};
    return units;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameignoringcase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

int usualunit(std::string_view sent)
{
    // Told without the table, whose first use is guarded: a walk asks for
    // the unit of every line, and no call is left to make for these.
    switch (sent.size()) {
    case 1:
        if (sent[0] == 'V')
            return volt + 1;
        if (sent[0] == 'A')
            return ampere + 1;
        break;
    case 2:
        if (sent[0] == 'k' && sent[1] == 'W')
            return kw + 1;
        if (sent[0] == 'm' && sent[1] == '3')
            return cubicmetre + 1;
        break;
    case 3:
        if (sent[0] == 'k' && sent[1] == 'W' && sent[2] == 'h')
            return kwh + 1;
        break;
    default:
        break;
    }
    return 0;
}

const QString &usualunittext(int usual)
{
    return knownunits()[static_cast<std::size_t>(usual - 1)].text;
}

namespace {

// The shared text of sent when it is a unit of units spelt exactly so;
// nullptr otherwise.
const QString *listedunit(const std::array<KnownUnit, 22> &units, std::string_view sent)
{
    for (const KnownUnit &unit : units) {
        if (unit.spelling == sent)
            return &unit.text;
    }
    return nullptr;
}

// listedunit, the units of nearly every line told first without going
// through the table. Handing out the table's own text, not a copy, spares
// every line a QString made and dropped: some 230 instructions a walk of
// the benchmark's DSMR 5.0 telegram (callgrind).
const QString *exactunit(std::string_view sent)
{
    if (const int usual = usualunit(sent))
        return &usualunittext(usual);
    return listedunit(knownunits(), sent);
}

}  // namespace

QString sentunittext(std::string_view sent)
{
    if (sent.empty())
        return QString();
    const QString *known = exactunit(sent);
    return known ? *known : utf8text(sent);
}

QString unittext(std::string_view sent)
{
    if (sent.empty())
        return QString();
    if (const QString *known = exactunit(sent))
        return *known;
    for (const KnownUnit &unit : knownunits()) {
        if (sameignoringcase(unit.spelling, sent))
            return unit.text;
    }
    return utf8text(sent);
}

bool unitshift(const QString &sent, const QString &wanted, int &shift)
{
    // Nearly every line sends its code's unit, which is then the same
    // shared text: told apart without comparing characters.
    if (sent.constData() == wanted.constData() || sent.isEmpty() || wanted.isEmpty() || sent == wanted)
        return false;
    struct Scale {
        QLatin1String sent;
        QLatin1String wanted;
        int shift;
    };
    static const Scale scales[] = {
        {QLatin1String("Wh"), QLatin1String("kWh"), -3},     {QLatin1String("W"), QLatin1String("kW"), -3},
        {QLatin1String("varh"), QLatin1String("kvarh"), -3}, {QLatin1String("var"), QLatin1String("kvar"), -3},
        {QLatin1String("VAh"), QLatin1String("kVAh"), -3},   {QLatin1String("VA"), QLatin1String("kVA"), -3},
        {QLatin1String("MWh"), QLatin1String("kWh"), 3},     {QLatin1String("kV"), QLatin1String("V"), 3},
        {QLatin1String("kA"), QLatin1String("A"), 3},        {QLatin1String("kHz"), QLatin1String("Hz"), 3},
    };
    for (const Scale &scale : scales) {
        if (sent == scale.sent && wanted == scale.wanted) {
            shift = scale.shift;
            return true;
        }
    }
    return false;
}
