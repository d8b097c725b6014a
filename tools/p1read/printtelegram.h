#pragma once

#include <QByteArray>

class QTextStream;

// How p1read writes a telegram block.
enum class OutputForm {
    tab,   // one line per display operation: MType<TAB>text, NN<TAB>description<TAB>value<TAB>unit
    json,  // one JSON object per block: {"meter": ..., "rows": [...]}
};

// Walks block, a telegram block, as the window would and writes what it
// shows to out in form, as UTF-8; flushes out.
void printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out);
