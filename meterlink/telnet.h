#pragma once

#include <QByteArray>

#include <cstdint>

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

// What the peer has shown it speaks. A bridge may be a serial server in
// Telnet mode, which negotiates as soon as a client connects and doubles
// 0xFF data bytes, or a raw TCP gateway, which passes the meter's bytes on
// as they are: a client cannot tell them apart until it sees one or the
// other.
enum class TelnetPeer {
    Undecided,  // only bytes below 0x80 so far: 0xFF is still taken as IAC
    Telnet,     // it negotiated: 0xFF is IAC
    Raw,        // it does not speak Telnet: every byte is data
};

// The receiving side of a Telnet client that refuses every option. It holds
// no option state, only the position inside a command sequence and what the
// peer has shown it speaks, so that a sequence split between two arrivals is
// handled as if it had come whole.
struct TelnetReceiver {
    TelnetState state = TelnetState::Data;
    // The refusal (WONT or DONT) owed for the option byte awaited in Option.
    char refusal = telnet::WONT;
    // Set to Raw beforehand for a bridge known to speak raw TCP.
    TelnetPeer peer = TelnetPeer::Undecided;
};

// Takes one arrival of bytes from the peer. Appends its data bytes to data
// and the answers owed to the peer to answers, in order of arrival.
//
// Whether the peer speaks Telnet is decided by the first byte of 0x80 or
// above that it sends (text, such as a plain telegram or a banner, holds
// none; a Telnet server negotiates before it passes on anything):
// - IAC followed by DO, DONT, WILL, WONT or SB: the peer speaks Telnet;
// - any other such byte, or IAC followed by any other byte: the peer does
//   not, and every byte it sends is data from then on, these included.
// While the peer speaks Telnet:
// - IAC IAC is the data byte 255;
// - IAC DO x and IAC DONT x are answered IAC WONT x, IAC WILL x and IAC WONT x
//   are answered IAC DONT x, each time they arrive;
// - IAC SB ... IAC SE is dropped without answer (inside it only IAC SE ends
//   it: IAC IAC and IAC followed by a command byte stay inside);
// - IAC followed by another command byte (240 to 249) is dropped without
//   answer;
// - IAC followed by a byte below 240, which no Telnet peer sends, shows that
//   the peer passes binary data through unescaped (its first 0xFF only looked
//   like a negotiation): from there on every byte is data, the two included
//   outside a subnegotiation.
// Nothing else is ever answered, so a peer that sends no commands receives
// nothing. A sequence left open at the end of arrival goes on in the next.
void telnetreceive(TelnetReceiver &receiver, const QByteArray &arrival,
                   QByteArray &data, QByteArray &answers);

// The Telnet client of a meter reader: the receiver above, and the refusals
// it owes the peer until the caller takes them to send. Without I/O: the
// caller hands in every arrival and sends what takerefusals() gives.
//
// A peer that floods requests and never reads the refusals grows nothing:
// the refusals owed, and those the transport still holds unsent, stay within
// maxowedrefusals bytes together. Refusals beyond the bound are dropped,
// whole ones only: the peer never receives part of one.
class TelnetClient {
public:
    // The bytes of one refusal: IAC, WONT or DONT, the option.
    static constexpr int refusalbytes = 3;
    // The bound of a reader's refusals unless it chooses another.
    static constexpr std::int64_t defaultmaxowedrefusals = 4 * 1024;

    // peer: Raw for a source known to give data bytes only (every byte is
    // data, nothing is ever owed), Undecided for a bridge that may speak
    // Telnet or not.
    explicit TelnetClient(TelnetPeer peer = TelnetPeer::Undecided,
                          std::int64_t maxowedrefusals = defaultmaxowedrefusals);

    // Takes one arrival of bytes from the peer (see telnetreceive): appends
    // its data bytes to data, and owes its refusals, as many whole ones as
    // the bound leaves room for beside those already owed.
    void receive(const QByteArray &arrival, QByteArray &data);
    // True when every byte from now on is data, as it came: receive() would
    // only append the arrival.
    bool passesthrough() const;

    // The refusals to send now, when the transport holds unsent bytes not
    // yet sent: as many whole ones as the bound leaves room for beside them.
    // Nothing is owed afterwards: those beyond the room are dropped.
    QByteArray takerefusals(std::int64_t unsent);
    // Whether refusals are owed.
    bool owesrefusals() const { return !owed.isEmpty(); }

    // A new connection: the receiver starts afresh (with the peer given at
    // construction) and nothing is owed.
    void restart();

private:
    TelnetPeer firstpeer;
    std::int64_t bound;
    TelnetReceiver receiver;
    QByteArray answers;  // the receiver's answers of one arrival, reused
    QByteArray owed;     // refusals not yet taken
};
