#include "telegram/telegramblock.h"

#include "telegram/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

bool istelegramblock(const QByteArray &capture)
{
    if (capture.size() <= 20)
        return false;
    return capture.startsWith('/') && capture.size() > 100;
}

namespace {

// Finds which lines of a block hold a byte c. The lines come in order, so
// the first c at or after a line's start is searched for only once that line
// has passed the one found before: one pass over the block in all, instead
// of a call to memchr for every line.
struct ByteFinder {
    std::string_view block;
    char c;
    std::ptrdiff_t next = -1;  // where the first c at or after the last search's start is, or the block's size
};

bool lineholds(ByteFinder &finder, std::string_view line)
{
    const std::ptrdiff_t begin = line.data() - finder.block.data();
    if (finder.next < begin) {
        const std::size_t from = static_cast<std::size_t>(begin);
        const void *found = std::memchr(line.data(), finder.c, finder.block.size() - from);
        finder.next = found ? static_cast<const char *>(found) - finder.block.data()
                            : static_cast<std::ptrdiff_t>(finder.block.size());
    }
    return finder.next < begin + static_cast<std::ptrdiff_t>(line.size());
}

// The line without its first character, as text, kept as text.
const QString &metertypetext(std::string_view line, KeptText &kept)
{
    line.remove_prefix(firstcharactersize(line));
    if (!kept.bytes.same(line)) {
        kept.text = utf8text(line);
        kept.bytes.keep(line);
    }
    return kept.text;
}

}  // namespace

int showtelegramblock(const QByteArray &block, const TelegramDisplay &display)
{
    TelegramWalker walker;
    return walker.walk(block, display);
}

int TelegramWalker::walk(const QByteArray &block, const TelegramDisplay &display)
{
    int row = 0;
    LineCursor cursor = linesof(block);
    std::string_view line;
    bool ended = false;
    const std::string_view bytes(block.constData(), static_cast<std::size_t>(block.size()));
    ByteFinder slashes{bytes, '/'};
    ByteFinder bangs{bytes, '!'};
    while (nextline(cursor, line, ended)) {
        // Most lines hold neither, told at once when both finders looked
        // past the line's end already: some 350 instructions fewer a walk
        // of the benchmark's DSMR 5.0 telegram (callgrind).
        const std::ptrdiff_t lineend = line.data() + line.size() - bytes.data();
        const bool neither = std::min(slashes.next, bangs.next) >= lineend;
        if (!neither && lineholds(slashes, line)) {
            if (display.setmetertype)
                display.setmetertype(metertypetext(line, metertype));
            // A walk within processevents may change what this walker
            // keeps; what it kept is only ever compared with bytes again.
            if (display.processevents)
                display.processevents();
            if (row != 0)
                return row;
        }
        if (!neither && lineholds(bangs, line))
            return row;
        if (!ended)
            return row;  // cut off: what is left of it is no whole value
        if (const TelegramField *field = fields.decode(line)) {
            ++row;
            if (display.setform)
                display.setform(row, *field);
        }
    }
    return row;
}
