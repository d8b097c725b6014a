// Speed of telegram decoding: one line of each kind, the whole walk of a
// DSMR 5.0 telegram into a display that does nothing, and the floor the walk
// cannot beat, cutting the same telegram into its lines.

#include "telegram/parsetelegramline.h"
#include "telegram/telegramblock.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

#include <string_view>

namespace {

struct LineKind {
    const char *name;
    std::string_view line;
};

const LineKind linekinds[] = {
    {"number", "1-0:1.8.1(004512.337*kWh)"},
    {"timestamp", "0-0:1.0.0(240315143012W)"},
    {"identifier", "0-0:96.1.1(4530303531303032333437383231393034)"},
    {"text", "1-3:0.2.8(50)"},
    {"gas text", "0-1:24.2.1(240315143005W)(03217.654*m3)"},
    {"unknown code", "1-0:99.97.0(2)(0-0:96.7.19)(230612081522S)(0000003671*s)(231104193007W)(0000000412*s)"},
    {"identification", "/ISK5\\2M550T-1013"},
    {"empty", ""},
};

void parseline(benchmark::State &state)
{
    const LineKind &kind = linekinds[state.range(0)];
    state.SetLabel(kind.name);
    for (auto _ : state) {
        auto field = parsetelegramline(kind.line);
        benchmark::DoNotOptimize(field);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parseline)->DenseRange(0, std::size(linekinds) - 1);

int linecount(const QByteArray &block)
{
    LineCursor cursor = linesof(block);
    std::string_view line;
    bool ended = false;
    int count = 0;
    while (nextline(cursor, line, ended))
        ++count;
    return count;
}

// Telegrams per second, and lines per second as a counter.
void countitems(benchmark::State &state, const QByteArray &block)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["lines"] = benchmark::Counter(double(state.iterations()) * linecount(block),
                                                 benchmark::Counter::kIsRate);
}

void walktelegram(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    TelegramDisplay display;
    display.setmetertype = [](const QString &) {};
    display.setform = [](int, const TelegramField &) {};
    display.processevents = [] {};
    for (auto _ : state)
        showtelegramblock(telegram, display);
    countitems(state, telegram);
}
BENCHMARK(walktelegram);

void splittelegram(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    for (auto _ : state) {
        LineCursor cursor = linesof(telegram);
        std::string_view line;
        bool ended = false;
        while (nextline(cursor, line, ended))
            benchmark::DoNotOptimize(line);
    }
    countitems(state, telegram);
}
BENCHMARK(splittelegram);

}  // namespace

BENCHMARK_MAIN();
