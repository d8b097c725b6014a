// Feeds arbitrary bytes to the telegram assembler, cut into pieces, and
// checks what it promises whatever the stream: the same telegrams come out
// however the stream is cut, each from a "/" through a line feed after a
// line beginning with "!", none longer than the bound, none holding ">" or
// a "/" but the first.
//
// Input: the first byte gives the piece size (1 to 256); the rest is the
// stream.

#include "telegram/telegramassembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<QByteArray> assemble(std::string_view stream, std::size_t piecesize)
{
    TelegramAssembler assembler;
    std::vector<QByteArray> telegrams;
    for (std::size_t at = 0; at < stream.size(); at += piecesize) {
        assembler.feed(stream.substr(at, piecesize));
        while (assembler.waiting() > 0)
            telegrams.push_back(assembler.takeoldest());
    }
    return telegrams;
}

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
    const std::size_t piecesize = std::size_t(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<QByteArray> inpieces = assemble(stream, piecesize);
    // Past the bound, where a telegram is dropped depends on the cuts.
    if (stream.size() <= TelegramAssembler::maxtelegrambytes)
        check(inpieces == assemble(stream, stream.size() + 1));
    for (const QByteArray &telegram : inpieces) {
        check(telegram.startsWith('/') && telegram.endsWith('\n'));
        check(std::size_t(telegram.size()) <= TelegramAssembler::maxtelegrambytes);
        check(!telegram.contains('>') && telegram.indexOf('/', 1) < 0);
        const int lastline = telegram.lastIndexOf('\n', telegram.size() - 2) + 1;
        check(telegram.at(lastline) == '!');
    }
    return 0;
}
