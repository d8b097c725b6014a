#pragma once

#include <QAbstractEventDispatcher>
#include <QObject>

#include <chrono>
#include <thread>

// Lets the events of ms milliseconds gather before each wait of the
// calling thread's Qt event loop: just before the loop would block it
// sleeps ms first. Each wait polls every socket the thread watches (poll(),
// with the glib dispatcher as with QEventDispatcherUNIX), so a thread that
// watches a thousand sockets and is woken a thousand times a second, once
// for each meter's telegram as meters send at moments of their own, spends
// more in poll() than on the telegrams; gathering makes that one wait per
// ms for many telegrams, for at most ms more delay. Nothing for ms <= 0.
// Call with the thread's event dispatcher made (the application's, for the
// main thread).
inline void gatherbeforewaits(int ms)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (ms <= 0 || !dispatcher)
        return;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                     [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}
