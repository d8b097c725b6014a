#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// One sample telegram that the bridge serves.
struct SampleTelegram {
    QString name;      // its file name
    QByteArray bytes;  // the telegram, lines ended by CR LF
};

// The largest sample file read, in bytes.
constexpr qint64 largestsample = 1 << 20;

// The sample telegrams at path: the telegram_*.txt files of a directory in
// name order, or the one file path names. A file that holds no CR gets CR LF
// line ends; any other file is taken byte for byte. Returns nothing, with a
// message naming the path or file in error, when path does not exist, a
// directory holds no such file, or a file is empty, larger than
// largestsample or unreadable.
QVector<SampleTelegram> readsampletelegrams(const QString &path, QString &error);
