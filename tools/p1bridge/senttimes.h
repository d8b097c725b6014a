#pragma once

#include <QFile>
#include <QString>

// When each telegram of a fleet's meters left, for measuring how long a
// reader takes from a telegram's last byte to what it does with it: one
// line per telegram, "PORT SHOWN SENT", with PORT the meter's port, SHOWN
// the telegram's own time in whole seconds since the epoch and SENT the
// moment its last byte was handed to the system, in seconds since the
// epoch with microseconds. Lines are buffered and reach the file at the
// latest when the record is destroyed.
class SentTimes {
public:
    // Starts a new file at path; false with the reason in error.
    bool open(const QString &path, QString &error);

    bool isopen() const { return file.isOpen(); }

    // The line of a telegram of port that shows shownms (milliseconds
    // since the epoch), sent now. Nothing when not open.
    void record(quint16 port, qint64 shownms);

private:
    QFile file;
};
