// Feeds arbitrary bytes to the telegram decoder as a capture: the block
// test, the walk into a display that checks what it is given, and the line
// decoder on every line. Any crash, sanitizer report, escaping exception or
// broken promise below is a finding.

#include "telegram/obiscodes.h"
#include "telegram/parsetelegramline.h"
#include "telegram/telegramblock.h"
#include "telegram/valuetext.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(const char *broken)
{
    std::fprintf(stderr, "broken: %s\n", broken);
    std::abort();
}

bool istabledescription(const QString &description)
{
    for (const ObisCode &entry : obiscodes) {
        if (entry.description == description)
            return true;
    }
    return false;
}

// A field as the decoder promises it: a description of the table, and a
// finite number that a row shows as some text.
void checkfield(const TelegramField &field)
{
    if (!istabledescription(field.description))
        fail("description not from the table");
    if (const double *number = std::get_if<double>(&field.value)) {
        if (!std::isfinite(*number))
            fail("number not finite");
    }
    if (valuetext(field.value).isEmpty() && std::holds_alternative<double>(field.value))
        fail("number shown as nothing");
}

// Whether two fields hold the same texts and the same value, a number to
// its sign and every bit.
bool samefield(const TelegramField &a, const TelegramField &b)
{
    if (a.description != b.description || a.unit != b.unit || a.value.index() != b.value.index())
        return false;
    if (const double *number = std::get_if<double>(&a.value)) {
        const double other = std::get<double>(b.value);
        return std::memcmp(number, &other, sizeof other) == 0;
    }
    return std::get<QString>(a.value) == std::get<QString>(b.value);
}

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray capture(reinterpret_cast<const char *>(data), static_cast<int>(size));

    const bool block = istelegramblock(capture);
    if (block != (size > 100 && data[0] == '/'))
        fail("block test");

    // The walk, qualifying or not: rows come as 1, 2, 3 ... and never
    // outnumber the lines.
    int lastrow = 0;
    int metertypes = 0;
    std::vector<TelegramField> rows;
    TelegramDisplay display;
    display.setmetertype = [&metertypes](const QString &) { ++metertypes; };
    display.setform = [&lastrow, &rows](int row, const TelegramField &field) {
        if (row != lastrow + 1)
            fail("rows out of order");
        lastrow = row;
        checkfield(field);
        rows.push_back(field);
    };
    display.processevents = [] {};
    showtelegramblock(capture, display);
    if (block && metertypes == 0)
        fail("block without meter type");
    if (lastrow > capture.count("\r\n"))
        fail("more rows than lines");

    // Every line alone, and the whole capture as one line. The walk's rows
    // are what the line decoder gives for the whole lines it reached, in
    // order: the walk reuses one field, and no line may see what an earlier
    // one left in it.
    LineCursor cursor = linesof(capture);
    std::string_view line;
    bool ended = false;
    std::size_t decoded = 0;
    while (nextline(cursor, line, ended)) {
        if (auto field = parsetelegramline(line)) {
            checkfield(*field);
            if (ended && decoded < rows.size() && !samefield(rows[decoded++], *field))
                fail("walk row differs from the line decoded alone");
        }
    }
    if (decoded != rows.size())
        fail("walk row without a decoded line");
    if (auto field = parsetelegramline(view(capture)))
        checkfield(*field);
    return 0;
}
