/*
 * Opens and configures a serial port and puts failures into words. openmeterdevice() examines the
 * path before it opens the port, so that each cause gets its own message, and then applies the
 * format through setserialformat(). followformatsearch() uses that same function during reading,
 * when the search moves to the other format. Nothing is kept here between calls: port, search and
 * arrived bytes belong to the caller.
 */
#include "meterlink/serialdevice.h"

#include <QFileInfo>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString lowerfirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

// Whether the user may not read device, which exists: the usual reason
// when a cable's device belongs to the dialout group.
bool accessdenied(const QString &device)
{
#ifdef Q_OS_UNIX
    // Asks for the effective user, under whom the open will run. Only EACCES counts as denied; any
    // other failure is left for the open itself to report.
    return ::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK, AT_EACCESS) != 0
        && errno == EACCES;
#else
    Q_UNUSED(device)
    return false;
#endif
}

bool devicemissing(const QString &device)
{
#ifdef Q_OS_UNIX
    return !QFileInfo::exists(device);
#else
    // Device names here, such as COM3, are not looked up as files; the open reports a missing one.
    Q_UNUSED(device)
    return false;
#endif
}

QString permissiondenied()
{
    return QStringLiteral("permission denied; the user must be in the 'dialout' group "
                          "(sudo usermod -aG dialout $USER, then log in again)");
}

QString openfailure(const QSerialPort &port)
{
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError:
        // Access was checked before: the device is locked or held
        // exclusively by another program.
        return QStringLiteral("the device is busy (another program has it open)");
    default:
        return lowerfirst(port.errorString());
    }
}

} // namespace

bool setserialformat(QSerialPort &port, SerialFormat format)
{
    const bool slow = format == SerialFormat::slow;
    if (!port.setBaudRate(slow ? QSerialPort::Baud9600 : QSerialPort::Baud115200)
        || !port.setStopBits(QSerialPort::OneStop) || !port.setFlowControl(QSerialPort::NoFlowControl))
        return false;
    // For the fast format neither setter runs, and control falls through to 8N1 below.
    if (slow && port.setDataBits(QSerialPort::Data7) && port.setParity(QSerialPort::EvenParity))
        return true;
    // A device that holds no seven-bit format (a pseudo-terminal) reads a
    // 7E1 line as 8N1: the frame is as long, the parity bit comes in as the
    // eighth bit and is cleared by the reader.
    port.clearError();
    // Sets both values, as the device may have accepted seven data bits and then refused even
    // parity.
    return port.setDataBits(QSerialPort::Data8) && port.setParity(QSerialPort::NoParity);
}

bool openmeterdevice(QSerialPort &port, const QString &device, SerialFormat format, QString &error)
{
    const QString cannot = QStringLiteral("cannot open %1: ").arg(device);
    if (device.isEmpty()) {
        error = QStringLiteral("no serial device given");
        return false;
    }
    // The order matters: the access check presumes that the device exists, and a permission error
    // from the open can be read as "busy" only once both checks have passed.
    if (devicemissing(device)) {
        error = cannot + QStringLiteral("no such device");
        return false;
    }
    if (accessdenied(device)) {
        error = cannot + permissiondenied();
        return false;
    }
    port.setPortName(device);
    if (!port.open(QIODevice::ReadOnly)) {
        error = cannot + openfailure(port);
        return false;
    }
    // Automatic opens as fast, which is also where FormatSearch starts, so port and search agree
    // from the first byte.
    if (!setserialformat(port, format == SerialFormat::slow ? SerialFormat::slow : SerialFormat::fast)) {
        // The message is built before the port is closed, because closing resets the error string.
        error = QStringLiteral("cannot set %1 to %2: %3")
                    .arg(device, serialformattext(format), lowerfirst(port.errorString()));
        port.close();
        return false;
    }
    return true;
}

QString devicelost(const QSerialPort &port, const QString &device)
{
    if (devicemissing(device))
        return QStringLiteral("%1 was unplugged").arg(device);
    return QStringLiteral("%1 failed: %2").arg(device, lowerfirst(port.errorString()));
}

FormatSearch::Outcome followformatsearch(QSerialPort &port, const QString &device, FormatSearch &search,
                                         QByteArray &arrival, qint64 nowms,
                                         const std::function<void(const QString &)> &notice)
{
    // Kept because take() may change the current format, while these bytes were read in the old
    // one and the notice names both.
    const SerialFormat before = search.current();
    // Clears the bytes in place, so the caller's own copy is clean of parity bits as well as what
    // the search sees.
    if (before == SerialFormat::slow)
        stripparity(arrival);
    const FormatSearch::Outcome outcome = search.take(arrival, nowms);
    switch (outcome) {
    case FormatSearch::Outcome::none:
        break;
    case FormatSearch::Outcome::found:
        if (search.automatic() && notice)
            notice(QStringLiteral("%1 speaks %2").arg(device, serialformattext(search.current())));
        break;
    case FormatSearch::Outcome::switched:
        if (notice)
            notice(QStringLiteral("no whole telegram from %1 at %2; trying %3")
                       .arg(device, serialformattext(before), serialformattext(search.current())));
        setserialformat(port, search.current());
        break;
    }
    return outcome;
}
