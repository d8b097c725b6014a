#include "telegram/telegramassembler.h"

#include <cstring>

namespace {

// Room a new telegram starts with: most telegrams fit without growing.
constexpr int typicaltelegrambytes = 2048;

}  // namespace

int TelegramAssembler::feed(const QByteArray &bytes)
{
    return feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

int TelegramAssembler::feed(std::string_view bytes)
{
    const std::size_t completedbefore = completedcount;
    while (!bytes.empty()) {
        const void *linefeed = std::memchr(bytes.data(), '\n', bytes.size());
        std::size_t piecesize = linefeed
            ? static_cast<std::size_t>(static_cast<const char *>(linefeed) - bytes.data()) + 1
            : bytes.size();
        PieceEnd end = linefeed ? PieceEnd::linefeed : PieceEnd::none;
        if (const void *delimiter = std::memchr(bytes.data(), '>', piecesize)) {
            piecesize = static_cast<std::size_t>(static_cast<const char *>(delimiter) - bytes.data()) + 1;
            end = PieceEnd::delimiter;
        }
        takepiece(bytes.substr(0, end == PieceEnd::delimiter ? piecesize - 1 : piecesize), end);
        bytes.remove_prefix(piecesize);
    }
    return static_cast<int>(completedcount - completedbefore);
}

void TelegramAssembler::takepiece(std::string_view piece, PieceEnd end)
{
    bool linebegins = atlinestart;
    atlinestart = end != PieceEnd::none;
    // No telegram holds a "/" but at its start: within a telegram, one
    // anywhere begins the next, after bytes were lost.
    const bool startsline = linebegins && !piece.empty() && piece.front() == '/';
    if (startsline || intelegram) {
        const std::size_t slash = piece.rfind('/');
        if (slash != std::string_view::npos) {
            piece.remove_prefix(slash);
            begintelegram();
            linebegins = true;
        }
    }
    if (!intelegram)
        return;
    if (linebegins)
        linestart = static_cast<std::size_t>(current.size());
    current.append(piece.data(), static_cast<int>(piece.size()));
    if (end == PieceEnd::delimiter || static_cast<std::size_t>(current.size()) > maxtelegrambytes) {
        droptelegram();
        return;
    }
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
    if (whole.size() == maxwaiting) {
        whole.pop_front();
        ++droppedcount;
    }
    whole.push_back(std::move(current));
    current = QByteArray();
    intelegram = false;
    ++completedcount;
}

void TelegramAssembler::droptelegram()
{
    current.resize(0);
    intelegram = false;
    ++droppedcount;
}

std::size_t TelegramAssembler::waiting() const
{
    return whole.size();
}

QByteArray TelegramAssembler::takeoldest()
{
    if (whole.empty())
        return QByteArray();
    QByteArray telegram = std::move(whole.front());
    whole.pop_front();
    return telegram;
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
    return intelegram;
}

std::size_t TelegramAssembler::dropped() const
{
    return droppedcount;
}
