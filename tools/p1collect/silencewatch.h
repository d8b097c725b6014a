#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

// Watches the silence deadlines of every reader on one thread with one
// timer, so that thousands of readers do not each keep a timer in the
// event loop's timer list (which Qt walks linearly on every wake-up).
//
// A reader arms the watch with a deadline on the watch's clock (nowms()) and
// what to call when it passes; arming again replaces the earlier deadline,
// disarming forgets it. The timer ticks every tickms while anything is
// armed; on a tick every deadline at or before the tick's time is taken out
// and its call made, earliest first, so a call comes at most tickms (plus the
// event loop's slack) after its deadline and never before it. A tick looks
// only at the deadlines that passed (they are kept ordered), not at every
// reader. A call may arm or disarm any key, its own too; a key must be
// disarmed before what it names is destroyed.
class SilenceWatch : public QObject {
public:
    using Expiry = std::function<void()>;

    // The tick for readers whose silence limit is silencems: a second, or a
    // quarter of a shorter limit (10 ms at least).
    static int tickfor(int silencems);

    explicit SilenceWatch(int tickms = 1000, QObject *parent = nullptr);

    // Milliseconds since the watch was made.
    qint64 nowms() const { return clock.elapsed(); }
    int tickms() const { return timer.interval(); }

    // Calls expired once after deadlinems (on nowms()'s scale), instead of
    // whatever key was armed with before.
    void arm(const void *key, qint64 deadlinems, Expiry expired);
    // Forgets key's deadline; nothing when it is not armed.
    void disarm(const void *key);
    bool armed(const void *key) const { return entries.count(key) != 0; }
    std::size_t size() const { return entries.size(); }

    // Takes out every deadline at or before nowms and makes its call,
    // earliest first; what a call arms for nowms or earlier is called too.
    // A tick calls it with nowms().
    void expire(qint64 nowms);

private:
    struct Slot {
        qint64 deadlinems;
        Expiry expired;
    };

    QElapsedTimer clock;
    QTimer timer;
    std::set<std::pair<qint64, const void *>> deadlines;
    std::unordered_map<const void *, Slot> entries;
};
