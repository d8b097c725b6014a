/*
 * Encodes and decodes Telnet commands in a byte stream and puts what was heard into words.
 * telnetlisten takes each arrival byte by byte through the state kept in the caller's
 * TelnetListener, so a command cut off by the end of one arrival is completed by the next. Each
 * connection therefore needs its own listener, fed in order. telnetnegotiation and telnetescape
 * make bytes to send, and telnetheardtext describes one heard item. Nothing here answers a command
 * or changes behaviour after an option is agreed.
 */
#include "tools/bridgetelnet.h"

namespace {

constexpr quint8 iac = 255;
constexpr quint8 dont = 254;
constexpr quint8 do_ = 253;
constexpr quint8 wont = 252;
constexpr quint8 will = 251;
constexpr quint8 sb = 250;
constexpr quint8 se = 240;

constexpr quint8 binary = 0;
constexpr quint8 echo = 1;
constexpr quint8 suppressgoahead = 3;
constexpr quint8 terminaltype = 24;
constexpr quint8 comportoption = 44;

bool isoptionverb(quint8 verb)
{
    // Relies on WILL, WONT, DO and DONT being the consecutive numbers 251 to 254; SB (250) and IAC
    // (255) fall just outside.
    return verb >= will && verb <= dont;
}

QString verbname(quint8 verb)
{
    switch (verb) {
    case dont: return QStringLiteral("DONT");
    case do_: return QStringLiteral("DO");
    case wont: return QStringLiteral("WONT");
    case will: return QStringLiteral("WILL");
    case sb: return QStringLiteral("SB");
    case 249: return QStringLiteral("GA");
    case 248: return QStringLiteral("EL");
    case 247: return QStringLiteral("EC");
    case 246: return QStringLiteral("AYT");
    case 245: return QStringLiteral("AO");
    case 244: return QStringLiteral("IP");
    case 243: return QStringLiteral("BRK");
    case 242: return QStringLiteral("DM");
    case 241: return QStringLiteral("NOP");
    case se: return QStringLiteral("SE");
    default: return QStringLiteral("command %1").arg(verb);
    }
}

// Joins neighbouring data bytes into one item, while anything else heard in between starts a new
// one: "ab", IAC NOP, "c" gives three items. It relies on a default TelnetHeard being of kind
// data, or every byte would get its own item.
void adddata(QVector<TelnetHeard> &heard, char byte)
{
    if (heard.isEmpty() || heard.back().kind != TelnetHeard::Kind::data)
        heard.push_back(TelnetHeard{});
    heard.back().bytes += byte;
}

}

QByteArray telnetnegotiation()
{
    // WILL offers an option for this side, DO asks the other side for it. BINARY appears with both
    // because each direction is agreed separately.
    const quint8 bytes[] = {
        iac, will, echo,
        iac, will, suppressgoahead,
        iac, do_, terminaltype,
        iac, do_, binary,
        iac, will, binary,
        iac, do_, comportoption,
    };
    // The length is given explicitly because BINARY is a zero byte, at which a plain C string
    // would end.
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray telnetescape(const QByteArray &data)
{
    QByteArray escaped;
    escaped.reserve(data.size());
    for (char byte : data) {
        escaped += byte;
        // A data byte 255 would be read as the start of a command, so it is doubled: 41 FF 42
        // becomes 41 FF FF 42. The cast matters where char is signed, as the byte would compare as
        // -1. Escape data only once, or the pairs are doubled again.
        if (quint8(byte) == iac)
            escaped += byte;
    }
    return escaped;
}

QVector<TelnetHeard> telnetlisten(TelnetListener &listener, const QByteArray &arrival)
{
    // Starts empty for each arrival, so a run of data split over two arrivals gives two items,
    // whereas a split command gives one, in the call that sees its last byte.
    QVector<TelnetHeard> heard;
    for (char c : arrival) {
        const quint8 byte = quint8(c);
        switch (listener.state) {
        case TelnetListener::State::data:
            if (byte == iac)
                listener.state = TelnetListener::State::command;
            else
                adddata(heard, c);
            break;
        case TelnetListener::State::command:
            // Most commands end with this byte; the branches for an option and a subnegotiation
            // set another state because more bytes follow.
            listener.state = TelnetListener::State::data;
            if (byte == iac) {
                adddata(heard, c);
            } else if (isoptionverb(byte)) {
                // Kept in the listener, not in a local, because the option byte may come only with
                // the next arrival.
                listener.verb = byte;
                listener.state = TelnetListener::State::option;
            } else if (byte == sb) {
                listener.verb = byte;
                listener.parameters.clear();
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
            if (byte == iac)
                listener.state = TelnetListener::State::subnegotiationiac;
            else
                listener.parameters += c;
            break;
        case TelnetListener::State::subnegotiationiac:
            if (byte == se) {
                TelnetHeard sub;
                sub.kind = TelnetHeard::Kind::subnegotiation;
                sub.verb = sb;
                // The first parameter byte is the option and the rest its content: IAC SB 24 1 IAC
                // SE gives option 24 with the byte 01. An empty subnegotiation is reported as
                // option 0 without bytes.
                sub.option = listener.parameters.isEmpty() ? 0 : quint8(listener.parameters[0]);
                sub.bytes = listener.parameters.mid(1);
                heard.push_back(sub);
                listener.parameters.clear();
                listener.state = TelnetListener::State::data;
            } else {
                // IAC IAC inside a subnegotiation is one parameter byte 255.
                listener.parameters += c;
                // IAC followed by anything but SE does not end the subnegotiation; only IAC SE
                // does.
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
    // An option without a name here shows as its decimal number, so 200 gives "200".
    default: return QString::number(option);
    }
}

QString telnetheardtext(const TelnetHeard &heard)
{
    switch (heard.kind) {
    case TelnetHeard::Kind::data:
        // The count is of all the bytes, though the preview may show fewer: "3 data bytes: 41 42
        // 43".
        return QStringLiteral("%1 data bytes: %2").arg(heard.bytes.size()).arg(hexpreview(heard.bytes));
    case TelnetHeard::Kind::option:
        return verbname(heard.verb) + ' ' + telnetoptionname(heard.option);
    case TelnetHeard::Kind::subnegotiation:
        return QStringLiteral("SB ") + telnetoptionname(heard.option)
            + (heard.bytes.isEmpty() ? QString() : ' ' + hexpreview(heard.bytes));
    case TelnetHeard::Kind::command:
        // Leaves the switch for the return below, which names a command by its verb alone.
        break;
    }
    return verbname(heard.verb);
}

QString hexpreview(const QByteArray &bytes)
{
    // Exactly 16 bytes are shown whole; with 17 the first 16 are followed by " ...".
    QString text = QString::fromLatin1(bytes.left(16).toHex(' ').toUpper());
    if (bytes.size() > 16)
        text += QStringLiteral(" ...");
    return text;
}
