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

// The open files meters meters need at most: one socket and one broker
// connection each, plus room for the program's own.
quint64 filesneeded(quint64 meters);

// The most meters one collector may read under limit. Each meter's MQTT
// connection runs libmosquitto's network loop, which waits with select():
// no descriptor of the process may reach FD_SETSIZE (1024), whatever the
// open-file limit allows.
quint64 mostmeters(const FileLimit &limit);
