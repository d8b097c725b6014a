#pragma once

#include "meterlink/serialformat.h"

#include <QString>

class QSerialPort;

// Opening a meter's serial device (a USB P1 cable: /dev/ttyUSB0, COM3) with
// Qt Serial Port, and saying in plain words what went wrong with it.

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
