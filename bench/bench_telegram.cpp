// Speed of telegram decoding: one line of each kind, the whole walk of a
// DSMR 5.0 telegram into a display that does nothing (also over telegrams
// whose time changes, as a meter's does), the floor the walk
// cannot beat, cutting the same telegram into its lines, and the full
// decoder on the same telegram with its CRC checked. Ends with the two
// ratios the decoders are held to, from the same run: the walk at most 4
// times the floor, the full decode at most 3.5 times the walk (CPU times,
// the medians when the run repeats). The walker and the decoder are kept
// from telegram to telegram, as the programs keep them.

#include "telegram/fulltelegram.h"
#include "telegram/parsetelegramline.h"
#include "telegram/telegramblock.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    TelegramWalker walker;  // as the program's, walking a meter's telegrams
    for (auto _ : state)
        walker.walk(telegram, display);
    countitems(state, telegram);
}
BENCHMARK(walktelegram);

// The same walk over telegrams whose time differs, as a meter's do: the
// walk keeps the texts a meter sends unchanged, but makes the time's anew.
void walkchangingtelegram(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    QByteArray later = telegram;
    const int time = later.indexOf("0-0:1.0.0(");
    if (time < 0) {
        state.SkipWithError("the sample has no time line");
        return;
    }
    later[time + 20] = later[time + 20] == '0' ? '1' : '0';  // a tens-of-seconds digit
    const QByteArray *const telegrams[] = {&telegram, &later};
    TelegramDisplay display;
    display.setmetertype = [](const QString &) {};
    display.setform = [](int, const TelegramField &) {};
    display.processevents = [] {};
    std::size_t next = 0;
    TelegramWalker walker;
    for (auto _ : state) {
        walker.walk(*telegrams[next], display);
        next ^= 1;
    }
    countitems(state, telegram);
}
BENCHMARK(walkchangingtelegram);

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

void decodefull(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    const std::string_view text(telegram.constData(), static_cast<std::size_t>(telegram.size()));
    bool ok = true;
    TelegramDecoder decoder;  // as a program's, decoding a meter's telegrams
    for (auto _ : state) {
        FullTelegram decoded = decoder.decode(text);
        ok = ok && decoded.crc == CrcStatus::ok;
        benchmark::DoNotOptimize(decoded);
    }
    if (!ok)
        state.SkipWithError("the sample's CRC does not hold");
    countitems(state, telegram);
}
BENCHMARK(decodefull);

// The console report, keeping the CPU time per iteration of each benchmark
// (the median once repetitions are aggregated).
class TimeKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration && !medians.count(run.run_name.function_name)) || median)
                cputimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
            if (median)
                medians[run.run_name.function_name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of name over that of base; 0 when either did not run.
    double ratio(const std::string &name, const std::string &base) const
    {
        const auto time = cputimes.find(name), basetime = cputimes.find(base);
        if (time == cputimes.end() || basetime == cputimes.end() || basetime->second <= 0)
            return 0;
        return time->second / basetime->second;
    }

private:
    std::map<std::string, double> cputimes;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    const double walk = keeper.ratio("walktelegram", "splittelegram");
    const double full = keeper.ratio("decodefull", "walktelegram");
    if (walk > 0)
        std::printf("walk / line-split floor: %.2f (at most 4)\n", walk);
    if (full > 0)
        std::printf("full decode with CRC / walk: %.2f (at most 3.5)\n", full);
    return 0;
}
