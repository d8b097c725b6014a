#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

// Assembles whole telegrams and encrypted frames from the bytes of a meter's
// stream, however the bytes are cut into pieces. It touches no socket: bytes
// go in through feed(), whole items come out through the take operations, in
// the order they ended in the stream.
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
// bytes up to the next "/" line are skipped too).
//
// An encrypted frame (DLMS general-glo-ciphering) is binary: 0xDB, 0x08,
// the meter's 8-byte system title, 0x82, a 2-byte big-endian length L, then
// L bytes; frameheaderbytes + L bytes in all. A 0xDB byte anywhere outside a
// frame (no telegram holds one) may begin a frame; its header holds when the
// bytes at offsets 1 and 10 are as above and L lies between
// frameminimumlength and what keeps the frame within maxtelegrambytes. Then
// the frame's bytes are counted off by L, whatever they hold: "/", "!",
// ">" and line feeds mean nothing inside a frame. A telegram not yet
// completed when a frame's header holds is dropped as cut short. A header
// that does not hold (a frame too long to keep is dropped this way) makes
// its 0xDB an ordinary byte, and the bytes after it are read again. Within a
// frame, the header of another frame of the same system title (0xDB 0x08,
// the title, 0x82: 2^-88 to occur by chance) means the frame was cut short
// or its length field is wrong: it is dropped and the new frame begins
// there. The end of a frame counts as the start of a line. A whole frame
// comes out byte for byte as it was in the stream; isframe() tells it from
// a telegram.
//
// At most maxwaiting whole items wait to be taken; when another completes,
// the oldest waiting one is dropped. So memory stays bounded whatever the
// stream holds.
class TelegramAssembler {
public:
    // The longest telegram that is kept. Real ones hold 0.3 to 3 KiB.
    static constexpr std::size_t maxtelegrambytes = 64 * 1024;
    // The most whole telegrams and frames that wait to be taken.
    static constexpr std::size_t maxwaiting = 256;
    // The bytes of a frame before its length's L bytes.
    static constexpr std::size_t frameheaderbytes = 13;
    // The shortest L: a security byte, a 4-byte frame counter and a 12-byte
    // tag around the ciphertext.
    static constexpr std::size_t frameminimumlength = 17;

    // Whether item, as taken out, is an encrypted frame rather than a
    // telegram: a telegram begins with "/", a frame with 0xDB.
    static bool isframe(const QByteArray &item);

    // Takes in the next bytes of the stream. Returns the number of telegrams
    // and frames that completed within them.
    int feed(std::string_view bytes);
    int feed(const QByteArray &bytes);

    // How many whole telegrams and frames wait to be taken.
    std::size_t waiting() const;
    // Removes and returns the oldest waiting telegram or frame; empty when
    // none waits.
    QByteArray takeoldest();
    // Drops every waiting telegram and frame but the newest.
    void keepnewest();
    // Drops every waiting telegram and frame; one still being assembled
    // stays.
    void dropwaiting();

    // Whether a telegram or frame has begun and not yet completed.
    bool assembling() const;
    // How many telegrams and frames were dropped so far: unfinished, too
    // long, or waiting and not taken.
    std::size_t dropped() const;

private:
    // What ends a piece of a line.
    enum class PieceEnd {
        none,       // nothing yet: the line goes on in the next bytes
        linefeed,   // a line feed, which is part of the piece
        delimiter,  // a ">", which is not
    };
    // What the next bytes of the stream are read as.
    enum class Reading {
        text,         // telegrams, and bytes outside telegrams and frames
        frameheader,  // the header of a frame that began with 0xDB
        framebody,    // the L bytes after a frame's header
    };
    // Take in a prefix of bytes, as the current reading sees it, and return
    // how many bytes they took.
    std::size_t take(std::string_view bytes);
    std::size_t taketext(std::string_view bytes);
    std::size_t takeframeheader(std::string_view bytes);
    std::size_t takeframebody(std::string_view bytes);
    // Takes in one piece of a line.
    void takepiece(std::string_view piece, PieceEnd end);
    void begintelegram();
    void finishtelegram();
    void droptelegram();
    // Whether the header bytes in frame so far may still begin a frame.
    bool frameheaderholds() const;
    // The frame's header does not hold: its first byte is text, the rest
    // is read again.
    void rejectframeheader();
    void finishframe();
    void keepwhole(QByteArray item);

    QByteArray current;            // the telegram being assembled
    std::size_t linestart = 0;     // where the current line begins in current
    bool atlinestart = true;       // the next byte begins a line
    bool intelegram = false;       // current holds a begun telegram
    Reading reading = Reading::text;
    QByteArray frame;              // the frame being assembled, header first
    std::size_t framebytes = 0;    // its whole size, once its header holds
    std::string rereading;         // bytes to take in again before the rest
    std::deque<QByteArray> whole;  // oldest first
    std::size_t completedcount = 0;
    std::size_t droppedcount = 0;
};
