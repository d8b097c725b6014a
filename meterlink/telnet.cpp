#include "meterlink/telnet.h"

namespace {

// The next state after IAC and the command byte command, outside a
// subnegotiation; a data byte 255 or the refusal owed goes to its place.
TelnetState aftercommand(TelnetReceiver &receiver, char command, QByteArray &data)
{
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

} // namespace

void telnetreceive(TelnetReceiver &receiver, const QByteArray &arrival,
                   QByteArray &data, QByteArray &answers)
{
    for (const char byte : arrival) {
        switch (receiver.state) {
        case TelnetState::Data:
            if (byte == telnet::IAC)
                receiver.state = TelnetState::Command;
            else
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
            receiver.state = byte == telnet::SE ? TelnetState::Data
                                                : TelnetState::Subnegotiation;
            break;
        }
    }
}
