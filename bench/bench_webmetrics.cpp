// /metrics of a collector's hub: copying the meters out and writing
// Prometheus' text, at 10 to 1000 meters with a DSMR 5 meter's readings.

#include "telegram/fulltelegram.h"
#include "web/webhub.h"
#include "web/webmetrics.h"

#include <QDateTime>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// Reads and decodes the sample at each call, so metrics calls it ahead of its timed loop and uses
// the one result for all its meters.
FullTelegram sampletelegram()
{
    QFile file(QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/telegram_dsmr50.txt"));
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    return decodetelegram(std::string_view(text.constData(), std::size_t(text.size())));
}

void metrics(benchmark::State &state)
{
    const FullTelegram telegram = sampletelegram();
    WebHub hub;
    // One fixed time serves for filling the hub and for reading it back, so the meters do not age
    // while the loop runs.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < state.range(0); ++i)
        hub.telegram(QStringLiteral("meter-%1").arg(i), telegram, "{}", now);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray text = prometheusmetrics(hub.meters(now), now, WebServerCounters());
        bytes = std::size_t(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    // The size of the last text written, which shows how the output grows with the number of
    // meters.
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(metrics)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
