// Runs one of bench_telegram's three loops a given number of times over
// the bridge's DSMR 5.0 sample, with nothing else that grows with the count:
// the yardstick of scripts/measure-instructions.sh, which counts the
// instructions of two runs under callgrind and takes their difference per
// iteration, so that start-up and the first walk's tables drop out.
//
// Usage: walkloops split|walk|full COUNT

#include "telegram/fulltelegram.h"
#include "telegram/telegramblock.h"

#include "benchsamples.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Keeps the compiler from dropping what p points at as unused.
void keep(const void *p)
{
    asm volatile("" : : "r"(p) : "memory");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: walkloops split|walk|full COUNT\n");
        return 2;
    }
    const QByteArray &telegram = dsmr50telegram();
    const std::string_view text(telegram.constData(), static_cast<std::size_t>(telegram.size()));
    const long count = std::atol(argv[2]);
    const std::string_view loop = argv[1];
    if (loop == "split") {
        for (long i = 0; i < count; ++i) {
            LineCursor cursor = linesof(telegram);
            std::string_view line;
            bool ended = false;
            while (nextline(cursor, line, ended))
                keep(line.data());
        }
    } else if (loop == "walk") {
        TelegramDisplay display;
        display.setmetertype = [](const QString &) {};
        display.setform = [](int, const TelegramField &) {};
        display.processevents = [] {};
        TelegramWalker walker;
        for (long i = 0; i < count; ++i)
            walker.walk(telegram, display);
    } else if (loop == "full") {
        TelegramDecoder decoder;
        for (long i = 0; i < count; ++i) {
            const FullTelegram decoded = decoder.decode(text);
            keep(&decoded);
        }
    } else {
        std::fprintf(stderr, "walkloops: no loop %s (split, walk or full)\n", argv[1]);
        return 2;
    }
    return 0;
}
