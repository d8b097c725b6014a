#pragma once

#include "meterlink/serialformat.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QSerialPort;

// Opening a meter's serial device (a USB P1 cable: /dev/ttyUSB0, COM3) with
// Qt Serial Port, setting it to the format the meter speaks, and saying in
// plain words what went wrong with it.

// Opens port on device, read only, set to format (fast or slow; automatic
// starts fast) without flow control. Returns false, with a message naming
// the device in error, when it cannot: "cannot open /dev/ttyUSB0: no such
// device", "...: the device is busy (another program has it open)",
// "...: permission denied; the user must be in the 'dialout' group", or the
// system's reason otherwise.
bool openmeterdevice(QSerialPort &port, const QString &device, SerialFormat format, QString &error);

// Sets an open port to format (fast or slow); false when the device refuses.
// A device that holds no seven-bit format is set to 9600-8N1 for slow: the
// same frame, the parity bit read as the eighth bit (see stripparity).
bool setserialformat(QSerialPort &port, SerialFormat format);

// Why reading an open device failed, naming it: "/dev/ttyUSB0 was
// unplugged" when it is gone, else "/dev/ttyUSB0 failed: REASON".
QString devicelost(const QSerialPort &port, const QString &device);

// What a reader of port on device does with each arrival it read, in the
// format search's current format, at nowms: clears the eighth bit of its
// bytes while that is 9600-7E1 (see stripparity) and passes it through
// search (see FormatSearch::take). On found, when the format was to be
// found (automatic), notice gets "DEVICE speaks FORMAT"; on switched,
// notice gets "no whole telegram from DEVICE at OLD; trying NEW" and port is
// set to the new format (see setserialformat). notice may be empty. Returns
// the outcome: on switched, what the reader assembled so far, arrival
// included, was read in the old format.
FormatSearch::Outcome followformatsearch(QSerialPort &port, const QString &device, FormatSearch &search,
                                         QByteArray &arrival, qint64 nowms,
                                         const std::function<void(const QString &)> &notice);
