#include "telegram/units.h"

#include "telegram/utf8.h"

#include <QStringList>

#include <array>

namespace {

struct KnownUnit {
    std::string_view spelling;
    QString text;
};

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

namespace {

// The shared text of sent when it is a usual unit spelt exactly so; a null
// QString otherwise.
QString exactunit(std::string_view sent)
{
    // The units of nearly every line first.
    switch (sent.size()) {
    case 1:
        if (sent[0] == 'V')
            return QStringLiteral("V");
        if (sent[0] == 'A')
            return QStringLiteral("A");
        break;
    case 2:
        if (sent[0] == 'k' && sent[1] == 'W')
            return QStringLiteral("kW");
        if (sent[0] == 'm' && sent[1] == '3')
            return QStringLiteral("m3");
        break;
    case 3:
        if (sent[0] == 'k' && sent[1] == 'W' && sent[2] == 'h')
            return QStringLiteral("kWh");
        break;
    default:
        break;
    }
    for (const KnownUnit &unit : knownunits()) {
        if (unit.spelling == sent)
            return unit.text;
    }
    return QString();
}

}  // namespace

QString sentunittext(std::string_view sent)
{
    if (sent.empty())
        return QString();
    QString known = exactunit(sent);
    if (known.isNull())
        return utf8text(sent);
    return known;
}

QString unittext(std::string_view sent)
{
    if (sent.empty())
        return QString();
    QString known = exactunit(sent);
    if (!known.isNull())
        return known;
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
