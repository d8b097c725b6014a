/*
 * Moves the slow destruction of publishers to one worker thread, fed through a queue under a
 * mutex. retire() adds at the back and run() takes from the front; finish() waits until the queue
 * is empty and the worker idle.
 */
#include "tools/p1collect/publisherretirement.h"

#include "tools/p1read/mqttpublisher.h"

PublisherRetirement::PublisherRetirement() : worker(&PublisherRetirement::run, this) {}

PublisherRetirement::~PublisherRetirement()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    wake.notify_all();
    worker.join();
}

void PublisherRetirement::retire(std::unique_ptr<MqttPublisher> publisher, std::function<void()> done)
{
    if (!publisher) {
        if (done)
            done();
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        queue.push_back({std::move(publisher), std::move(done)});
    }
    wake.notify_all();
}

void PublisherRetirement::finish()
{
    std::unique_lock<std::mutex> guard(lock);
    drained.wait(guard, [this] { return queue.empty() && !busy; });
}

void PublisherRetirement::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return ending || !queue.empty(); });
        // Ending alone does not stop the loop: what is still queued is worked off first.
        if (queue.empty() && ending)
            return;
        Retiree retiree = std::move(queue.front());
        queue.pop_front();
        busy = true;
        // Unlocked while the publisher stops, so that retire() need not wait for it. Meanwhile
        // busy holds finish() back although the queue may be empty; as it is cleared only after
        // done, a done that called finish() would wait forever.
        guard.unlock();
        retiree.publisher.reset();  // stops it
        if (retiree.done)
            retiree.done();
        guard.lock();
        busy = false;
        if (queue.empty())
            drained.notify_all();
    }
}
