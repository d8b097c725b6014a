/*
 * Decodes telegrams in full and writes each as lines of readings, a JSON record or a CSV row.
 * printtelegrams cuts a raw log into telegrams and hands them one by one to FullPrinter::print,
 * which decodes, warns of a wrong checksum and calls the writer for the chosen form. The writers
 * look at the count of telegrams written so far to decide whether a blank line or the CSV header
 * is due, so print raises it only after the writer is done. When the output fails, print returns
 * false and the loop over the log ends there.
 */
#include "tools/p1read/printfull.h"

#include "telegram/telegramassembler.h"
#include "telegram/telegramfields.h"
#include "telegram/telegramjson.h"
#include "tools/p1read/textescape.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

namespace {

// How much of a raw log the assembler takes in at a time: whole telegrams
// are taken out after each piece, so none waits long enough to be dropped.
constexpr int logpiecebytes = 64 * 1024;

// Qt writes no offset for a QDateTime in local time, so time is first given a fixed offset, the
// one in force at that moment: noon on 1 July in Amsterdam becomes 2026-07-01T12:00:00+02:00.
QString isolocal(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// One CSV field: control characters escaped, quoted when it holds a comma,
// a quote or a blank at an end.
QString csvfield(const QString &text)
{
    // Escaping comes first, so that the tests for quoting look at the text as it will be written.
    QString field = escapedtext(text);
    const bool quoted = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.startsWith(QLatin1Char(' ')) || field.endsWith(QLatin1Char(' '));
    if (!quoted)
        return field;
    // A quote inside a quoted field is doubled: 5" pipe, old becomes "5"" pipe, old".
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

// An empty field still gets its commas, so later columns stay in place: a, an empty field and b,c
// give a,,"b,c".
QString csvline(const QStringList &fields)
{
    QStringList written;
    for (const QString &field : fields)
        written << csvfield(field);
    return written.join(QLatin1Char(',')) + QLatin1Char('\n');
}

}  // namespace

QByteArray telegramrecord(const FullTelegram &telegram, const QDateTime &received,
                          const std::optional<FrameEncryption> &encryption)
{
    return QJsonDocument(recordobject(telegram, received, encryption)).toJson(QJsonDocument::Compact);
}

QJsonObject recordobject(const FullTelegram &telegram, const QDateTime &received,
                         const std::optional<FrameEncryption> &encryption)
{
    QJsonObject record = telegramjson(telegram);
    if (received.isValid())
        record.insert(QStringLiteral("received"), isolocal(received));
    if (encryption) {
        // The cast settles which QJsonValue constructor takes the counter, as there is none for
        // unsigned types.
        record.insert(QStringLiteral("encryption"),
                      QJsonObject{{QStringLiteral("system_title"), encryption->systemtitle},
                                  {QStringLiteral("frame_counter"), qint64(encryption->framecounter)},
                                  {QStringLiteral("authenticated"), encryption->authenticated}});
    }
    return record;
}

FullPrinter::FullPrinter(const FullOptions &fulloptions, bool livetelegrams, QTextStream &output,
                         QTextStream &errors, const MeterZone &zone)
    : options(fulloptions), live(livetelegrams), out(output), err(errors), decoder(zone)
{
    // The default columns go into the printer's own copy of the options, so printcsv can use the
    // list as it stands for both header and rows.
    if (options.fields.isEmpty())
        options.fields = mainfields();
}

void FullPrinter::warn(const QString &text)
{
    err << "p1read: " << escapedtext(text) << '\n';
    err.flush();
}

bool FullPrinter::print(const QByteArray &telegram, const QDateTime &received,
                        const std::optional<FrameEncryption> &encryption)
{
    const FullTelegram decoded = decoder.decode(std::string_view(telegram.constData(), std::size_t(telegram.size())));
    if (decoded.crc == CrcStatus::bad) {
        const QString time = fieldtext(decoded, QStringLiteral("time"));
        err << "p1read: wrong checksum in the telegram of " << escapedtext(decoded.meter) << " at "
            << (time.isEmpty() ? QStringLiteral("no time") : escapedtext(time))
            << (options.dropbad ? "; left out\n" : "\n");
        err.flush();
        // A dropped telegram returns before written is raised, so it neither uses up the CSV
        // header nor leaves a blank line. The result still tells only of the output, so dropping
        // one does not stop the caller.
        if (options.dropbad)
            return out.status() == QTextStream::Ok;
    }
    switch (options.form) {
    case FullForm::lines:
        printlines(decoded);
        break;
    case FullForm::json:
        out << QString::fromUtf8(telegramrecord(decoded, received, encryption)) << '\n';
        break;
    case FullForm::csv:
        printcsv(decoded, received);
        break;
    }
    ++written;
    // QTextStream buffers, so a full disk or a closed pipe shows in its status only after the
    // flush.
    out.flush();
    return out.status() == QTextStream::Ok;
}

void FullPrinter::printlines(const FullTelegram &telegram)
{
    // written still counts only the telegrams before this one, so the blank line stands between
    // telegrams, with none before the first or after the last.
    if (written > 0)
        out << '\n';
    for (const Reading &reading : telegram.readings) {
        out << escapedtext(readingcode(reading)) << '\t' << escapedtext(readingname(reading)) << '\t'
            << escapedtext(readingvaluetext(reading)) << '\t' << escapedtext(reading.unit) << '\n';
    }
}

void FullPrinter::printcsv(const FullTelegram &telegram, const QDateTime &received)
{
    // Header and row must make the same choice by live and go through the same fields in the same
    // order, or values would stand under the wrong names.
    if (written == 0)
        out << csvline(QStringList{live ? QStringLiteral("received") : QStringLiteral("time")} + options.fields);
    QStringList values{live ? isolocal(received) : fieldtext(telegram, QStringLiteral("time"))};
    for (const QString &field : options.fields)
        values << fieldtext(telegram, field);
    out << csvline(values);
}

int printtelegrams(const QByteArray &input, FullPrinter &printer, FrameOpener *opener)
{
    FrameOpener withoutkeys(std::nullopt);
    FrameOpener &frames = opener ? *opener : withoutkeys;
    TelegramAssembler assembler;
    int count = 0;
    for (int at = 0; at < input.size(); at += logpiecebytes) {
        // The last piece may be shorter: 150000 bytes are fed as 65536, 65536 and 18928. A
        // telegram cut by a piece's end is completed by the next, as one assembler serves the
        // whole input.
        const int size = std::min(logpiecebytes, input.size() - at);
        assembler.feed(std::string_view(input.constData() + at, std::size_t(size)));
        while (assembler.waiting() > 0) {
            const OpenedItem opened = frames.open(assembler.takeoldest());
            if (!opened.warning.isEmpty())
                printer.warn(opened.warning);
            if (opened.telegram.isEmpty())
                continue;
            // Counts what is handed over, including a telegram that print drops for its checksum
            // and the one whose writing fails.
            ++count;
            if (!printer.print(opened.telegram, QDateTime(), opened.encryption))
                return count;
        }
    }
    return count;
}
