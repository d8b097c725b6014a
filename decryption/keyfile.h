#pragma once

#include "decryption/framekeys.h"

#include <QString>
#include <QStringList>

// What reading a key file gave.
struct KeyFile {
    FrameKeys keys;
    // What is wrong with the file, naming it; empty when the keys were read.
    QString error;
    // What should be said about a file that was read: one readable by other
    // users than its owner.
    QStringList warnings;
};

// Reads the keys of an encrypting meter from the file at path: the first
// line holds the 32-hexadecimal-digit encryption key, an optional second
// line the 32-hexadecimal-digit authentication key. Spaces around a key,
// CR LF line ends and empty lines after the keys are allowed. A file that
// is missing, unreadable, larger than a key file can be, or whose lines are
// not as above gives an error naming the file and what is wrong. No message
// ever holds any part of the file's content.
KeyFile readkeyfile(const QString &path);
