/*
 * Names the serial formats and decides which one to read in. FormatSearch feeds the bytes to an
 * assembler of its own, only to learn whether a telegram completes, and a time window that closes
 * without one flips the format.
 */
#include "meterlink/serialformat.h"

std::optional<SerialFormat> serialformatnamed(const QString &text)
{
    for (const SerialFormat format : {SerialFormat::fast, SerialFormat::slow, SerialFormat::automatic}) {
        // Compares with the text serialformattext() writes, so both directions share one spelling;
        // "AUTO" matches too.
        if (text.compare(serialformattext(format), Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

QString serialformattext(SerialFormat format)
{
    switch (format) {
    case SerialFormat::fast:
        return QStringLiteral("115200-8N1");
    case SerialFormat::slow:
        return QStringLiteral("9600-7E1");
    case SerialFormat::automatic:
        break;
    }
    return QStringLiteral("auto");
}

FormatSearch::FormatSearch(SerialFormat asked, qint64 switchms)
    : searching(asked == SerialFormat::automatic),
      format(asked == SerialFormat::slow ? SerialFormat::slow : SerialFormat::fast),
      switchafter(switchms)
{
}

SerialFormat FormatSearch::current() const
{
    return format;
}

bool FormatSearch::found() const
{
    return telegramseen;
}

bool FormatSearch::automatic() const
{
    return searching;
}

FormatSearch::Outcome FormatSearch::take(const QByteArray &bytes, qint64 nowms)
{
    if (assembler.feed(bytes) > 0) {
        // Only the fact of completion matters here, so the items are discarded.
        assembler.dropwaiting();
        windowstart = -1;
        const bool first = !telegramseen;
        telegramseen = true;
        return first ? Outcome::found : Outcome::none;
    }
    if (!bytes.isEmpty() && windowstart < 0)
        windowstart = nowms;
    // Silence alone opens no window. With a first byte at 5000 and the default 20000, a call at
    // 25000 or later switches.
    if (!searching || windowstart < 0 || nowms - windowstart < switchafter)
        return Outcome::none;
    format = format == SerialFormat::fast ? SerialFormat::slow : SerialFormat::fast;
    assembler = TelegramAssembler();
    windowstart = -1;
    telegramseen = false;
    return Outcome::switched;
}

void stripparity(QByteArray &bytes)
{
    // For example, "/" is 0x2F with five bits set, so even parity sends it as 0xAF; the mask
    // restores 0x2F.
    for (char &byte : bytes)
        byte = char(byte & 0x7F);
}
