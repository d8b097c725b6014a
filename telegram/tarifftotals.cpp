#include "telegram/tarifftotals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace {

constexpr int mosttariffs = 16;
constexpr int mostdecimals = 9;  // registers send 3; beyond this the sum is a plain one
constexpr double largestexact = 9007199254740992.0;  // 2^53

// How many decimals the shortest text of number has; -1 when it is no
// plain decimal of a few.
int decimalsof(double number)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed);
    if (written.ec != std::errc())
        return -1;
    const std::string_view digits(text, static_cast<std::size_t>(written.ptr - text));
    const std::size_t point = digits.find('.');
    return point == std::string_view::npos ? 0 : static_cast<int>(digits.size() - point - 1);
}

// The sum of numbers as decimal numbers: each scaled to whole units of the
// finest decimal among them, added exactly, divided once.
double decimalsum(const std::vector<double> &numbers)
{
    int decimals = 0;
    for (const double number : numbers)
        decimals = std::max(decimals, decimalsof(number));
    double plain = 0;
    for (const double number : numbers)
        plain += number;
    if (decimals < 0 || decimals > mostdecimals)
        return plain;
    const double scale = std::pow(10.0, decimals);  // exact for these powers
    std::int64_t units = 0;
    for (const double number : numbers) {
        const double scaled = number * scale;
        if (!(std::fabs(scaled) < largestexact))
            return plain;
        units += std::llround(scaled);
    }
    if (std::fabs(static_cast<double>(units)) >= largestexact)
        return plain;
    return static_cast<double>(units) / scale;
}

struct Direction {
    int c;
    const char *key;
    const char *name;
};

const Direction directions[] = {
    {1, "energy_import", "Energy imported, sum of tariffs"},
    {2, "energy_export", "Energy exported, sum of tariffs"},
};

bool isregister(const Reading &reading, int c)
{
    return reading.isobis && reading.id.a == 1 && reading.id.b == 0 && reading.id.c == c && reading.id.d == 8;
}

// The total of direction in telegram; false when it has none.
bool totalof(const FullTelegram &telegram, const Direction &direction, TariffTotal &total)
{
    const QString kwh = QStringLiteral("kWh");
    std::vector<double> tariffs;
    std::set<int> seen;
    for (const Reading &reading : telegram.readings) {
        if (!isregister(reading, direction.c) || reading.id.e > mosttariffs)
            continue;
        if (reading.id.e == 0 || !seen.insert(reading.id.e).second)
            return false;  // its own total, or a tariff twice
        if (reading.type != ValueType::number || reading.unit != kwh)
            return false;
        tariffs.push_back(reading.number);
    }
    if (tariffs.size() < 2)
        return false;
    total.key = QLatin1String(direction.key);
    total.name = QLatin1String(direction.name);
    total.value = decimalsum(tariffs);
    total.unit = kwh;
    return true;
}

}  // namespace

std::vector<TariffTotal> tarifftotals(const FullTelegram &telegram)
{
    std::vector<TariffTotal> totals;
    for (const Direction &direction : directions) {
        TariffTotal total;
        if (totalof(telegram, direction, total))
            totals.push_back(total);
    }
    return totals;
}
