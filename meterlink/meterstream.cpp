/*
 * Turns the bytes of successive connections into a queue of events: whole telegrams and frames,
 * counts of drops, silence, and the wait before a retry. The caller supplies both the bytes and
 * the clock: begin() opens a connection's life, take() feeds it, tick() ends it when it stays
 * silent, and next() hands out the events in order. Drop counts outlive each connection, so a loss
 * is told once even though the assembler is replaced.
 */
#include "meterlink/meterstream.h"

#include <utility>

MeterStream::MeterStream(const MeterStreamSettings &settings)
    : setup(settings), backoff(settings.firstretryms, settings.longestretryms),
      telnetclient(settings.telnet ? TelnetPeer::Undecided : TelnetPeer::Raw, settings.maxowedrefusals)
{
}

void MeterStream::begin(std::int64_t nowms)
{
    if (live)
        closeconnection();
    lastlifems = nowms;
    live = true;
}

void MeterStream::cut()
{
    // The stream stays live and lastlifems is kept, so cutting does not postpone the silence
    // deadline.
    if (live)
        closeconnection();
}

void MeterStream::take(const QByteArray &bytes, std::int64_t nowms)
{
    if (!live || bytes.isEmpty())
        return;
    const QByteArray *stream = &bytes;
    if (!telnetclient.passesthrough()) {
        // receive() appends, so what the previous call left must go first or it would be fed
        // twice.
        data.clear();
        telnetclient.receive(bytes, data);
        stream = &data;
    }
    const int completed = assembler.feed(*stream);
    // What the bytes cut short is told before what they completed: a
    // telegram cut by the next one's "/" ended first.
    tellnewdrops();
    if (completed > 0) {
        // Only a completed item counts as life; bytes that complete nothing neither move the
        // deadline nor reset the backoff.
        lastlifems = nowms;
        backoff.reset();
        while (assembler.waiting() > 0) {
            QByteArray item = assembler.takeoldest();
            const EventKind kind = TelegramAssembler::isframe(item) ? EventKind::frame : EventKind::telegram;
            push({kind, std::move(item), 0});
        }
        // Those that waited beyond the bound.
        tellnewdrops();
    }
}

void MeterStream::tick(std::int64_t nowms)
{
    const std::int64_t deadline = deadlinems();
    if (deadline < 0 || nowms < deadline)
        return;
    push({EventKind::silent, QByteArray(), setup.silencems});
    end();
}

void MeterStream::end()
{
    if (!live)
        return;
    // Runs while live is still true, so that a loss is queued ahead of the retry event.
    closeconnection();
    live = false;
    push({EventKind::retry, QByteArray(), backoff.nextms()});
}

std::int64_t MeterStream::deadlinems() const
{
    if (!live || setup.silencems < 0)
        return -1;
    return lastlifems + setup.silencems;
}

bool MeterStream::next(Event &event)
{
    if (events.empty())
        return false;
    event = std::move(events.front());
    events.pop_front();
    if (event.kind == EventKind::telegram || event.kind == EventKind::frame)
        --items;
    return true;
}

void MeterStream::dropwaiting(bool all)
{
    // With 3 items waiting and all false, the oldest 2 go and the newest stays; other events keep
    // their places.
    const std::size_t keep = all ? 0 : 1;
    if (items <= keep)
        return;
    std::size_t todrop = items - keep;
    std::deque<Event> kept;
    for (Event &event : events) {
        const bool item = event.kind == EventKind::telegram || event.kind == EventKind::frame;
        if (item && todrop > 0) {
            --todrop;
            --items;
            ++droppedbefore;
            continue;
        }
        kept.push_back(std::move(event));
    }
    events = std::move(kept);
    tellnewdrops();
}

QByteArray MeterStream::takerefusals(std::int64_t unsent)
{
    return telnetclient.takerefusals(unsent);
}

void MeterStream::closeconnection()
{
    // A telegram under way never completes: a new connection starts afresh.
    droppedbefore += assembler.dropped() + (assembler.assembling() ? 1 : 0);
    assembler = TelegramAssembler();
    telnetclient.restart();
    tellnewdrops();
}

void MeterStream::push(Event event)
{
    const bool item = event.kind == EventKind::telegram || event.kind == EventKind::frame;
    if (item && items == maxwaiting) {
        // The oldest waiting item makes room.
        for (auto at = events.begin(); at != events.end(); ++at) {
            if (at->kind == EventKind::telegram || at->kind == EventKind::frame) {
                events.erase(at);
                --items;
                // Only counted here; the caller must run tellnewdrops() afterwards to report it.
                ++droppedbefore;
                break;
            }
        }
    }
    if (item)
        ++items;
    events.push_back(std::move(event));
}

void MeterStream::tellnewdrops()
{
    // With 2 dropped before, 3 by the current assembler and 4 already told, the event carries 1.
    const std::uint64_t now = droppedbefore + (live ? assembler.dropped() : 0);
    if (now <= droppedcount)
        return;
    const std::uint64_t more = now - droppedcount;
    droppedcount = now;
    events.push_back({EventKind::dropped, QByteArray(), std::int64_t(more)});
}
