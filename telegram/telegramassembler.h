#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <string_view>

// Assembles whole telegrams from the bytes of a meter's stream, however the
// bytes are cut into pieces. It touches no socket: bytes go in through
// feed(), whole telegrams come out through the take operations.
//
// A telegram runs from a "/" that begins a line through the line feed that
// ends the first line beginning with "!" after it (CR LF or LF line ends).
// The start of the stream counts as the start of a line, and so does what
// follows a ">": some bridges end each telegram with one, and no telegram
// holds one, so a telegram that has not completed at a ">" is dropped as
// cut short. No telegram holds a "/" either but at its start, so within a
// telegram a "/" anywhere begins the next one. Bytes outside a
// telegram are skipped. A telegram that has not completed is dropped when a
// newer "/" line begins, or once it grows past maxtelegrambytes (then the
// bytes up to the next "/" line are skipped too). At most maxwaiting whole
// telegrams wait to be taken; when another completes, the oldest waiting one
// is dropped. So memory stays bounded whatever the stream holds.
class TelegramAssembler {
public:
    // The longest telegram that is kept. Real ones hold 0.3 to 3 KiB.
    static constexpr std::size_t maxtelegrambytes = 64 * 1024;
    // The most whole telegrams that wait to be taken.
    static constexpr std::size_t maxwaiting = 256;

    // Takes in the next bytes of the stream. Returns the number of telegrams
    // that completed within them.
    int feed(std::string_view bytes);
    int feed(const QByteArray &bytes);

    // How many whole telegrams wait to be taken.
    std::size_t waiting() const;
    // Removes and returns the oldest waiting telegram; empty when none waits.
    QByteArray takeoldest();
    // Drops every waiting telegram but the newest.
    void keepnewest();
    // Drops every waiting telegram; a telegram still being assembled stays.
    void dropwaiting();

    // Whether a telegram has begun and not yet completed.
    bool assembling() const;
    // How many telegrams were dropped so far: unfinished, too long, or
    // waiting and not taken.
    std::size_t dropped() const;

private:
    // What ends a piece of a line.
    enum class PieceEnd {
        none,       // nothing yet: the line goes on in the next bytes
        linefeed,   // a line feed, which is part of the piece
        delimiter,  // a ">", which is not
    };
    // Takes in one piece of a line.
    void takepiece(std::string_view piece, PieceEnd end);
    void begintelegram();
    void finishtelegram();
    void droptelegram();

    QByteArray current;            // the telegram being assembled
    std::size_t linestart = 0;     // where the current line begins in current
    bool atlinestart = true;       // the next byte begins a line
    bool intelegram = false;       // current holds a begun telegram
    std::deque<QByteArray> whole;  // oldest first
    std::size_t completedcount = 0;
    std::size_t droppedcount = 0;
};
