#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class MqttPublisher;

// Stops MQTT publishers away from the event loop. A publisher's stop()
// waits up to about 3 seconds for the broker to take its "offline"; on the
// collector's one thread that would hold up every other meter. Publishers
// handed to retire() are stopped and destroyed one after the other on a
// thread of this object's own, in the order given.
class PublisherRetirement {
public:
    PublisherRetirement();
    // Stops and destroys every publisher still handed over, then returns.
    ~PublisherRetirement();

    PublisherRetirement(const PublisherRetirement &) = delete;
    PublisherRetirement &operator=(const PublisherRetirement &) = delete;

    // Takes publisher over and calls done (on this object's thread) once it
    // is stopped; with a null publisher, calls done at once. Never blocks on
    // a broker.
    void retire(std::unique_ptr<MqttPublisher> publisher, std::function<void()> done = {});

    // Waits until every publisher handed over so far is stopped.
    void finish();

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;      // work came, or the end
    std::condition_variable drained;   // the queue became empty
    struct Retiree {
        std::unique_ptr<MqttPublisher> publisher;
        std::function<void()> done;
    };
    std::deque<Retiree> queue;
    bool busy = false;                 // a publisher is being stopped
    bool ending = false;
    std::thread worker;
};
