// What the live figures add to a meter's publication: a DSMR 5.0 telegram a
// second taken by a MeterPublication without costs tracked, and with a
// tariff of two registers, charges, tax and a capacity rule (p1collect's
// tariff =). The two are to stay within 10 % of each other
// (scripts/measure-live-cost.sh measures the whole collector).

#include "costs/tariff.h"
#include "publish/meterpublication.h"
#include "publish/statewriter.h"
#include "telegram/fulltelegram.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

std::shared_ptr<const Tariff> benchtariff()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tariff.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("[import]\nt1 = 0.21\nt2 = 0.27\ncharges = 0.05\ntax = 0.21\n[capacity]\nprice = 48\nfloor = 2.5\n") < 0)
        std::abort();
    file.close();
    auto tariff = std::make_shared<Tariff>();
    if (!readtariff(path, *tariff).isEmpty())
        std::abort();
    return tariff;
}

// The telegram moved on by seconds: its time, and its register 1-0:1.8.1 by 1 kW's energy.
void moveon(FullTelegram &telegram, const FullTelegram &first, int seconds)
{
    telegram.time.time = first.time.time.addSecs(seconds % 36000);
    for (std::size_t at = 0; at < telegram.readings.size(); ++at) {
        const ObisId id = telegram.readings[at].id;
        if (id.a == 1 && id.c == 1 && id.d == 8 && id.e == 1)
            telegram.readings[at].number = first.readings[at].number + seconds / 3600.0;
    }
}

void publish(benchmark::State &state, bool tracked)
{
    const QByteArray text = dsmr50telegram();
    const FullTelegram first = decodetelegram(std::string_view(text.constData(), std::size_t(text.size())));
    FullTelegram telegram = first;
    StateWriter writer;
    MeterPublication publication(QStringLiteral("bench/meter"), 60000, writer);
    if (tracked)
        publication.trackcosts({benchtariff(), MeterZone().timezone(), std::nullopt});
    qint64 second = 0;
    for (auto _ : state) {
        moveon(telegram, first, int(second));
        const MeterPublication::Messages messages = publication.take(telegram, {1700000000000 + second * 1000, second * 1000});
        benchmark::DoNotOptimize(messages);
        ++second;
    }
    state.SetItemsProcessed(state.iterations());
}

void untracked(benchmark::State &state)
{
    publish(state, false);
}
BENCHMARK(untracked);

void tracked(benchmark::State &state)
{
    publish(state, true);
}
BENCHMARK(tracked);

}  // namespace

BENCHMARK_MAIN();
