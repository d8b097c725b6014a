#pragma once

#include "telegram/metertime.h"
#include "telegram/obisregistry.h"
#include "telegram/textcache.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// The full decoder: every line of a telegram, its checksum and its M-Bus
// devices. (The window's decoder is parsetelegramline and telegramblock.)

// Whether a telegram's checksum holds.
enum class CrcStatus {
    ok,      // the CRC after "!" is that of the text from "/" through "!"
    bad,     // it is another, or what follows "!" is not 1 to 4 hex digits
    absent,  // nothing follows "!" (DSMR 2.2 and 3.0 send no CRC), or no "!" line came
};

// "ok", "bad" or "absent".
QString crcstatusname(CrcStatus status);

// What a reading's value is.
enum class ValueType {
    empty,          // the line had no value, as in "0-0:96.13.0()"
    number,         // number, in unit
    text,           // text: a version, an identifier, a message, or a value that is not of its code's form
    time,           // time: the telegram time 0-0:1.0.0
    numberpair,     // number and second, in unit
    powerfailures,  // the list powerfailures, durations in seconds
    demandpeaks,    // the list demandpeaks
    groups,         // only the groups as sent: a code the decoder does not know
};

// One entry of the long power failure log 1-0:99.97.0.
struct PowerFailure {
    MeterTime end;        // when the failure ended
    double seconds = 0;   // how long it lasted; NaN when that was no number
};

// One month of the Belgian peak demand history 0-0:98.1.0.
struct DemandPeak {
    MeterTime period;     // the start of the month
    MeterTime time;       // when the highest quarter-hour demand occurred
    double value = 0;     // that demand; NaN when it was no number
    QString unit;
};

// One reading line of a telegram (with the line that continues it).
struct Reading {
    const ObisDefinition *definition = nullptr;  // nullptr for a code the decoder does not know
    ObisId id;                  // the code's groups, when isobis
    bool isobis = false;        // the code is an OBIS code (always so when definition is set)
    QString rawcode;            // the code as sent, for a code that is no OBIS code
    ReadingKind kind = ReadingKind::other;  // for an M-Bus reading, by its device's type
    ValueType type = ValueType::empty;
    double number = 0;          // number, numberpair: the value (finite)
    double second = 0;          // numberpair: the second value
    QString text;               // text
    QString unit;               // number, numberpair: the unit sent, else the code's; may be empty
    MeterTime time;             // time: the value; timednumber and legacymbus formats: the capture time
    QVector<PowerFailure> powerfailures;  // powerfailures: newest first, those without a valid end last
    QVector<DemandPeak> demandpeaks;      // demandpeaks: as sent
    // The inner texts of the line's groups as sent, kept whenever the value
    // above does not hold all that was sent: a code the decoder does not
    // know, groups that do not fit the code's format, a message that is not
    // UTF-8. Empty otherwise.
    QStringList groups;
};

// The code of reading: "1-0:1.8.1" (without an F group sent), or the code
// as sent when it is no OBIS code.
QString readingcode(const Reading &reading);

// The stable key of reading: its definition's ("energy_import_t1"), for an
// unknown OBIS code "obis_A_B_C_D_E"; empty for a code that is no OBIS code.
QString readingkey(const Reading &reading);

// The English name of reading: its definition's, else its code.
QString readingname(const Reading &reading);

// An M-Bus channel: a gas, water or heat meter, or another device, wired
// to the electricity meter.
struct MbusChannel {
    int channel = 0;           // 1 to 4
    bool present = false;      // the telegram has a line of this channel
    int devicetype = -1;       // the EN 13757-3 medium code of 0-n:24.1.0 (3 gas, 7 water ...); -1 when not sent
    QString equipmentid;       // 0-n:96.1.0 or 0-n:96.1.1 as decoded; empty when not sent
    bool hasreading = false;   // a last reading came that is no placeholder (zero at no valid time)
    double value = 0;          // the last reading, when hasreading
    QString unit;              // its unit: the one sent, else the medium's (m3, GJ, kWh); may be empty
    MeterTime time;            // its capture time
};

// The medium of an EN 13757-3 device type: "gas", "water", "heat",
// "cooling", "electricity", ..., "other"; empty for -1.
QString mediumname(int devicetype);

// A decoded telegram.
struct FullTelegram {
    QString meter;                   // the identification line without "/"; empty when there is none
    bool complete = false;           // it ran from "/" through a "!" line
    CrcStatus crc = CrcStatus::absent;
    std::uint16_t crcsent = 0;       // the CRC after "!", when it was 1 to 4 hex digits
    std::uint16_t crccomputed = 0;   // the CRC of the text from "/" through "!", when one was sent
    MeterTime time;                  // the telegram time 0-0:1.0.0; raw is empty when it has none
    std::vector<Reading> readings;   // every reading line, in the order sent
    std::array<MbusChannel, 4> mbus; // channels 1 to 4 at 0 to 3
};

// What a decoder keeps from line to line and telegram to telegram: the
// texts of the last few values of each kind and the meter's times (see
// TextCache and MeterTimeReader), so that a meter's unchanged texts are
// handed out shared instead of made again.
struct ReadingTexts {
    explicit ReadingTexts(const MeterZone &zone);
    MeterTimeReader times;
    TextCache texts;        // versions, texts
    TextCache identifiers;  // equipment identifiers
};

// The full decoder of one meter's telegrams (or of several meters' of one
// time zone): decode() gives what decodetelegram() gives, with the times
// read in zone, and keeps the texts a meter sends unchanged from telegram
// to telegram, which a full decode of a DSMR 5.0 telegram otherwise spends
// a tenth of its time making. Memory is bounded (a few dozen short texts).
// One decoder for one thread; a program owns one per meter it reads.
class TelegramDecoder {
public:
    explicit TelegramDecoder(const MeterZone &zone = MeterZone());

    // Decodes text as decodetelegram() does.
    FullTelegram decode(std::string_view text);
    // The zone its meters' times are read in.
    const MeterZone &zone() const { return readings.times.zone(); }

private:
    TextCache meters;  // the identification line
    ReadingTexts readings;
};

// Decodes a telegram: text runs from its "/" through the line after its
// "!". Bytes before the first "/" that begins a line are skipped, and so is
// anything after the "!" line. Lines may end in CR LF or in LF alone; an
// empty line is skipped, and a line beginning with "(" continues the one
// before (DSMR 2.2/3.0 send the M-Bus reading that way). A line whose last
// group has no ")" (a long message sent over several lines) is joined, line
// ends left out, with the lines after it up to the first that holds a ")";
// a line that stands on its own (a reading line "code(...", a "(" line,
// "!" or "/") is never joined, and an empty one is skipped. No line is
// dropped: each becomes a reading, known code or not, or part of one. A line beginning with "/"
// before the "!" line means the telegram was cut short: decoding stops
// there, and so it does at the end of text, with complete false. Texts are
// decoded as UTF-8, invalid bytes replaced. Never throws; memory is bounded
// by the size of text. Times are read in zone; nothing is kept from call to
// call (a TelegramDecoder keeps a meter's texts).
FullTelegram decodetelegram(std::string_view text, const MeterZone &zone = MeterZone());
