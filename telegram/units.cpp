#include "telegram/units.h"

#include "telegram/utf8.h"

#include <QStringList>

#include <array>

namespace {

struct KnownUnit {
    std::string_view spelling;
    QString text;
};

const std::array<KnownUnit, 16> &knownunits()
{
    static const std::array<KnownUnit, 16> units = {{
        {"kWh", QStringLiteral("kWh")}, {"kW", QStringLiteral("kW")},    {"V", QStringLiteral("V")},
        {"A", QStringLiteral("A")},     {"m3", QStringLiteral("m3")},    {"s", QStringLiteral("s")},
        {"Wh", QStringLiteral("Wh")},   {"W", QStringLiteral("W")},      {"kvarh", QStringLiteral("kvarh")},
        {"varh", QStringLiteral("varh")}, {"kvar", QStringLiteral("kvar")}, {"var", QStringLiteral("var")},
        {"kVA", QStringLiteral("kVA")}, {"VA", QStringLiteral("VA")},    {"GJ", QStringLiteral("GJ")},
        {"Hz", QStringLiteral("Hz")},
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

bool tounit(double &value, QString &unit, const QString &wanted)
{
    const bool kiloofunit = wanted.size() == unit.size() + 1 && wanted.startsWith(QLatin1Char('k'))
                            && !unit.isEmpty() && wanted.midRef(1) == unit;
    if (!kiloofunit)
        return false;
    static const QStringList bases = {QStringLiteral("Wh"), QStringLiteral("W"), QStringLiteral("varh"),
                                      QStringLiteral("var"), QStringLiteral("VA")};
    if (!bases.contains(unit))
        return false;
    value /= 1000;
    unit = wanted;
    return true;
}
