#pragma once

#include "decryption/frameopener.h"
#include "telegram/fulltelegram.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>

class QTextStream;

// p1read --all: every reading of every telegram, from the full decoder.

// How --all writes a telegram.
enum class FullForm {
    lines,  // OBIS<TAB>name<TAB>value<TAB>unit per reading, a blank line between telegrams
    json,   // one JSON object per telegram and line
    csv,    // a header line, then one line per telegram
};

// What the command line asks of --all.
struct FullOptions {
    bool all = false;
    FullForm form = FullForm::lines;
    QStringList fields;    // --fields: the CSV columns after the first; empty: mainfields()
    bool dropbad = false;  // --drop-bad: leave out telegrams whose checksum is wrong
};

// The --all --json object of telegram as one line of compact JSON (no line
// end), with "received" (ISO 8601 with offset) when received is valid, and
// "encryption" ({"system_title", "frame_counter", "authenticated"}) for a
// telegram decrypted from a frame.
QByteArray telegramrecord(const FullTelegram &telegram, const QDateTime &received,
                          const std::optional<FrameEncryption> &encryption = std::nullopt);

// The same record as a JSON object.
QJsonObject recordobject(const FullTelegram &telegram, const QDateTime &received,
                         const std::optional<FrameEncryption> &encryption = std::nullopt);

// Writes decoded telegrams to out in the form options ask, as UTF-8,
// flushing after each; warnings go to err.
class FullPrinter {
public:
    // live: telegrams come from a bridge (the CSV's first column is the
    // time received, else the telegram's own time).
    // Times are read in zone, the meter's.
    FullPrinter(const FullOptions &options, bool live, QTextStream &out, QTextStream &err,
                const MeterZone &zone = MeterZone());

    // Decodes telegram, a whole one from "/" through the line after "!",
    // and writes it; received is when it was complete (invalid for files).
    // A wrong checksum gives a warning on err naming the meter and time, and
    // with --drop-bad the telegram is not written. encryption: the frame
    // the telegram was decrypted from, if it was. Returns false when out
    // could not take what was written (its status tells).
    bool print(const QByteArray &telegram, const QDateTime &received,
               const std::optional<FrameEncryption> &encryption = std::nullopt);
    // Writes a warning, "p1read: " and text, to err.
    void warn(const QString &text);

private:
    void printlines(const FullTelegram &telegram);
    void printcsv(const FullTelegram &telegram, const QDateTime &received);

    FullOptions options;
    bool live;
    QTextStream &out;
    QTextStream &err;
    TelegramDecoder decoder;
    int written = 0;
};

// Splits input, a raw log that may hold any number of telegrams with junk
// before and between them and CR LF or LF line ends, into its whole
// telegrams and hands each to printer, stopping after the first that the
// output could not take. Encrypted frames are opened with opener (none: one
// without keys, so that frames give only a warning). Returns how many
// telegrams it handed over.
int printtelegrams(const QByteArray &input, FullPrinter &printer, FrameOpener *opener = nullptr);
