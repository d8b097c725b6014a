// What reading an encrypting meter costs, per KiB of frame as it comes over
// the link: the whole path (the assembler finding the frame in a stream
// arriving in 64-byte pieces, decrypting it, decoding the telegram), the
// same for the plain telegram, and the decryption alone, with and without
// the authentication key. Bytes processed are the frame's (the telegram's
// for the plain path), so that the times per KiB compare directly.

#include "decryption/frameencryptor.h"
#include "decryption/frameopener.h"
#include "telegram/fulltelegram.h"
#include "telegram/telegramassembler.h"

#include "benchsamples.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// The pieces a bridge's stream arrives in.
constexpr int piecebytes = 64;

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

// Feeds stream to assembler in pieces and takes out the item it completes.
QByteArray assemble(TelegramAssembler &assembler, const QByteArray &stream)
{
    for (int at = 0; at < stream.size(); at += piecebytes)
        assembler.feed(std::string_view(stream.constData() + at, std::size_t(std::min(piecebytes, stream.size() - at))));
    return assembler.takeoldest();
}

// The plain telegram: assembled and decoded.
void wholepathplain(benchmark::State &state)
{
    const QByteArray &telegram = dsmr50telegram();
    TelegramAssembler assembler;
    for (auto _ : state) {
        const QByteArray item = assemble(assembler, telegram);
        benchmark::DoNotOptimize(decodetelegram(viewof(item)));
    }
    state.SetBytesProcessed(state.iterations() * telegram.size());
}
BENCHMARK(wholepathplain);

// The frame: assembled, opened (decrypted) and decoded.
void wholepathframe(benchmark::State &state)
{
    FrameOpener opener(benchkeys(state.range(0) != 0));
    const QByteArray &frame = dsmr50frame();
    TelegramAssembler assembler;
    for (auto _ : state) {
        const OpenedItem opened = opener.open(assemble(assembler, frame));
        benchmark::DoNotOptimize(decodetelegram(viewof(opened.telegram)));
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(wholepathframe)->ArgName("authenticated")->Arg(1)->Arg(0);

// Finding the frame alone.
void assembleframe(benchmark::State &state)
{
    const QByteArray &frame = dsmr50frame();
    TelegramAssembler assembler;
    for (auto _ : state)
        benchmark::DoNotOptimize(assemble(assembler, frame));
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(assembleframe);

// Decrypting alone: the step whose target is 1 us per KiB of frame.
void decryptframe(benchmark::State &state)
{
    FrameDecryptor decryptor(benchkeys(state.range(0) != 0));
    const QByteArray &frame = dsmr50frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(decryptor.decrypt(viewof(frame)));
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(decryptframe)->ArgName("authenticated")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
