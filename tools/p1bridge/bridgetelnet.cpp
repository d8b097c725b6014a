/*
 * Speaks the server's side of Telnet: it builds the opening negotiation, doubles 0xFF in outgoing
 * data and splits what a client sends into data, commands, options and subnegotiations.
 * telnetlisten is a state machine that takes one byte at a time and keeps its state in the
 * caller's TelnetListener, so each connection needs its own, fed in order of arrival.
 * telnetheardtext then turns an entry of its result into text for people.
 */
#include "tools/p1bridge/bridgetelnet.h"

#include "meterlink/telnet.h"

namespace {

// These are compile-time constants that fit a char, so the brace list in telnetnegotiation accepts
// them; a variable quint8 there would be a narrowing error.
constexpr quint8 binary = 0;
constexpr quint8 echo = 1;
constexpr quint8 suppressgoahead = 3;
constexpr quint8 terminaltype = 24;
constexpr quint8 comportoption = 44;

bool isoptionverb(quint8 verb)
{
    // WILL, WONT, DO and DONT have the consecutive codes 251 to 254, so one range covers the verbs
    // that an option byte follows.
    return verb >= quint8(telnet::WILL) && verb <= quint8(telnet::DONT);
}

QString verbname(quint8 verb)
{
    switch (verb) {
    case quint8(telnet::DONT): return QStringLiteral("DONT");
    case quint8(telnet::DO): return QStringLiteral("DO");
    case quint8(telnet::WONT): return QStringLiteral("WONT");
    case quint8(telnet::WILL): return QStringLiteral("WILL");
    case quint8(telnet::SB): return QStringLiteral("SB");
    case 249: return QStringLiteral("GA");
    case 248: return QStringLiteral("EL");
    case 247: return QStringLiteral("EC");
    case 246: return QStringLiteral("AYT");
    case 245: return QStringLiteral("AO");
    case 244: return QStringLiteral("IP");
    case 243: return QStringLiteral("BRK");
    case 242: return QStringLiteral("DM");
    case 241: return QStringLiteral("NOP");
    case quint8(telnet::SE): return QStringLiteral("SE");
    default: return QStringLiteral("command %1").arg(verb);
    }
}

// Keeps a parameter byte of the subnegotiation under way, or counts it
// discarded once the kept ones reach the bound.
void addparameter(TelnetListener &listener, char byte)
{
    // The option code is the first byte kept, so it counts towards the bound too.
    if (listener.parameters.size() < largestsubnegotiation)
        listener.parameters += byte;
    else
        ++listener.discarded;
}

void adddata(QVector<TelnetHeard> &heard, char byte)
{
    // Neighbouring data bytes share one entry, and a command or option between them starts a new
    // one, which keeps the order of arrival. The new entry's kind is not set here, so TelnetHeard
    // must default to data.
    if (heard.isEmpty() || heard.back().kind != TelnetHeard::Kind::data)
        heard.push_back(TelnetHeard{});
    heard.back().bytes += byte;
}

}

QByteArray telnetnegotiation()
{
    const char bytes[] = {
        telnet::IAC, telnet::WILL, echo,
        telnet::IAC, telnet::WILL, suppressgoahead,
        telnet::IAC, telnet::DO, terminaltype,
        telnet::IAC, telnet::DO, binary,
        telnet::IAC, telnet::WILL, binary,
        telnet::IAC, telnet::DO, comportoption,
    };
    // The length is passed because binary is a zero byte, at which a C string would end. Six
    // requests of three bytes make 18.
    return QByteArray(bytes, sizeof bytes);
}

QByteArray telnetescape(const QByteArray &data)
{
    QByteArray escaped;
    escaped.reserve(data.size());
    for (char byte : data) {
        // The bytes 41 FF 42 become 41 FF FF 42; the receiver reads the pair as one data byte.
        escaped += byte;
        if (byte == telnet::IAC)
            escaped += byte;
    }
    return escaped;
}

