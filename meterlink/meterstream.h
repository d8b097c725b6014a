#pragma once

#include "common/backoff.h"
#include "meterlink/telnet.h"
#include "telegram/telegramassembler.h"

#include <QByteArray>

#include <cstdint>
#include <deque>

// How a meter's stream is read: what its bytes are, how long it may stay
// silent and how long to wait before connecting again.
struct MeterStreamSettings {
    // The bytes come from a Telnet bridge: commands are taken out and every
    // option refused. False for a serial cable, and for a source that took
    // the Telnet commands out itself: every byte is data.
    bool telnet = true;
    // No whole telegram or frame this long after the connection began or
    // after the last one: the meter is taken for lost. Negative: no limit.
    std::int64_t silencems = 60 * 1000;
    // The waits before connecting again (see Backoff).
    std::int64_t firstretryms = 1000;
    std::int64_t longestretryms = 60 * 1000;
    // The most refusal bytes that wait to be sent, here and in the
    // transport together; refusals owed beyond them are dropped.
    std::int64_t maxowedrefusals = TelnetClient::defaultmaxowedrefusals;
};

// The reading of one meter's byte stream over any number of connections,
// without any I/O of its own: the caller hands in the bytes it read and
// readings of a monotonic clock (milliseconds), and sends the refusal bytes
// it is given; out come events, in order:
// - telegram: a whole telegram, byte for byte as it came (checksum
//   unchecked);
// - frame: a whole encrypted frame, still encrypted (see TelegramAssembler);
// - dropped: count more telegrams or frames were dropped unfinished (cut
//   short, too long, or under way when their connection ended) or left
//   waiting beyond the bound;
// - silent: no whole telegram or frame within silencems; the connection is
//   over (a retry follows);
// - retry: the connection is over; connect again in ms milliseconds.
//
// A connection runs from begin() (the attempt starts: the silence limit
// bounds the attempt too) to end() (it failed or was lost) or to a silence
// noticed by tick(). Each connection starts with a fresh Telnet filter and
// assembler: a telegram under way never carries over. The waits before
// connecting again grow from firstretryms to longestretryms, and start
// again from firstretryms once a telegram or frame came.
//
// Memory stays bounded whatever the stream holds: the assembler's bounds,
// at most maxwaiting telegrams and frames waiting as events (the oldest
// dropped and counted), and at most maxowedrefusals refusal bytes owed.
class MeterStream {
public:
    enum class EventKind { telegram, frame, dropped, silent, retry };
    struct Event {
        EventKind kind;
        QByteArray bytes;    // telegram and frame: the item
        std::int64_t count;  // dropped: how many; silent: the limit in ms; retry: the wait in ms
    };

    // The most telegrams and frames that wait to be taken as events.
    static constexpr std::size_t maxwaiting = TelegramAssembler::maxwaiting;

    explicit MeterStream(const MeterStreamSettings &settings = {});

    const MeterStreamSettings &settings() const { return setup; }

    // A connection begins at nowms (an attempt to connect, or a device
    // opened). A connection still running is ended first, without a retry.
    void begin(std::int64_t nowms);
    // The bytes so far make no telegram with those to come (a serial port
    // switched its format): a telegram under way is dropped, the silence
    // goes on being counted.
    void cut();
    // Bytes of the stream read at nowms. Nothing when no connection runs.
    void take(const QByteArray &bytes, std::int64_t nowms);
    // A clock reading: a connection silent since its deadline ends (silent,
    // then retry).
    void tick(std::int64_t nowms);
    // The connection failed or was lost: a telegram under way is counted as
    // dropped, and a retry follows. Nothing when no connection runs.
    void end();

    // Whether a connection runs (between begin() and its end).
    bool running() const { return live; }
    // When tick() would find the connection silent: the last telegram (or
    // the begin) plus silencems; -1 when no connection runs or there is no
    // limit.
    std::int64_t deadlinems() const;

    // The next event, oldest first; false when none waits.
    bool next(Event &event);
    // How many events wait, and how many of them are telegrams or frames.
    std::size_t waiting() const { return events.size(); }
    std::size_t itemswaiting() const { return items; }
    // Drops the telegrams and frames that wait as events, but the newest
    // one (all of them when all is true); they count as dropped.
    void dropwaiting(bool all);

    // The refusal bytes to send now, when the transport already holds
    // unsent bytes it has not sent yet: whole refusals, as many as the bound
    // leaves room for; those beyond it are dropped.
    QByteArray takerefusals(std::int64_t unsent);
    // Whether refusals are owed.
    bool owesrefusals() const { return telnetclient.owesrefusals(); }

    // Telegrams and frames dropped so far, over every connection.
    std::uint64_t dropped() const { return droppedcount; }

private:
    // Counts what the connection's assembler dropped or leaves unfinished,
    // and starts the next connection's filter and assembler afresh.
    void closeconnection();
    void push(Event event);
    void tellnewdrops();

    const MeterStreamSettings setup;
    Backoff backoff;
    TelnetClient telnetclient;
    TelegramAssembler assembler;
    QByteArray data;                 // the Telnet filter's output, reused
    std::deque<Event> events;
    std::size_t items = 0;            // telegram and frame events in events
    std::int64_t lastlifems = 0;     // the last whole item or the begin
    std::uint64_t droppedcount = 0;  // told through dropped events
    std::uint64_t droppedbefore = 0; // by the assemblers of earlier connections, and by the bound
    bool live = false;
};
