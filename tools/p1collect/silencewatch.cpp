/*
 * Keeps each armed key in two containers: a map from key to its slot, and a set ordered by
 * deadline that shows what is due next. Arming, disarming and expiring must change both together.
 * One shared timer drives the expiry and stops once nothing is armed.
 */
#include "tools/p1collect/silencewatch.h"

#include <algorithm>

int SilenceWatch::tickfor(int silencems)
{
    // 20 ms gives a tick of 10, 2000 ms gives 500 and 60000 ms gives 1000.
    return std::clamp(silencems / 4, 10, 1000);
}

SilenceWatch::SilenceWatch(int tickms, QObject *parent) : QObject(parent)
{
    clock.start();
    timer.setInterval(tickms);
    connect(&timer, &QTimer::timeout, this, [this] { expire(nowms()); });
}

void SilenceWatch::arm(const void *key, qint64 deadlinems, Expiry expired)
{
    const auto found = entries.find(key);
    if (found != entries.end()) {
        // The set finds its pair by the old deadline, so this must precede overwriting the slot.
        deadlines.erase({found->second.deadlinems, key});
        found->second = Slot{deadlinems, std::move(expired)};
    } else {
        entries.emplace(key, Slot{deadlinems, std::move(expired)});
    }
    deadlines.emplace(deadlinems, key);
    if (!timer.isActive())
        timer.start();
}

void SilenceWatch::disarm(const void *key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    deadlines.erase({found->second.deadlinems, key});
    entries.erase(found);
    if (entries.empty())
        timer.stop();
}

void SilenceWatch::expire(qint64 nowms)
{
    // Each round takes the earliest deadline afresh: a call may have armed
    // or disarmed any key.
    while (!deadlines.empty() && deadlines.begin()->first <= nowms) {
        const void *key = deadlines.begin()->second;
        deadlines.erase(deadlines.begin());
        const auto found = entries.find(key);
        // The call is moved out and its entry erased before it runs, so it can arm its own key
        // again.
        const Expiry expired = std::move(found->second.expired);
        entries.erase(found);
        expired();
    }
    if (entries.empty())
        timer.stop();
}
