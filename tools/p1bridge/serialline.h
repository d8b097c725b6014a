#pragma once

#include "tools/p1bridge/meterline.h"

#include <QString>
#include <QTimer>

// The serial line that p1bridge --serial writes a meter's telegrams to: a
// terminal device (a serial port, or the slave end of a pseudo-terminal that
// another program made), or a pseudo-terminal of its own whose far end a
// serial server such as ser2net opens through a link. What is sent on its
// own pseudo-terminal while no program has the far end open is discarded,
// as on a line with no receiver; otherwise the terminal keeps it for the
// next program that opens it. What the reader at the far end sends is
// logged and dropped. POSIX systems only.
class SerialLine {
public:
    SerialLine();
    // Closes the line and removes the link it made.
    ~SerialLine();

    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Opens the line at path: the terminal device there, set raw at baud
    // (left as it is when baud is 0) with seven data bits and even parity
    // when sevenbits is set, else eight bits without parity; or, when
    // nothing is at path, a new pseudo-terminal whose far end path then
    // links to, set likewise. Returns false, with a message naming path in
    // error, when path is no terminal, the speed cannot be set, or the
    // device or link cannot be made. Call once.
    bool open(const QString &path, int baud, bool sevenbits, QString &error);

    // The terminal device a program opens to read the line: the far end of
    // the pseudo-terminal, or the device at path.
    QString device() const;

    // The meter line's output, writing its bytes to the line. It refers to
    // this, which must outlive the line.
    LineOutput lineoutput();

private:
    void carry(const QByteArray &bytes);
    bool farendopen();

    int fd = -1;          // the device, or the pseudo-terminal's own end
    bool ownpty = false;  // fd is a pseudo-terminal of our own
    QString linkpath;     // the link made to its far end
    QString farend;       // the terminal device a reader opens
    bool wasopen = false; // whether the far end was open when last seen
    bool failing = false; // whether the last write failed
    QTimer watch;         // looks at the far end between telegrams
};
