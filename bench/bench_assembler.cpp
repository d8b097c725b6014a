// Speed of assembling whole telegrams from a byte stream, beside the walk
// of the same telegram that the window does with each one: a DSMR 5.0
// telegram arriving in 64-byte pieces, and in one piece.

#include "telegram/telegramassembler.h"
#include "telegram/telegramblock.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

namespace {

void assembletelegram(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    const int piecesize = int(state.range(0));
    TelegramAssembler assembler;
    for (auto _ : state) {
        for (int at = 0; at < telegram.size(); at += piecesize)
            assembler.feed(std::string_view(telegram.constData() + at, std::size_t(qMin(piecesize, telegram.size() - at))));
        QByteArray whole = assembler.takeoldest();
        benchmark::DoNotOptimize(whole);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * telegram.size());
}
BENCHMARK(assembletelegram)->Arg(64)->Arg(4096);

void walktelegram(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    const TelegramDisplay display;
    TelegramWalker walker;
    for (auto _ : state)
        benchmark::DoNotOptimize(walker.walk(telegram, display));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(walktelegram);

}  // namespace

BENCHMARK_MAIN();
