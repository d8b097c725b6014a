#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The bridge's side of Telnet (RFC 854), as a serial device server in Telnet
// mode speaks it.

// The option negotiations such a server sends as soon as a client connects:
// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO TERMINAL-TYPE,
// IAC DO BINARY, IAC WILL BINARY and IAC DO COM-PORT-OPTION.
QByteArray telnetnegotiation();

// data as Telnet sends it: every byte 0xFF doubled.
QByteArray telnetescape(const QByteArray &data);

// One thing that a Telnet client sent.
struct TelnetHeard {
    enum class Kind {
        data,            // bytes: a run of data bytes
        option,          // verb (WILL, WONT, DO or DONT) and option
        subnegotiation,  // option and its parameters in bytes
        command,         // verb: any other command
    };
    Kind kind = Kind::data;
    quint8 verb = 0;
    quint8 option = 0;
    QByteArray bytes;
    qint64 discarded = 0;  // subnegotiation: parameter bytes beyond those kept
};

// The most parameter bytes of one subnegotiation that are kept; the client
// fills them, so the rest is discarded. Real ones (a terminal type, a COM
// port setting) are a few bytes.
constexpr int largestsubnegotiation = 4096;

// Where a client's byte stream stands between two arrivals.
struct TelnetListener {
    enum class State { data, command, option, subnegotiation, subnegotiationiac };
    State state = State::data;
    quint8 verb = 0;
    QByteArray parameters;  // of the subnegotiation under way, at most largestsubnegotiation
    qint64 discarded = 0;   // its parameter bytes beyond those
};

// What one arrival from the client holds, in order. IAC IAC is the data byte
// 255; a command split between two arrivals is reported with the arrival
// that completes it. Of a subnegotiation (IAC SB option parameters IAC SE)
// the option and the first largestsubnegotiation - 1 parameter bytes are
// kept, however long it runs, and it still ends at its IAC SE; its data
// bytes in one arrival are as many as the arrival holds.
QVector<TelnetHeard> telnetlisten(TelnetListener &listener, const QByteArray &arrival);

// The name of a Telnet option, such as "TERMINAL-TYPE", or its number.
QString telnetoptionname(quint8 option);

// heard as the log shows it, such as "WONT TERMINAL-TYPE",
// "SB TERMINAL-TYPE 00 78 74", "NOP" or "3 data bytes: 41 42 43"; a
// subnegotiation cut short ends "... (52428800 bytes discarded)".
QString telnetheardtext(const TelnetHeard &heard);

// Up to the first 16 of bytes as hexadecimal pairs, "..." when there are more.
QString hexpreview(const QByteArray &bytes);
