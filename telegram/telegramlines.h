#pragma once

#include <QByteArray>

#include <string_view>

// Which line ends a line split knows.
enum class LineEnds {
    crlf,  // only CR LF ends a line; a lone CR or LF stays inside its line
    lf,    // every LF ends a line, and a CR right before it is dropped too
};

// Where the line splitting of a block stands.
struct LineCursor {
    std::string_view rest;
    bool finished = false;
    LineEnds ends = LineEnds::crlf;
};

// A cursor before the first line of block, which must outlive it.
LineCursor linesof(const QByteArray &block, LineEnds ends = LineEnds::crlf);
LineCursor linesof(std::string_view block, LineEnds ends = LineEnds::crlf);

// Gives the next line of a block, without the line end that follows it, and
// whether a line end follows it; false when no line is left. A block ending
// in a line end has an empty last line.
bool nextline(LineCursor &cursor, std::string_view &line, bool &ended);
