// Speed of the full decoder: a DSMR 5.0 telegram decoded with its CRC
// checked, the CRC alone per kilobyte, and the JSON object of a telegram.

#include "telegram/crc16.h"
#include "telegram/fulltelegram.h"
#include "telegram/telegramjson.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

#include <string_view>

namespace {

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void decodefull(benchmark::State &state)
{
    const std::string_view telegram = view(dsmr50telegram());
    bool ok = true;
    TelegramDecoder decoder;
    for (auto _ : state) {
        FullTelegram decoded = decoder.decode(telegram);
        ok = ok && decoded.crc == CrcStatus::ok;
        benchmark::DoNotOptimize(decoded);
    }
    if (!ok)
        state.SkipWithError("the sample's CRC does not hold");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(telegram.size()));
}
BENCHMARK(decodefull);

// The CRC over 1 KiB (1024 bytes) of telegram text.
void crckilobyte(benchmark::State &state)
{
    QByteArray kilobyte = dsmr50telegram();
    while (kilobyte.size() < 1024)
        kilobyte += dsmr50telegram();
    kilobyte.truncate(1024);
    const std::string_view bytes = view(kilobyte);
    for (auto _ : state) {
        std::uint16_t crc = crc16arc(bytes);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(crckilobyte);

void jsonobject(benchmark::State &state)
{
    const FullTelegram decoded = decodetelegram(view(dsmr50telegram()));
    for (auto _ : state) {
        QJsonObject object = telegramjson(decoded);
        benchmark::DoNotOptimize(object);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(jsonobject);

}  // namespace

BENCHMARK_MAIN();
