// Feeds arbitrary bytes to the Telnet receiver in arbitrary arrivals and
// checks that the data and the answers equal those of the whole stream; and
// to a Telnet client with a small bound, taking its refusals after every
// arrival beside a changing number of unsent bytes: its data is the
// receiver's, and each take is as many whole refusals of those owed, in
// order, as the bound leaves room for.
//
// Input: the first byte n (0 to 255) gives how many split points follow, as
// n pairs of bytes; the rest is the stream. Each pair is a position in the
// stream (modulo its length + 1); arrivals end at the sorted positions.

#include "meterlink/telnet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Received {
    QByteArray data;
    QByteArray answers;
};

Received receivewhole(const QByteArray &stream)
{
    TelnetReceiver receiver;
    Received result;
    telnetreceive(receiver, stream, result.data, result.answers);
    return result;
}

Received receivesplit(const QByteArray &stream, const std::vector<int> &ends)
{
    TelnetReceiver receiver;
    Received result;
    int begin = 0;
    for (const int end : ends) {
        telnetreceive(receiver, stream.mid(begin, end - begin), result.data, result.answers);
        begin = end;
    }
    telnetreceive(receiver, stream.mid(begin), result.data, result.answers);
    return result;
}

void check(bool holds)
{
    if (!holds)
        abort();
}

// Drives a TelnetClient of the given bound over the same arrivals as
// receivesplit, beside a receiver of its own that tells what each arrival
// owes; the client's data is appended to data.
void clientsplit(const QByteArray &stream, const std::vector<int> &ends, std::int64_t bound, QByteArray &data)
{
    TelnetClient client(TelnetPeer::Undecided, bound);
    TelnetReceiver receiver;
    QByteArray pending;  // what the arrivals since the last take owe
    QByteArray expected;
    int begin = 0;
    for (std::size_t at = 0; at <= ends.size(); ++at) {
        const int end = at < ends.size() ? ends[at] : stream.size();
        const QByteArray arrival = stream.mid(begin, end - begin);
        begin = end;
        client.receive(arrival, data);
        telnetreceive(receiver, arrival, expected, pending);
        // Sometimes none unsent, sometimes more than the bound.
        const std::int64_t unsent = std::int64_t(end % 41) - 5;
        const QByteArray taken = client.takerefusals(unsent);
        check(!client.owesrefusals());
        const std::int64_t room = std::max<std::int64_t>(0, bound - std::max<std::int64_t>(0, unsent));
        check(taken.size() % TelnetClient::refusalbytes == 0);
        check(taken.size() <= room);
        check(taken.size() == std::min<std::int64_t>(pending.size(), room - room % TelnetClient::refusalbytes));
        check(pending.startsWith(taken));
        pending.clear();
    }
    check(data == expected);
}

bool isnegotiation(char command)
{
    return command == telnet::DO || command == telnet::DONT || command == telnet::WILL
        || command == telnet::WONT || command == telnet::SB;
}

bool iscommand(char byte)
{
    return static_cast<unsigned char>(byte) >= 240;
}

// The same rules read straight off the whole stream, without a state
// machine: what the receiver must produce.
Received reference(const QByteArray &stream)
{
    Received result;
    const int size = stream.size();
    int at = 0;
    // Text up to the first byte of 0x80 or above decides what the peer speaks.
    while (at < size && static_cast<unsigned char>(stream.at(at)) < 0x80)
        result.data.append(stream.at(at++));
    if (at < size && (stream.at(at) != telnet::IAC || (at + 1 < size && !isnegotiation(stream.at(at + 1))))) {
        result.data.append(stream.mid(at));
        return result;
    }
    while (at < size) {
        if (stream.at(at) != telnet::IAC) {
            result.data.append(stream.at(at++));
            continue;
        }
        if (at + 1 == size)
            break;
        const char command = stream.at(at + 1);
        if (!iscommand(command)) {
            result.data.append(stream.mid(at));
            break;
        }
        if (command == telnet::IAC) {
            result.data.append(telnet::IAC);
            at += 2;
        } else if (command == telnet::DO || command == telnet::DONT || command == telnet::WILL
                   || command == telnet::WONT) {
            if (at + 2 == size)
                break;
            const bool peeroffers = command == telnet::WILL || command == telnet::WONT;
            result.answers.append(telnet::IAC);
            result.answers.append(peeroffers ? telnet::DONT : telnet::WONT);
            result.answers.append(stream.at(at + 2));
            at += 3;
        } else if (command == telnet::SB) {
            at += 2;
            bool raw = false;
            while (at < size) {
                if (stream.at(at) != telnet::IAC) {
                    ++at;
                    continue;
                }
                const bool closes = at + 1 < size && stream.at(at + 1) == telnet::SE;
                raw = at + 1 < size && !iscommand(stream.at(at + 1));
                at += 2;
                if (closes || raw)
                    break;
            }
            if (raw) {
                result.data.append(stream.mid(at));
                break;
            }
        } else {
            at += 2;
        }
    }
    return result;
}

// Every answer is IAC, WONT or DONT, and an option byte.
bool answerswellformed(const QByteArray &answers)
{
    if (answers.size() % 3 != 0)
        return false;
    for (int at = 0; at < answers.size(); at += 3) {
        if (answers.at(at) != telnet::IAC)
            return false;
        if (answers.at(at + 1) != telnet::WONT && answers.at(at + 1) != telnet::DONT)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0)
        return 0;
    const size_t splits = std::min<size_t>(input[0], (size - 1) / 2);
    const size_t streamstart = 1 + 2 * splits;
    const QByteArray stream(reinterpret_cast<const char *>(input + streamstart), int(size - streamstart));

    std::vector<int> ends;
    for (size_t i = 0; i < splits; ++i) {
        const unsigned position = unsigned(input[1 + 2 * i]) << 8 | input[2 + 2 * i];
        ends.push_back(int(position % unsigned(stream.size() + 1)));
    }
    std::sort(ends.begin(), ends.end());

    const Received whole = receivewhole(stream);
    const Received split = receivesplit(stream, ends);
    if (split.data != whole.data || split.answers != whole.answers)
        abort();
    const Received expected = reference(stream);
    if (whole.data != expected.data || whole.answers != expected.answers)
        abort();
    if (!answerswellformed(whole.answers))
        abort();
    QByteArray clientdata;
    clientsplit(stream, ends, std::int64_t(input[0] % 32), clientdata);
    check(clientdata == whole.data);
    return 0;
}
