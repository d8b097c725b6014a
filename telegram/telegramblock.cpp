#include "telegram/telegramblock.h"

#include "telegram/parsetelegramline.h"
#include "telegram/utf8.h"

#include <cstring>

bool istelegramblock(const QByteArray &capture)
{
    if (capture.size() <= 20)
        return false;
    return capture.startsWith('/') && capture.size() > 100;
}

namespace {

bool contains(std::string_view line, char c)
{
    return !line.empty() && std::memchr(line.data(), c, line.size()) != nullptr;
}

// The line without its first character, as text.
QString metertype(std::string_view line)
{
    line.remove_prefix(firstcharactersize(line));
    return utf8text(line);
}

}  // namespace

int showtelegramblock(const QByteArray &block, const TelegramDisplay &display)
{
    int row = 0;
    LineCursor cursor = linesof(block);
    std::string_view line;
    bool ended = false;
    while (nextline(cursor, line, ended)) {
        const bool slash = contains(line, '/');
        if (slash) {
            if (display.setmetertype)
                display.setmetertype(metertype(line));
            if (display.processevents)
                display.processevents();
            if (row != 0)
                return row;
        }
        if (contains(line, '!'))
            return row;
        if (!ended)
            return row;  // cut off: what is left of it is no whole value
        if (auto field = parsetelegramline(line)) {
            ++row;
            if (display.setform)
                display.setform(row, *field);
        }
    }
    return row;
}
