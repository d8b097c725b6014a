/*
 * Builds the table entries for the options that choose the serial cable, its format and
 * reconnecting. An entry joins the option's name, its value's name and help text with a handler,
 * which checks the value and stores it in live, or returns false with a message in error. A
 * handler looks only at its own option's fields, so the options may come in any order.
 */
#include "tools/p1read/serialoptions.h"

// The handlers keep a reference to live, so live must outlive the returned entries.
QVector<ToolOption> seriallinkoptions(LiveOptions &live)
{
    return {
        {{QStringLiteral("serial")}, QStringLiteral("DEVICE"),
         QStringLiteral("read the meter through its serial cable (/dev/ttyUSB0, COM3) instead of a bridge, in "
                        "every mode --connect has: one telegram, --follow, --interval, --all, --json, --csv, "
                        "--mqtt. A device that is missing, busy or not readable (the user must be in the "
                        "'dialout' group) is an error naming it"),
         [&live](const QString &value, QString &error) {
             // live.serial doubles as the mark that the option was seen, so it is set only after
             // both checks have passed.
             if (live.serial) {
                 error = QStringLiteral("option '--serial' given twice");
                 return false;
             }
             if (value.isEmpty()) {
                 error = QStringLiteral("option '--serial' needs a device");
                 return false;
             }
             live.serial = true;
             live.device = value;
             return true;
         }},
        {{QStringLiteral("serial-format")}, QStringLiteral("FORMAT"),
         QStringLiteral("the cable's format: 115200-8N1 (DSMR 4 and 5, the default), 9600-7E1 (DSMR 2.2 and "
                        "3.0) or auto: start at 115200-8N1 and, after %1 s of bytes without a whole telegram, "
                        "try the other, and back; the format found is told on standard error")
             .arg(formatswitchms / 1000),
         [&live](const QString &value, QString &error) {
             // An unknown name gives no value and leaves live as it was. Unlike --serial, this
             // option may be repeated, and the last format counts.
             const std::optional<SerialFormat> format = serialformatnamed(value);
             if (!format) {
                 error = QStringLiteral("option '--serial-format' needs 115200-8N1, 9600-7E1 or auto, not '%1'").arg(value);
                 return false;
             }
             live.format = *format;
             // Lets a format that was asked for be told from one left at its default, even when
             // both are the same.
             live.formatgiven = true;
             return true;
         }},
        {{QStringLiteral("reconnect")}, QString(),
         QStringLiteral("with --follow, when the bridge closes the connection (the cable is unplugged), "
                        "cannot be reached, or sends no whole telegram for --wait seconds (%1 when not "
                        "given), connect again after 1, 2, 4 ... up to 60 s instead of exiting, until "
                        "SIGINT or SIGTERM; each time a line on standard error says why")
             .arg(defaultsilenceseconds),
         [&live](const QString &, QString &) {
             live.reconnect = true;
             return true;
         }},
    };
}
