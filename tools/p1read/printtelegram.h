#pragma once

#include <QByteArray>

class TelegramWalker;

#include <functional>

class QTextStream;

// How p1read writes a telegram block.
enum class OutputForm {
    tab,   // one line per display operation: MType<TAB>text, NN<TAB>description<TAB>value<TAB>unit
    json,  // one JSON object per block: {"meter": ..., "rows": [...]}
};

// Walks block, a telegram block, as the window would and writes what it
// shows to out in form, as UTF-8, control characters escaped; flushes out.
// Returns false when out could not take it all (its status tells).
bool printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out);
// The same, walked by walker (which keeps a meter's texts from block to block).
bool printtelegramblock(const QByteArray &block, OutputForm form, TelegramWalker &walker, QTextStream &out);

// Writes each telegram block that p1read shows, in order; false when the
// output could not take it.
using BlockPrinter = std::function<bool(const QByteArray &block)>;

// Prints blocks as printtelegramblock does, a blank line between two blocks
// in the tab form.
BlockPrinter blockprinter(OutputForm form, QTextStream &out);
