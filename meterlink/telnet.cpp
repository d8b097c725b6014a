#include "meterlink/telnet.h"

#include <algorithm>

namespace {

// The command bytes below which no Telnet command lies (SE is the lowest).
constexpr unsigned char lowestcommand = 240;
// The lowest byte that is not text: the first of these shows what the peer speaks.
constexpr unsigned char lowestbinary = 0x80;

bool startsnegotiation(char command)
{
    return command == telnet::DO || command == telnet::DONT || command == telnet::WILL
        || command == telnet::WONT || command == telnet::SB;
}

// Marks the peer raw and gives back IAC and command as the data they were.
TelnetState nottelnet(TelnetReceiver &receiver, char command, QByteArray &data)
{
    receiver.peer = TelnetPeer::Raw;
    data.append(telnet::IAC);
    data.append(command);
    return TelnetState::Data;
}

// The next state after IAC and the command byte command, outside a
// subnegotiation; a data byte 255 or the refusal owed goes to its place.
TelnetState aftercommand(TelnetReceiver &receiver, char command, QByteArray &data)
{
    if (receiver.peer == TelnetPeer::Undecided) {
        if (!startsnegotiation(command))
            return nottelnet(receiver, command, data);
        receiver.peer = TelnetPeer::Telnet;
    }
    if (static_cast<unsigned char>(command) < lowestcommand)
        return nottelnet(receiver, command, data);
    switch (command) {
    case telnet::IAC:
        data.append(telnet::IAC);
        return TelnetState::Data;
    case telnet::DO:
    case telnet::DONT:
        receiver.refusal = telnet::WONT;
        return TelnetState::Option;
    case telnet::WILL:
    case telnet::WONT:
        receiver.refusal = telnet::DONT;
        return TelnetState::Option;
    case telnet::SB:
        return TelnetState::Subnegotiation;
    default:
        return TelnetState::Data;
    }
}

// The next state after IAC and byte inside a subnegotiation.
TelnetState insidesubnegotiation(TelnetReceiver &receiver, char byte)
{
    if (byte == telnet::SE)
        return TelnetState::Data;
    if (static_cast<unsigned char>(byte) >= lowestcommand)
        return TelnetState::Subnegotiation;
    receiver.peer = TelnetPeer::Raw;
    return TelnetState::Data;
}

} // namespace

void telnetreceive(TelnetReceiver &receiver, const QByteArray &arrival,
                   QByteArray &data, QByteArray &answers)
{
    for (int at = 0; at < arrival.size(); ++at) {
        if (receiver.peer == TelnetPeer::Raw && receiver.state == TelnetState::Data) {
            data.append(arrival.constData() + at, arrival.size() - at);
            return;
        }
        const char byte = arrival.at(at);
        switch (receiver.state) {
        case TelnetState::Data:
            if (byte == telnet::IAC) {
                receiver.state = TelnetState::Command;
                break;
            }
            if (receiver.peer == TelnetPeer::Undecided && static_cast<unsigned char>(byte) >= lowestbinary)
                receiver.peer = TelnetPeer::Raw;
            data.append(byte);
            break;
        case TelnetState::Command:
            receiver.state = aftercommand(receiver, byte, data);
            break;
        case TelnetState::Option:
            answers.append(telnet::IAC);
            answers.append(receiver.refusal);
            answers.append(byte);
            receiver.state = TelnetState::Data;
            break;
        case TelnetState::Subnegotiation:
            if (byte == telnet::IAC)
                receiver.state = TelnetState::SubnegotiationIac;
            break;
        case TelnetState::SubnegotiationIac:
            receiver.state = insidesubnegotiation(receiver, byte);
            break;
        }
    }
}

namespace {

// The bytes of the whole refusals that fit in room bytes.
std::int64_t wholerefusals(std::int64_t room)
{
    const std::int64_t bytes = std::max<std::int64_t>(0, room);
    return bytes - bytes % TelnetClient::refusalbytes;
}

} // namespace

TelnetClient::TelnetClient(TelnetPeer peer, std::int64_t maxowedrefusals)
    : firstpeer(peer), bound(maxowedrefusals)
{
    receiver.peer = peer;
}

void TelnetClient::receive(const QByteArray &arrival, QByteArray &data)
{
    answers.clear();
    telnetreceive(receiver, arrival, data, answers);
    if (answers.isEmpty())
        return;
    const std::int64_t kept = std::min<std::int64_t>(answers.size(), wholerefusals(bound - owed.size()));
    owed.append(answers.constData(), int(kept));
}

bool TelnetClient::passesthrough() const
{
    return receiver.peer == TelnetPeer::Raw && receiver.state == TelnetState::Data;
}

QByteArray TelnetClient::takerefusals(std::int64_t unsent)
{
    const std::int64_t given = std::min<std::int64_t>(owed.size(), wholerefusals(bound - std::max<std::int64_t>(unsent, 0)));
    QByteArray refusals = owed.left(int(given));
    owed.clear();
    return refusals;
}

void TelnetClient::restart()
{
    receiver = TelnetReceiver();
    receiver.peer = firstpeer;
    owed.clear();
}
