#pragma once

#include "tools/p1read/mqttoptions.h"
#include "tools/p1read/p1read_live.h"
#include "tools/p1read/printfull.h"
#include "tools/p1read/printtelegram.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTextStream;

// p1read shows captured DSMR P1 telegrams on the terminal exactly as the
// window would show them.

// What the command line asks for.
struct P1readOptions {
    bool help = false;
    bool version = false;
    OutputForm form = OutputForm::tab;
    FullOptions full;  // --all and its forms: every reading, from the full decoder
    bool filegiven = false;
    QString file;  // the capture to read; standard input when none is given or "-"
    LiveOptions live;  // --connect and its companions: read a bridge instead
    MqttOptions mqtt;  // --mqtt and its companions: publish what --follow reads
};

// Reads the arguments that follow the program name into options. Returns
// false, with a message naming the offending argument in error, when they
// cannot be used.
bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error);

// The text that --help prints.
QString p1readhelp();

// Reads the whole capture that options name (file or standard input), and
// prints it when it is a telegram block; with --all, prints every whole
// telegram it holds. Messages go to err. Returns the exit status.
int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err);

// p1read's entry: creates the application object, reads the command line and
// does what it asks. Returns the exit status.
int runp1read(int argc, char **argv);
