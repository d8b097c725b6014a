// Feeds arbitrary bytes to the reader of a meter's stream, cut into pieces,
// and checks what it promises whatever the stream: the same telegrams and
// frames come out however the stream is cut, each whole; refusals handed
// out are whole and within their bound; every drop is told; a connection
// that ends is always followed by one retry, within the back-off's bounds.
// A second run lets the input also end connections and move the clock.
//
// Input: the first byte gives the piece size (1 to 256); the rest is the
// stream. In the second run a piece whose first byte is 0xF0 to 0xFF ends
// the connection, or reads the clock that far on, before it is taken.

#include "meterlink/meterstream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

struct Outcome {
    std::vector<QByteArray> items;
    std::uint64_t droppedtold = 0;
    std::size_t retries = 0;
    std::size_t silences = 0;
};

// Takes every event that waits, checking each.
void drain(MeterStream &stream, Outcome &outcome)
{
    MeterStream::Event event;
    while (stream.next(event)) {
        switch (event.kind) {
        case MeterStream::EventKind::telegram:
            check(!TelegramAssembler::isframe(event.bytes));
            check(event.bytes.startsWith('/') && event.bytes.endsWith('\n'));
            check(std::size_t(event.bytes.size()) <= TelegramAssembler::maxtelegrambytes);
            outcome.items.push_back(event.bytes);
            break;
        case MeterStream::EventKind::frame:
            check(TelegramAssembler::isframe(event.bytes));
            check(std::size_t(event.bytes.size()) <= TelegramAssembler::maxtelegrambytes);
            outcome.items.push_back(event.bytes);
            break;
        case MeterStream::EventKind::dropped:
            check(event.count > 0);
            outcome.droppedtold += std::uint64_t(event.count);
            break;
        case MeterStream::EventKind::silent:
            check(event.count == stream.settings().silencems);
            ++outcome.silences;
            break;
        case MeterStream::EventKind::retry:
            check(event.count >= stream.settings().firstretryms && event.count <= stream.settings().longestretryms);
            ++outcome.retries;
            break;
        }
    }
    check(outcome.droppedtold == stream.dropped());
}

void takerefusals(MeterStream &stream, std::int64_t unsent)
{
    const QByteArray refusals = stream.takerefusals(unsent);
    check(refusals.size() % 3 == 0);
    check(refusals.size() <= std::max<std::int64_t>(0, stream.settings().maxowedrefusals - unsent));
    for (int at = 0; at < refusals.size(); at += 3)
        check(refusals.at(at) == '\xff' && (refusals.at(at + 1) == '\xfc' || refusals.at(at + 1) == '\xfe'));
    check(!stream.owesrefusals());
}

Outcome cutinto(std::string_view stream, std::size_t piecesize)
{
    MeterStreamSettings settings;
    settings.silencems = -1;
    settings.maxowedrefusals = 30;
    MeterStream reader(settings);
    Outcome outcome;
    reader.begin(0);
    for (std::size_t at = 0; at < stream.size(); at += piecesize) {
        const std::string_view piece = stream.substr(at, piecesize);
        reader.take(QByteArray(piece.data(), int(piece.size())), std::int64_t(at));
        takerefusals(reader, std::int64_t(at % 40));
        drain(reader, outcome);
    }
    reader.end();
    drain(reader, outcome);
    check(outcome.retries == 1);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piecesize = std::size_t(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);

    // Past the length bound, where a telegram is dropped depends on the cuts;
    // a piece of at most 256 bytes completes fewer items than may wait, so
    // that in pieces every item comes out, and in one piece the newest.
    const Outcome inpieces = cutinto(stream, piecesize);
    if (stream.size() <= TelegramAssembler::maxtelegrambytes) {
        const Outcome whole = cutinto(stream, stream.size() + 1);
        const std::size_t kept = std::min(inpieces.items.size(), MeterStream::maxwaiting);
        check(whole.items.size() == kept);
        check(whole.items == std::vector<QByteArray>(inpieces.items.end() - std::ptrdiff_t(kept), inpieces.items.end()));
    }

    // The input ends connections and moves the clock.
    MeterStreamSettings settings;
    settings.silencems = 1000;
    settings.firstretryms = 10;
    settings.longestretryms = 640;
    settings.telnet = (piecesize % 2) == 0;
    MeterStream reader(settings);
    Outcome outcome;
    std::int64_t nowms = 0;
    std::size_t ends = 0;
    reader.begin(nowms);
    for (std::size_t at = 0; at < stream.size(); at += piecesize) {
        const std::string_view piece = stream.substr(at, piecesize);
        const unsigned char first = static_cast<unsigned char>(piece.front());
        if (first >= 0xF8) {
            ends += reader.running() ? 1 : 0;
            reader.end();
            reader.begin(nowms);
        } else if (first >= 0xF0) {
            nowms += std::int64_t(first - 0xEF) * 250;
            const bool wasrunning = reader.running();
            reader.tick(nowms);
            if (wasrunning && !reader.running()) {
                ++ends;
                reader.begin(nowms);
            }
        }
        reader.take(QByteArray(piece.data(), int(piece.size())), nowms);
        takerefusals(reader, 0);
        drain(reader, outcome);
        check(reader.waiting() == 0);
    }
    check(outcome.retries == ends);
    check(outcome.silences <= ends);
    return 0;
}
