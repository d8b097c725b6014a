/*
 * Cuts a line into parts, finds the row by the code's place in obiscodes, then updates value and
 * unit separately, each against its own record of what the field holds.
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
    if (!cuttelegramline(line, parts))
        return nullptr;
    Row &row = rows[static_cast<std::size_t>(parts.entry - obiscodes.data())];
    if (parts.plainnumber) {
        row.field.value = parts.number;
        // The field now holds a number, so text bytes kept earlier must not match a later line.
        row.value.forget();
    } else if (!row.value.same(parts.value)) {
        row.field.value = classvalue(parts.entry->valueclass, parts.value);
        row.value.keep(parts.value);
    }
    // A usual unit is told by its number, without comparing bytes.
    if (const int usual = usualunit(parts.unit)) {
        if (row.usualunit != usual) {
            row.field.unit = usualunittext(usual);
            row.usualunit = usual;
            row.unit.forget();
        }
    } else if (!row.unit.same(parts.unit)) {
        row.field.unit = sentunittext(parts.unit);
        row.unit.keep(parts.unit);
        // With 0 here, even the usual unit held before this text is written again when it returns.
        row.usualunit = 0;
    }
    return &row.field;
}
