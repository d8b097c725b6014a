#pragma once

#include "tools/p1read/p1readoptions.h"

class QTextStream;

// p1read shows captured DSMR P1 telegrams on the terminal exactly as the
// window would show them.

// Reads the whole capture that options name (file or standard input), and
// prints it when it is a telegram block; with --all, prints every whole
// telegram it holds. Messages go to err. Returns the exit status.
int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err);

// p1read's entry: creates the application object, reads the command line and
// does what it asks. Returns the exit status.
int runp1read(int argc, char **argv);
