// What decrypting adds to reading a telegram: the full decode of the DSMR
// 5.0 sample as it comes in plain text, beside the same telegram in an
// encrypted frame opened and then decoded, with and without the
// authentication key; and the decryption alone. Bytes processed are the
// telegram's, so the difference of the rates is the cost per KiB.

#include "decryption/frameencryptor.h"
#include "decryption/frameopener.h"
#include "telegram/fulltelegram.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

namespace {

FrameKeys benchkeys(bool withauthenticationkey)
{
    return FrameKeys{QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"),
                     withauthenticationkey ? QByteArray::fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0") : QByteArray()};
}

const QByteArray &dsmr50frame()
{
    static const QByteArray frame = FrameEncryptor(benchkeys(true), defaultsystemtitle(), 1).encrypt(dsmr50telegram());
    return frame;
}

std::string_view viewof(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

void decodeplain(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodetelegram(viewof(telegram)));
    state.SetBytesProcessed(state.iterations() * telegram.size());
}
BENCHMARK(decodeplain);

void decodeframe(benchmark::State &state)
{
    FrameOpener opener(benchkeys(state.range(0) != 0));
    const QByteArray &frame = dsmr50frame();
    for (auto _ : state) {
        const OpenedItem opened = opener.open(frame);
        benchmark::DoNotOptimize(decodetelegram(viewof(opened.telegram)));
    }
    state.SetBytesProcessed(state.iterations() * dsmr50telegram().size());
}
BENCHMARK(decodeframe)->ArgName("authenticated")->Arg(1)->Arg(0);

void decryptframe(benchmark::State &state)
{
    FrameDecryptor decryptor(benchkeys(state.range(0) != 0));
    const QByteArray &frame = dsmr50frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(decryptor.decrypt(viewof(frame)));
    state.SetBytesProcessed(state.iterations() * dsmr50telegram().size());
}
BENCHMARK(decryptframe)->ArgName("authenticated")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
