#pragma once

#include <QString>

// text as one line that is safe on a terminal: backslash, tab, CR and LF
// written as \\, \t, \r and \n, every other control character (below 0x20,
// and DEL) as \xHH.
QString escapedtext(const QString &text);
