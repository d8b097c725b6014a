/*
 * Splits a block into lines without copying any bytes. linesof sets a cursor before the first
 * line, and each nextline call cuts one line off the cursor's rest; the lines are views into the
 * block.
 */
#include "telegram/telegramlines.h"

#include <cstring>

LineCursor linesof(const QByteArray &block, LineEnds ends)
{
    return linesof(std::string_view(block.constData(), static_cast<std::size_t>(block.size())), ends);
}

LineCursor linesof(std::string_view block, LineEnds ends)
{
    return LineCursor{block, false, ends};
}

bool nextline(LineCursor &cursor, std::string_view &line, bool &ended)
{
    if (cursor.finished)
        return false;
    const std::string_view rest = cursor.rest;
    std::size_t from = 0;
    while (from < rest.size()) {
        const void *found = std::memchr(rest.data() + from, '\n', rest.size() - from);
        if (!found)
            break;
        const std::size_t linefeed = static_cast<std::size_t>(static_cast<const char *>(found) - rest.data());
        const bool carriagereturn = linefeed > 0 && rest[linefeed - 1] == '\r';
        if (carriagereturn || cursor.ends == LineEnds::lf) {
            line = rest.substr(0, linefeed - (carriagereturn ? 1 : 0));
            ended = true;
            cursor.rest = rest.substr(linefeed + 1);
            return true;
        }
        // A lone LF under crlf is passed over: "a\nb\r\n" gives the one line "a\nb".
        from = linefeed + 1;
    }
    // The remainder is given once, even when empty: "a\r\n" gives "a", then "".
    line = rest;
    ended = false;
    cursor.finished = true;
    return true;
}
