// Feeds arbitrary bytes to both price file readers (ENTSO-E XML and CSV
// lines). Either a reader fails with a message and no prices, or every
// price it keeps is finite and starts on a quarter hour, in order, within
// the bound on quarter hours. Any crash, sanitizer report or broken promise
// is a finding.

#include "costs/pricefile.h"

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

void check(bool read, const PriceSeries &prices, const QString &error)
{
    if (!read) {
        if (error.isEmpty())
            fail("a failure without a message");
        if (!prices.empty())
            fail("prices kept after a failure");
        return;
    }
    if (prices.empty() || prices.size() > maximumpricequarters)
        fail("no prices, or too many, after success");
    if (prices.first() % 900 != 0 || prices.last() % 900 != 0 || prices.last() < prices.first())
        fail("a price off the quarter hours");
    const std::optional<double> first = prices.at(prices.first());
    const std::optional<double> last = prices.at(prices.last() + 899);
    if (!first || !last || !std::isfinite(*first) || !std::isfinite(*last))
        fail("the first or last quarter hour has no finite price");
    if (prices.at(prices.first() - 1))
        fail("a price before the first quarter hour");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    PriceSeries prices;
    QString error;
    check(readentsoeprices(bytes, prices, error), prices, error);
    error.clear();
    check(readcsvprices(bytes, prices, error), prices, error);
    return 0;
}
