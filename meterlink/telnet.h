#pragma once

#include <QByteArray>

// The Telnet command bytes the meter link deals with.
namespace telnet {
constexpr char IAC = char(255);
constexpr char DONT = char(254);
constexpr char DO = char(253);
constexpr char WONT = char(252);
constexpr char WILL = char(251);
constexpr char SB = char(250);
constexpr char SE = char(240);
}

// Where the byte stream from the peer stands between two bytes.
enum class TelnetState {
    Data,               // plain data; IAC begins a command
    Command,            // after IAC: the command byte comes next
    Option,             // after IAC DO/DONT/WILL/WONT: the option byte comes next
    Subnegotiation,     // between IAC SB and IAC SE: bytes are dropped
    SubnegotiationIac,  // after IAC inside a subnegotiation: SE ends it
};

// The receiving side of a Telnet client that refuses every option. It holds
// no option state, only the position inside a command sequence, so that a
// sequence split between two arrivals is handled as if it had come whole.
struct TelnetReceiver {
    TelnetState state = TelnetState::Data;
    // The refusal (WONT or DONT) owed for the option byte awaited in Option.
    char refusal = telnet::WONT;
};

// Takes one arrival of bytes from the peer. Appends its data bytes to data
// and the answers owed to the peer to answers, in order of arrival:
// - IAC IAC is the data byte 255;
// - IAC DO x and IAC DONT x are answered IAC WONT x, IAC WILL x and IAC WONT x
//   are answered IAC DONT x, each time they arrive;
// - IAC SB ... IAC SE is dropped without answer (inside it only IAC SE ends
//   it: IAC IAC and IAC followed by any other byte stay inside);
// - IAC followed by any other byte is dropped without answer.
// Nothing else is ever answered, so a peer that sends no commands receives
// nothing. A sequence left open at the end of arrival goes on in the next.
void telnetreceive(TelnetReceiver &receiver, const QByteArray &arrival,
                   QByteArray &data, QByteArray &answers);
