// Feeds arbitrary bytes to the telegram assembler, cut into pieces, and
// checks what it promises whatever the stream: the same telegrams complete
// however the stream is cut, each from a "/" through a line feed after a
// line beginning with "!", none longer than the bound, none holding ">" or
// a "/" but the first; each frame as long as its length field says; of the
// telegrams and frames that one feed completes, the newest maxwaiting wait
// to be taken.
//
// Input: the first byte gives the piece size (1 to 256); the rest is the
// stream.

#include "telegram/telegramassembler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// What came of a stream: the telegrams taken after each feed, and how many
// completed in all.
struct Assembled {
    std::vector<QByteArray> telegrams;
    std::size_t completed = 0;
};

Assembled assemble(std::string_view stream, std::size_t piecesize)
{
    TelegramAssembler assembler;
    Assembled assembled;
    for (std::size_t at = 0; at < stream.size(); at += piecesize) {
        assembled.completed += std::size_t(assembler.feed(stream.substr(at, piecesize)));
        while (assembler.waiting() > 0)
            assembled.telegrams.push_back(assembler.takeoldest());
    }
    return assembled;
}

// The longest piece, and the fewest bytes an item takes: a telegram "/",
// line feed, "!", line feed (a frame takes frameheaderbytes and
// frameminimumlength).
constexpr std::size_t longestpiece = 256;
constexpr std::size_t shortestitem = 4;
// Fed in pieces, one piece completes at most a telegram begun before it
// and those wholly within it: fewer than may wait, so that every item that
// completes is taken, however the stream is cut.
static_assert(1 + longestpiece / shortestitem < TelegramAssembler::maxwaiting,
              "a piece may complete more items than may wait");

void check(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piecesize = std::size_t(data[0]) + 1;  // at most longestpiece
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
    // Every telegram that completes is taken (see longestpiece).
    const Assembled assembled = assemble(stream, piecesize);
    const std::vector<QByteArray> &inpieces = assembled.telegrams;
    check(inpieces.size() == assembled.completed);
    // Past the length bound, where a telegram is dropped depends on the cuts.
    if (stream.size() <= TelegramAssembler::maxtelegrambytes) {
        // Fed in one piece, the same telegrams complete, and the newest
        // maxwaiting of them wait.
        const Assembled whole = assemble(stream, stream.size() + 1);
        check(whole.completed == inpieces.size());
        const std::size_t kept = std::min(inpieces.size(), TelegramAssembler::maxwaiting);
        check(whole.telegrams == std::vector<QByteArray>(inpieces.end() - std::ptrdiff_t(kept), inpieces.end()));
    }
    for (const QByteArray &telegram : inpieces) {
        if (TelegramAssembler::isframe(telegram)) {
            check(telegram.size() >= 13 && telegram.at(1) == '\x08' && telegram.at(10) == '\x82');
            check(std::size_t(telegram.size()) <= TelegramAssembler::maxtelegrambytes);
            check(telegram.size() == 13 + (std::uint8_t(telegram.at(11)) << 8 | std::uint8_t(telegram.at(12))));
            continue;
        }
        check(telegram.startsWith('/') && telegram.endsWith('\n'));
        check(std::size_t(telegram.size()) <= TelegramAssembler::maxtelegrambytes);
        check(!telegram.contains('>') && telegram.indexOf('/', 1) < 0);
        const int lastline = telegram.lastIndexOf('\n', telegram.size() - 2) + 1;
        check(telegram.at(lastline) == '!');
    }
    return 0;
}
