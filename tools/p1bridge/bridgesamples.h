#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// One sample telegram: a meter that the bridge can simulate.
struct SampleTelegram {
    QString name;      // its file name
    QByteArray bytes;  // the telegram, lines ended by CR LF
};

// The largest sample file read, in bytes.
constexpr qint64 largestsample = 1 << 20;

// The meter simulated when none is named: the DSMR 5.0 one.
constexpr const char *defaultmetername = "dsmr50";

// The sample telegrams at path: the telegram_*.txt files of a directory in
// name order, or the one file path names. A file that holds no CR gets CR LF
// line ends; any other file is taken byte for byte. Returns nothing, with a
// message naming the path or file in error, when path does not exist, a
// directory holds no such file, or a file is empty, larger than
// largestsample or unreadable.
QVector<SampleTelegram> readsampletelegrams(const QString &path, QString &error);

// The short name of the meter of a sample file: the file name without
// "telegram_" in front and ".txt" behind, "dsmr50" for telegram_dsmr50.txt.
QString metername(const QString &filename);

// The sample whose short name or file name is name; the one named
// defaultmetername, or else the first, when name is empty. Null when there
// is no such sample or samples is empty.
const SampleTelegram *findmeter(const QVector<SampleTelegram> &samples, const QString &name);

// Whether telegram ends in a "!" line with a four-digit checksum, as DSMR 4
// and 5 telegrams do; DSMR 2.2 and 3 telegrams have a bare "!".
bool haschecksum(const QByteArray &telegram);

// The line speed of the meter that sent telegram: newmeterbaud when it
// carries a checksum, oldmeterbaud when it does not.
int meterbaud(const QByteArray &telegram);
