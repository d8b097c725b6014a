#pragma once

#include <QAbstractEventDispatcher>
#include <QObject>

#include <chrono>
#include <memory>
#include <thread>

// Lets the events of ms milliseconds gather before each wait of the
// calling thread's Qt event loop while events come densely: just before the
// loop would block it sleeps ms first, when less than ms passed since it
// last went to wait (it was woken soon and had little to do). Each wait polls every socket the thread watches
// (poll(), with the glib dispatcher as with QEventDispatcherUNIX), so a
// thread that watches a thousand sockets and is woken a thousand times a
// second, once for each meter's telegram as meters send at moments of their
// own, spends more in poll() than on the telegrams; gathering makes that one
// wait per ms for many telegrams, for at most ms more delay. When events
// come further apart than ms (ten meters, say) there is nothing to gather,
// and the sleep would only add a wake-up of its own to each event: the loop
// then waits at once. Nothing for ms <= 0. Call with the thread's event
// dispatcher made (the application's, for the main thread).
inline void gatherbeforewaits(int ms)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (ms <= 0 || !dispatcher)
        return;
    using Clock = std::chrono::steady_clock;
    // When the loop last went to wait; none yet: the first wait is at once.
    auto waited = std::make_shared<Clock::time_point>();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [ms, waited] {
        const std::chrono::milliseconds gather(ms);
        if (*waited != Clock::time_point() && Clock::now() - *waited < gather)
            std::this_thread::sleep_for(gather);
        *waited = Clock::now();
    });
}
