// Feeds arbitrary bytes to the tariff file reader, as a file next to a
// price file. Either it tells problems, each "PATH:..." , or the tariff it
// reads prices by its own rules. Any crash, sanitizer report or broken
// promise is a finding.

#include "costs/tariff.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *broken)
{
    std::fprintf(stderr, "broken: %s\n", broken);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir directory;
    static const QString path = directory.filePath(QStringLiteral("tariff.ini"));
    static const bool prices = [] {
        QFile file(directory.filePath(QStringLiteral("prices.csv")));
        return file.open(QIODevice::WriteOnly)
               && file.write("2026-03-29T00:00:00+01:00,0.10\n2026-03-29T01:00:00+01:00,-0.11\n") > 0;
    }();
    if (!prices)
        fail("cannot write the price file");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fail("cannot write the tariff file");
    }
    Tariff tariff;
    const QStringList problems = readtariff(path, tariff);
    for (const QString &problem : problems)
        if (!problem.startsWith(path))
            fail("a problem that does not name the file");
    if (!problems.isEmpty())
        return 0;
    const CapacityRule &rule = tariff.capacity;
    if ((rule.window != 15 && rule.window != 60) || rule.count < 1 || rule.months < 1 || !(rule.floor >= 0))
        fail("a capacity rule out of its bounds");
    static const QTimeZone zone("Europe/Brussels");
    for (std::int64_t at = 1774738800; at < 1774738800 + 7 * 86400; at += 3 * 3600 + 900) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(at, zone);
        for (int reg = -1; reg < 4; ++reg) {
            for (const PriceRule *rule2 : {&tariff.import, &tariff.exported}) {
                const std::optional<double> price = rule2->priceat(at, local, reg);
                if (price && !std::isfinite(*price))
                    fail("a price that is no number");
            }
        }
    }
    return 0;
}
