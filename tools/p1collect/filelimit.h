#pragma once

#include <QString>

// The open-file limit of this process (RLIMIT_NOFILE).
struct FileLimit {
    bool known = false;        // false where there is no such limit to read
    quint64 before = 0;        // the soft limit found at start
    quint64 now = 0;           // the soft limit after raising it
    QString error;             // why it could not be raised, empty when it was
};

// Raises the soft open-file limit to the hard limit and tells what it was
// and is now.
FileLimit raisefilelimit();

// The open files meters meters need at most: one socket each, plus room
// for the program's own (the broker connection, Qt, libmosquitto).
quint64 filesneeded(quint64 meters);

// The most meters one collector may read under limit; unbounded (the
// largest quint64) when the limit is not known.
quint64 mostmeters(const FileLimit &limit);
