#pragma once

#include "telegram/telegramassembler.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The character formats of a meter's P1 port, and finding which one a meter
// speaks.
enum class SerialFormat {
    fast,       // 115200 baud, 8 data bits, no parity, 1 stop bit: DSMR 4 and 5
    slow,       // 9600 baud, 7 data bits, even parity, 1 stop bit: DSMR 2.2 and 3.0
    automatic,  // either: start at fast, switch while no telegram comes
};

// The format that text names: "115200-8N1", "9600-7E1" or "auto"; nothing
// for any other text.
std::optional<SerialFormat> serialformatnamed(const QString &text);

// "115200-8N1", "9600-7E1" or "auto".
QString serialformattext(SerialFormat format);

// How long a meter may send bytes without one whole telegram before the
// other format is tried: two periods of a DSMR 2.2 to 4 meter (10 s each).
constexpr qint64 formatswitchms = 20000;

// Decides, in auto mode, which format to read in. Pure: it touches no
// device; bytes go in as they were read, with the time they were read at.
// A window opens at the first byte after the last whole telegram or the last
// switch; when it has lasted switchms without a whole telegram, the other
// format is tried, and so on back and forth. A fixed format never switches.
// Memory is bounded by the assembler it holds.
class FormatSearch {
public:
    FormatSearch(SerialFormat asked, qint64 switchms = formatswitchms);

    // The format to read in now: fast or slow.
    SerialFormat current() const;

    enum class Outcome {
        none,      // nothing to tell
        found,     // the first whole telegram since the start or a switch
        switched,  // current() changed: set the device to it
    };
    // Takes bytes read at nowms (any monotonic clock in milliseconds); also
    // call it with no bytes when a wait ended empty, so a window can close.
    Outcome take(const QByteArray &bytes, qint64 nowms);

    // Whether a whole telegram came since the start or the last switch.
    bool found() const;

    // Whether it was asked to find the format (automatic) rather than given one.
    bool automatic() const;

private:
    bool searching = false;
    SerialFormat format = SerialFormat::fast;
    qint64 switchafter = formatswitchms;
    qint64 windowstart = -1;  // -1: no byte since the last telegram or switch
    bool telegramseen = false;
    TelegramAssembler assembler;
};

// In seven-bit formats the parity bit may come in as the eighth bit (a
// pseudo-terminal, some adapters): clears it, leaving the seven data bits.
void stripparity(QByteArray &bytes);