QVector<TelnetHeard> telnetlisten(TelnetListener &listener, const QByteArray &arrival)
{
    // heard starts empty on each call while listener carries on, so a sequence may be split
    // between arrivals: IAC at the end of one and DO 24 in the next still give one option entry,
    // in the second call's result.
    QVector<TelnetHeard> heard;
    for (char c : arrival) {
        const quint8 byte = quint8(c);
        switch (listener.state) {
        case TelnetListener::State::data:
            if (c == telnet::IAC)
                listener.state = TelnetListener::State::command;
            else
                adddata(heard, c);
            break;
        case TelnetListener::State::command:
            // Data is the state after a complete command; the branches that need more bytes
            // override it.
            listener.state = TelnetListener::State::data;
            if (c == telnet::IAC) {
                adddata(heard, c);
            } else if (isoptionverb(byte)) {
                listener.verb = byte;
                listener.state = TelnetListener::State::option;
            } else if (c == telnet::SB) {
                listener.verb = byte;
                // Parameters and count belong to one subnegotiation, so both start afresh here.
                listener.parameters.clear();
                listener.discarded = 0;
                listener.state = TelnetListener::State::subnegotiation;
            } else {
                TelnetHeard command;
                command.kind = TelnetHeard::Kind::command;
                command.verb = byte;
                heard.push_back(command);
            }
            break;
        case TelnetListener::State::option: {
            TelnetHeard option;
            option.kind = TelnetHeard::Kind::option;
            option.verb = listener.verb;
            option.option = byte;
            heard.push_back(option);
            listener.state = TelnetListener::State::data;
            break;
        }
        case TelnetListener::State::subnegotiation:
            if (c == telnet::IAC)
                listener.state = TelnetListener::State::subnegotiationiac;
            else
                addparameter(listener, c);
            break;
        case TelnetListener::State::subnegotiationiac:
            if (c == telnet::SE) {
                TelnetHeard sub;
                sub.kind = TelnetHeard::Kind::subnegotiation;
                sub.verb = quint8(telnet::SB);
                // The first parameter byte is the option code and the rest its contents: FF FA 18
                // 01 FF F0 gives option 24 with the byte 01. An empty subnegotiation reports
                // option 0.
                sub.option = listener.parameters.isEmpty() ? 0 : quint8(listener.parameters[0]);
                sub.bytes = listener.parameters.mid(1);
                sub.discarded = listener.discarded;
                heard.push_back(sub);
                listener.parameters.clear();
                listener.discarded = 0;
                listener.state = TelnetListener::State::data;
            } else {
                // IAC IAC inside a subnegotiation is one parameter byte 255.
                addparameter(listener, c);
                listener.state = TelnetListener::State::subnegotiation;
            }
            break;
        }
    }
    return heard;
}

QString telnetoptionname(quint8 option)
{
    switch (option) {
    case binary: return QStringLiteral("BINARY");
    case echo: return QStringLiteral("ECHO");
    case suppressgoahead: return QStringLiteral("SUPPRESS-GO-AHEAD");
    case 5: return QStringLiteral("STATUS");
    case 6: return QStringLiteral("TIMING-MARK");
    case terminaltype: return QStringLiteral("TERMINAL-TYPE");
    case 31: return QStringLiteral("NAWS");
    case 32: return QStringLiteral("TERMINAL-SPEED");
    case 33: return QStringLiteral("TOGGLE-FLOW-CONTROL");
    case 34: return QStringLiteral("LINEMODE");
    case 35: return QStringLiteral("X-DISPLAY-LOCATION");
    case 36: return QStringLiteral("ENVIRON");
    case 39: return QStringLiteral("NEW-ENVIRON");
    case comportoption: return QStringLiteral("COM-PORT-OPTION");
    // An option without a name here appears as its decimal number.
    default: return QString::number(option);
    }
}

QString telnetheardtext(const TelnetHeard &heard)
{
    switch (heard.kind) {
    case TelnetHeard::Kind::data:
        return QStringLiteral("%1 data bytes: %2").arg(heard.bytes.size()).arg(hexpreview(heard.bytes));
    case TelnetHeard::Kind::option:
        return verbname(heard.verb) + ' ' + telnetoptionname(heard.option);
    case TelnetHeard::Kind::subnegotiation:
        return QStringLiteral("SB ") + telnetoptionname(heard.option)
            + (heard.bytes.isEmpty() ? QString() : ' ' + hexpreview(heard.bytes))
            + (heard.discarded > 0 ? QStringLiteral(" (%1 bytes discarded)").arg(heard.discarded) : QString());
    case TelnetHeard::Kind::command:
        break;
    }
    // A plain command has no option or bytes, so its name is the whole text.
    return verbname(heard.verb);
}

QString hexpreview(const QByteArray &bytes)
{
    // The cut at 16 bytes keeps the text short however much arrived; the dots below mark that more
    // followed.
    QString text = QString::fromLatin1(bytes.left(16).toHex(' ').toUpper());
    if (bytes.size() > 16)
        text += QStringLiteral(" ...");
    return text;
}
