/*
 * Cuts a byte stream into text telegrams and binary frames with a state machine that keeps its
 * place between calls. feed() hands bytes to take(), which passes them on according to reading:
 * text goes piece by piece into current, a 0xDB switches to collecting a header in frame, and a
 * header that holds switches to counting off the body. Completed items of both kinds join one
 * queue, whole, from which callers take them. The bytes of a header that fails go through
 * rereading, ahead of newer ones.
 */
#include "telegram/telegramassembler.h"

#include <algorithm>
#include <cstring>

namespace {

// Room a new telegram starts with: most telegrams fit without growing.
constexpr int typicaltelegrambytes = 2048;

// The bytes of a frame's header that hold fixed values, and where.
constexpr char glociphering = '\xDB';
constexpr char systemtitlelength = '\x08';
constexpr char twolengthbytes = '\x82';
constexpr std::size_t titlelengthat = 1;
// Behind 0xDB, the title length and the 8 title bytes: 1 + 1 + 8 = 10.
constexpr std::size_t lengthbytesat = 10;
// What marks the header of a next frame of the same meter: 0xDB 0x08, the
// system title, 0x82.
constexpr std::size_t framemarkbytes = lengthbytesat + 1;

std::string_view viewof(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The length field L of a whole frame header.
std::size_t framelength(const QByteArray &header)
{
    // The casts matter where char is signed: a byte of 0x80 or more would turn negative and spoil
    // the result. Bytes 0x01 0x2C give 256 + 44 = 300.
    return std::size_t(static_cast<unsigned char>(header.at(11))) << 8
        | std::size_t(static_cast<unsigned char>(header.at(12)));
}

}  // namespace

bool TelegramAssembler::isframe(const QByteArray &item)
{
    return item.startsWith(glociphering);
}

int TelegramAssembler::feed(const QByteArray &bytes)
{
    return feed(viewof(bytes));
}

int TelegramAssembler::feed(std::string_view bytes)
{
    // The difference also counts items that keepwhole() pushed out again: 300 telegrams completing
    // in one call return 300, though at most 256 wait.
    const std::size_t completedbefore = completedcount;
    while (!bytes.empty() || !rereading.empty()) {
        if (rereading.empty()) {
            bytes.remove_prefix(take(bytes));
            continue;
        }
        // A rejected header's bytes are read again; a header rejected among
        // them leaves its own bytes to read again before the rest of these.
        const std::string again = std::move(rereading);
        // A moved-from string holds an unspecified value, and the loop below runs only while
        // rereading is empty.
        rereading.clear();
        std::string_view rest(again);
        while (!rest.empty() && rereading.empty())
            rest.remove_prefix(take(rest));
        // If take() rejected a header, rereading now holds its later bytes, and the unread rest
        // belongs behind them. Each rejection uses up one byte as text, so the repeated reading
        // comes to an end.
        rereading.append(rest);
    }
    return static_cast<int>(completedcount - completedbefore);
}

std::size_t TelegramAssembler::take(std::string_view bytes)
{
    switch (reading) {
    case Reading::frameheader:
        return takeframeheader(bytes);
    case Reading::framebody:
        return takeframebody(bytes);
    case Reading::text:
        break;
    }
    return taketext(bytes);
}

std::size_t TelegramAssembler::taketext(std::string_view bytes)
{
    const void *linefeed = std::memchr(bytes.data(), '\n', bytes.size());
    std::size_t piecesize = linefeed
        ? static_cast<std::size_t>(static_cast<const char *>(linefeed) - bytes.data()) + 1
        : bytes.size();
    PieceEnd end = linefeed ? PieceEnd::linefeed : PieceEnd::none;
    // Each search covers only the piece found so far, so the earliest of line feed, ">" and 0xDB
    // decides where it ends.
    if (const void *delimiter = std::memchr(bytes.data(), '>', piecesize)) {
        piecesize = static_cast<std::size_t>(static_cast<const char *>(delimiter) - bytes.data()) + 1;
        end = PieceEnd::delimiter;
    }
    if (const void *framestart = std::memchr(bytes.data(), glociphering, piecesize)) {
        piecesize = static_cast<std::size_t>(static_cast<const char *>(framestart) - bytes.data());
        // An empty piece would clear atlinestart although the next byte still begins the line.
        if (piecesize > 0)
            takepiece(bytes.substr(0, piecesize), PieceEnd::none);
        reading = Reading::frameheader;
        // The 0xDB is not counted, so takeframeheader() gets it next. The result may be 0; feed()
        // still moves on because reading has changed.
        return piecesize;
    }
    takepiece(bytes.substr(0, end == PieceEnd::delimiter ? piecesize - 1 : piecesize), end);
    return piecesize;
}

void TelegramAssembler::takepiece(std::string_view piece, PieceEnd end)
{
    bool linebegins = atlinestart;
    atlinestart = end != PieceEnd::none;
    // No telegram holds a "/" but at its start: within a telegram, one
    // anywhere begins the next, after bytes were lost.
    const bool startsline = linebegins && !piece.empty() && piece.front() == '/';
    if (startsline || intelegram) {
        // The last "/" decides: from "/a/b" the telegram kept starts at "/b".
        const std::size_t slash = piece.rfind('/');
        if (slash != std::string_view::npos) {
            piece.remove_prefix(slash);
            begintelegram();
            linebegins = true;
        }
    }
    if (!intelegram)
        return;
    // A line may come in several pieces, so its start is remembered for the "!" test below.
    if (linebegins)
        linestart = static_cast<std::size_t>(current.size());
    current.append(piece.data(), static_cast<int>(piece.size()));
    // Tested after appending: exactly 65536 bytes pass, one more drops the telegram, even when
    // this piece would have completed it.
    if (end == PieceEnd::delimiter || static_cast<std::size_t>(current.size()) > maxtelegrambytes) {
        droptelegram();
        return;
    }
    // Waiting for the line feed keeps what follows "!" on its line within the telegram.
    if (end == PieceEnd::linefeed && current.at(static_cast<int>(linestart)) == '!')
        finishtelegram();
}

void TelegramAssembler::begintelegram()
{
    if (intelegram)
        droptelegram();
    intelegram = true;
    current.reserve(typicaltelegrambytes);
}

void TelegramAssembler::finishtelegram()
{
    keepwhole(std::move(current));
    current = QByteArray();
    intelegram = false;
}

void TelegramAssembler::droptelegram()
{
    current.resize(0);
    intelegram = false;
    ++droppedcount;
}

std::size_t TelegramAssembler::takeframeheader(std::string_view bytes)
{
    std::size_t used = 0;
    while (used < bytes.size() && std::size_t(frame.size()) < frameheaderbytes) {
        frame.append(bytes[used++]);
        // Each byte is tested once, by its offset, as those before it have passed. A failing byte
        // is already in frame, so it is read again with the others and counts as used.
        if (!frameheaderholds()) {
            rejectframeheader();
            return used;
        }
    }
    if (std::size_t(frame.size()) == frameheaderbytes) {
        // Only a whole header ends a telegram; until then the 0xDB may prove an ordinary byte and
        // the telegram goes on.
        if (intelegram)
            droptelegram();
        framebytes = frameheaderbytes + framelength(frame);
        frame.reserve(int(framebytes));
        reading = Reading::framebody;
    }
    return used;
}

bool TelegramAssembler::frameheaderholds() const
{
    const std::size_t last = std::size_t(frame.size()) - 1;
    switch (last) {
    case 0:
        return frame.at(0) == glociphering;
    case titlelengthat:
        return frame.at(int(last)) == systemtitlelength;
    case lengthbytesat:
        return frame.at(int(last)) == twolengthbytes;
    case frameheaderbytes - 1: {
        const std::size_t length = framelength(frame);
        // With 13 header bytes, L may run from 17 to 65536 - 13 = 65523.
        return length >= frameminimumlength && frameheaderbytes + length <= maxtelegrambytes;
    }
    default:
        return true;
    }
}

void TelegramAssembler::rejectframeheader()
{
    if (std::size_t(frame.size()) == frameheaderbytes)
        ++droppedcount;  // a frame too long to keep, or too short to be one
    reading = Reading::text;
    const std::string_view header = viewof(frame);
    takepiece(header.substr(0, 1), PieceEnd::none);
    // Copied before frame is emptied, since header only points into frame.
    rereading.assign(header.substr(1));
    frame.resize(0);
}

std::size_t TelegramAssembler::takeframebody(std::string_view bytes)
{
    const std::size_t sizebefore = std::size_t(frame.size());
    const std::size_t used = std::min(framebytes - sizebefore, bytes.size());
    frame.append(bytes.data(), int(used));
    // A next frame of the same meter beginning within this one.
    const std::string_view assembled = viewof(frame);
    // It may begin within this one's header when this one was cut short
    // before its length field ended.
    const std::size_t from = std::max<std::size_t>(1, sizebefore - std::min(sizebefore, framemarkbytes - 1));
    // Starting up to 10 bytes before the new ones finds a mark split between two calls; starting
    // at 1 or later passes over this frame's own mark.
    const std::size_t nextframe = assembled.find(assembled.substr(0, framemarkbytes), from);
    if (nextframe != std::string_view::npos) {
        frame.remove(0, int(nextframe));
        frame.resize(int(framemarkbytes));
        ++droppedcount;
        reading = Reading::frameheader;
        // Bytes behind the mark are left for the next take(), which resumes the header at offset
        // 11. With 13 bytes held before and a mark found at 40, 40 + 11 - 13 = 38 new bytes are
        // used.
        return nextframe + framemarkbytes - sizebefore;
    }
    if (std::size_t(frame.size()) == framebytes)
        finishframe();
    return used;
}

void TelegramAssembler::finishframe()
{
    keepwhole(std::move(frame));
    frame = QByteArray();
    reading = Reading::text;
    atlinestart = true;
}

void TelegramAssembler::keepwhole(QByteArray item)
{
    // Making room first keeps whole within maxwaiting at all times.
    if (whole.size() == maxwaiting) {
        whole.pop_front();
        ++droppedcount;
    }
    whole.push_back(std::move(item));
    ++completedcount;
}

std::size_t TelegramAssembler::waiting() const
{
    return whole.size();
}

QByteArray TelegramAssembler::takeoldest()
{
    if (whole.empty())
        return QByteArray();
    QByteArray item = std::move(whole.front());
    whole.pop_front();
    return item;
}

void TelegramAssembler::keepnewest()
{
    while (whole.size() > 1) {
        whole.pop_front();
        ++droppedcount;
    }
}

void TelegramAssembler::dropwaiting()
{
    droppedcount += whole.size();
    whole.clear();
}

bool TelegramAssembler::assembling() const
{
    // Already true after a lone 0xDB, whose header may yet fail.
    return intelegram || reading != Reading::text;
}

std::size_t TelegramAssembler::dropped() const
{
    return droppedcount;
}
