/*
 * Decodes a line into the field kept for its code, making a text again only when the bytes behind
 * it change.
 */
#include "telegram/keptfields.h"

#include "telegram/parsetelegramline.h"
#include "telegram/units.h"

KeptFields::KeptFields()
{
    for (std::size_t row = 0; row < rows.size(); ++row)
        rows[row].field.description = obiscodes[row].description;
}

const TelegramField *KeptFields::decode(std::string_view line)
{
    TelegramLineParts parts;
    if (!cuttelegramline(line, parts))
        return nullptr;
    // entry points into obiscodes, whose order rows shares, so its distance from the start is the
    // row.
    Row &row = rows[static_cast<std::size_t>(parts.entry - obiscodes.data())];
    if (parts.plainnumber) {
        row.field.value = parts.number;
        // Otherwise a later text equal to the one before this number would pass as unchanged and
        // leave the number standing.
        row.value.forget();
    } else if (!row.value.same(parts.value)) {
        row.field.value = classvalue(parts.entry->valueclass, parts.value);
        row.value.keep(parts.value);
    }
    if (!row.unit.same(parts.unit)) {
        row.field.unit = sentunittext(parts.unit);
        row.unit.keep(parts.unit);
    }
    return &row.field;
}
