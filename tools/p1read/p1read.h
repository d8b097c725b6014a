#pragma once

#include "tools/p1read/p1read_live.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTextStream;

// p1read shows captured DSMR P1 telegrams on the terminal exactly as the
// window would show them.

// p1read's exit statuses.
constexpr int p1readshown = 0;     // a telegram block was shown
constexpr int p1readnoblock = 1;   // the capture is no telegram block
constexpr int p1readfailed = 2;    // bad usage, or the input could not be read

// How a telegram block is written.
enum class OutputForm {
    tab,   // one line per display operation: MType<TAB>text, NN<TAB>description<TAB>value<TAB>unit
    json,  // one JSON object per block: {"meter": ..., "rows": [...]}
};

// What the command line asks for.
struct P1readOptions {
    bool help = false;
    OutputForm form = OutputForm::tab;
    bool filegiven = false;
    QString file;  // the capture to read; standard input when none is given or "-"
    LiveOptions live;  // --connect and its companions: read a bridge instead
};

// Reads the arguments that follow the program name into options. Returns
// false, with a message naming the offending argument in error, when they
// cannot be used.
bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error);

// The text that --help prints.
QString p1readhelp();

// Walks block, a telegram block, as the window would and writes what it
// shows to out in form, as UTF-8; flushes out.
void printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out);

// Reads the whole capture that options name (file or standard input), and
// prints it when it is a telegram block; messages go to err. Returns the
// exit status.
int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err);

// p1read's entry: creates the application object, reads the command line and
// does what it asks. Returns the exit status.
int runp1read(int argc, char **argv);
