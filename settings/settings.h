#pragma once

#include <QString>

// The directory of every file the program reads or writes: the working
// directory at start-up, absolute, with one trailing separator (a backslash
// on Windows, "/" elsewhere). Empty until fixpaths() has run.
extern QString Pad;
// Pad + "slimme-meter-3.png": the window icon.
extern QString Icon;
// The current meter host and port, exactly as typed; empty at start.
extern QString IPReader;
extern QString IPReaderPort;

// Fixes Pad and Icon from the current working directory. The entry calls it
// once, before anything else; tests call it again after changing directory.
void fixpaths();

// Pad + "Kestrum.jpg", the picture shown in the window.
QString picturepath();
// Pad + "Kestrum.txt", the settings file.
QString settingspath();

// Loads IPReader and IPReaderPort from the settings file: line 1 is the
// host, line 2 the port; CR LF, CR and LF all end a line, and values are
// taken byte for byte. A file without a second line gives an empty port.
// Returns false, leaving both settings alone, when there is no readable
// settings file (none at all, a directory, or one that cannot be opened).
bool loadsettings();

// Writes IPReader and IPReaderPort as two lines, each followed by the
// platform's line end, in the system's default text encoding, replacing the
// old file whole and at once: the new file is written beside it and takes
// its place only when complete. Returns false when the file cannot be
// written; the old file is then left as it was, and nothing else happens.
bool savesettings();
