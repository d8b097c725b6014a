#pragma once

#include "telegram/TelegramDisplay.h"
#include "telegram/keptfields.h"
#include "telegram/telegramlines.h"  // linesof, nextline: the walk splits at CR LF

#include <QByteArray>

#include <string_view>

// Whether a capture is a telegram block: more than 100 bytes, the first
// being "/". Bytes above 0x7F do not matter.
bool istelegramblock(const QByteArray &capture);

// Walks a telegram block line by line into display: every line holding "/"
// sets the meter type to the line without its first character (then pending
// events are processed), every line whose code is in obiscodes goes to the
// next row (1, 2, 3 ... even past 26) through setform. The walk ends at the
// first line holding "!", at a line holding "/" once a row was filled, or
// when the lines run out. A last line that is not followed by CR LF was cut
// off by the end of the capture: it can still set the meter type and end the
// walk, but fills no row. Texts are decoded as UTF-8, invalid bytes replaced.
// Returns the number of the last row filled (0 when none was), even past 26.
// Keeps nothing from walk to walk (a TelegramWalker does).
int showtelegramblock(const QByteArray &block, const TelegramDisplay &display);

// Walks telegram blocks as showtelegramblock does, keeping the texts of its
// last walk (the meter type and, for every code of obiscodes, those of its
// last line), so that a text the meter sends unchanged is handed out shared
// instead of made again: a walk of a DSMR 5.0 telegram then makes none of
// its six texts anew, a third less time. What the display is given is the
// same either way. The display's processevents may walk again with the same
// walker (the window's event processing may); setmetertype and setform may
// not, as the text or field they are given is the walker's own until they
// return. Memory is bounded: one meter type and 26 fields.
class TelegramWalker {
public:
    int walk(const QByteArray &block, const TelegramDisplay &display);

private:
    KeptFields fields;
    KeptText metertype;
};
