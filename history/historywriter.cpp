/*
 * Callers' threads append telegrams to a queue under the mutex, and one writing thread moves the
 * whole queue out as a batch, writes it with the mutex released, then takes the mutex again to
 * count the batch or put it back. The mutex guards the queue, the byte counts, the counters, the
 * store's name and the failure flags. The link, the tables, the time of the last pruning and the
 * sets of meters already told about belong to the writing thread and are used without it. Log
 * lines are collected under the mutex but passed on after its release.
 */
#include "history/historywriter.h"

#include "common/backoff.h"
#include "history/batchwriter.h"
#include "history/schema.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t prunems = 3600 * 1000;  // raw telegrams are pruned once an hour
constexpr int longestbackoff = 60;             // units

} // namespace

HistoryWriter::HistoryWriter(Settings writersettings, Log writerlog)
    : settings(std::move(writersettings)), log(std::move(writerlog)), place(settings.target),
      tables(std::make_unique<BatchWriter>())
{
}

// Setting stopping under the lock keeps the writer from missing the notification between testing
// its predicate and going to sleep. The join lasts until run() has finished any batch in hand and
// writeleft() has made its one try. The thread is not joinable when start() was never called or
// failed.
HistoryWriter::~HistoryWriter()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
}

bool HistoryWriter::start(QString &error)
{
    // The first opening happens on the caller's thread, before the writer exists, so link needs no
    // lock here and the caller learns of a failure at once.
    if (!reopen(error))
        return false;
    writer = std::thread([this] { run(); });
    return true;
}

// The old link is closed before a new one is opened, and the new one is kept only once its schema
// is ready. A non-null link therefore means usable tables, which is what writebatch() relies on
// when it tests it.
bool HistoryWriter::reopen(QString &error)
{
    link.reset();
    std::unique_ptr<SqlLink> opened = settings.opener ? settings.opener(error) : opensqllink(settings.target, error);
    if (!opened)
        return false;
    {
        // where() and take() read place from other threads. It is set before the schema is
        // prepared, so messages about a refused schema already name the store.
        const std::lock_guard<std::mutex> guard(lock);
        place = opened->where();
    }
    if (!preparehistoryschema(*opened, error))
        return false;
    link = std::move(opened);
    return true;
}

void HistoryWriter::take(const FullTelegram &telegram, const QString &name, const QDateTime &received)
{
    take(telegram, name, std::int64_t(received.toMSecsSinceEpoch()));
}

void HistoryWriter::take(const FullTelegram &telegram, const QString &name, std::int64_t receivedms)
{
    take(telegram, name, receivedms, settings.zone);
}

void HistoryWriter::take(const FullTelegram &telegram, const QString &name, std::int64_t receivedms,
                         const MeterZone &zone)
{
    if (!isstorable(telegram))
        return;
    Waiting waiting;
    waiting.record.telegram = telegram;
    waiting.record.name = name.isEmpty() ? settings.meter : name;
    waiting.record.receivedms = receivedms;
    waiting.record.zone = zone.timezone();
    // The size is fixed before the lock is taken and travels with the telegram, so that leaving
    // the queue subtracts exactly what joining it added.
    waiting.bytes = sizeof waiting + telegrambytes(telegram);
    QString told;
    bool first = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The writer waits for a telegram only while none waits: with one
        // waiting already it is writing, or sleeping until its next batch,
        // and takes this one with it. Waking it for every telegram woke its
        // thread for nothing: about half of what the store cost p1collect
        // at 500 meters (scripts/measure-store-cost.sh: 1.47 times the
        // processor time without a store, then 1.22).
        first = queue.empty();
        queuedbytes += waiting.bytes;
        queue.push_back(std::move(waiting));
        told = dropbeyondbound();
    }
    // Should the bound have dropped even the telegram just queued, the writer's predicate finds
    // the queue empty and it sleeps on.
    if (first)
        wake.notify_all();
    if (!told.isEmpty())
        log(told);
}

// The caller must hold the lock. With a bound of 64 MiB, 40 MiB being written and 30 MiB queued,
// telegrams leave the front until at most 24 MiB are queued; if the batch being written exceeds
// the bound by itself, the queue is emptied.
QString HistoryWriter::dropbeyondbound()
{
    std::int64_t dropped = 0;
    // What is being written stays; when only the newest is left beside it,
    // the newest goes instead.
    while (!queue.empty() && queuedbytes + inflightbytes > settings.boundbytes) {
        queuedbytes -= queue.front().bytes;
        queue.pop_front();
        ++dropped;
    }
    counts.dropped += dropped;
    droppedwhilefailing += dropped;
    // Later drops are only counted. run() clears droptold after a successful write, so that the
    // next overflow is told again.
    if (dropped == 0 || droptold)
        return QString();
    droptold = true;
    return QStringLiteral("history store %1: more than %2 MiB of telegrams wait to be written; the oldest are dropped")
        .arg(place)
        .arg(double(settings.boundbytes) / (1 << 20));
}

// The caller must hold the lock. The batch's count and bytes move to inflight and inflightbytes,
// so that counters() still reports it as waiting and the memory bound still includes it.
std::vector<HistoryWriter::Waiting> HistoryWriter::takequeue()
{
    std::vector<Waiting> batch(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    inflight = batch.size();
    inflightbytes = queuedbytes;
    queuedbytes = 0;
    return batch;
}

// Runs without the lock, on a batch only the writer holds. The batch is compacted in place, kept
// being the next free slot: if the third of five is refused, the fourth and fifth move up and the
// batch shrinks to four. Telegrams that come back after a failed write are already made and pass
// straight through.
QStringList HistoryWriter::makerecords(std::vector<Waiting> &batch)
{
    QStringList lines;
    std::int64_t future = 0;
    std::size_t kept = 0;
    for (Waiting &waiting : batch) {
        if (!waiting.made) {
            TelegramRecord &record = waiting.record;
            // telegramrecord() is given no zone, and assigning its result replaces the whole
            // record, so the zone is set aside and restored.
            QTimeZone zone = record.zone;
            record = telegramrecord(std::move(record.telegram), record.name, record.receivedms);
            record.zone = std::move(zone);
            waiting.made = true;
            waiting.bytes += record.otherskey.size();
            // metertime is in seconds, receivedms in milliseconds. A telegram received at 7200000
            // ms is kept with a meter time up to 10800 and refused from 10801.
            if (record.metertime > record.receivedms / 1000 + 3600) {
                ++future;
                if (toldfuture.insert(record.name).second)
                    lines << QStringLiteral("history store %1: meter %2 sent a telegram of %3, more than an hour "
                                            "after it came (%4); not kept, nor any such telegram after it "
                                            "(counted in store_future)")
                                 .arg(place, record.name,
                                      QDateTime::fromSecsSinceEpoch(record.metertime, Qt::UTC).toString(Qt::ISODate),
                                      QDateTime::fromMSecsSinceEpoch(record.receivedms, Qt::UTC)
                                          .toString(Qt::ISODateWithMs));
                continue;
            }
        }
        // Moving an element onto itself could empty its strings and containers.
        if (&batch[kept] != &waiting)
            batch[kept] = std::move(waiting);
        ++kept;
    }
    batch.resize(kept);
    if (future > 0) {
        const std::lock_guard<std::mutex> guard(lock);
        counts.future += future;
    }
    return lines;
}

HistoryWriter::Counters HistoryWriter::counters() const
{
    const std::lock_guard<std::mutex> guard(lock);
    Counters now = counts;
    // A batch being written is no longer in queue but not committed either, so both are added.
    now.waiting = std::int64_t(queue.size() + inflight);
    now.failing = failing;
    return now;
}

QString HistoryWriter::where() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return place;
}

// Called without the lock. The batch can shrink in makerecords(), and one left empty counts as
// written without touching the database. Records are moved out for the write and moved back
// whether or not it worked, because putback() queues them again and run() reads their receive
// times.
bool HistoryWriter::writebatch(std::vector<Waiting> &batch, std::int64_t &again, QString &error)
{
    again = 0;
    for (const QString &line : makerecords(batch))
        log(line);
    if (batch.empty())
        return true;
    if (!link && !reopen(error))
        return false;
    std::vector<TelegramRecord> records;
    records.reserve(batch.size());
    for (Waiting &waiting : batch)
        records.push_back(std::move(waiting.record));
    std::vector<std::size_t> leftout;
    const bool written = tables->write(*link, records, leftout, error);
    if (!written)
        link.reset();  // opened anew for the next try: a server may have gone
    // The positions in leftout refer to records, so these lines are made before the records move
    // back into batch.
    for (const std::size_t at : leftout) {
        const TelegramRecord &record = records[at];
        if (toldagain.insert(record.name).second)
            log(QStringLiteral("history store %1: meter %2 sent a telegram of %3 that was stored before; not "
                               "stored again, nor any such telegram after it (counted as stored before)")
                    .arg(place, record.name,
                         QDateTime::fromSecsSinceEpoch(record.metertime, Qt::UTC).toString(Qt::ISODate)));
    }
    again = std::int64_t(leftout.size());
    for (std::size_t at = 0; at < batch.size(); ++at)
        batch[at].record = std::move(records[at]);
    return written;
}

// The caller must hold the lock and have zeroed inflightbytes, or dropbeyondbound() would count
// this batch twice. The batch goes in front of what arrived meanwhile, which keeps the queue
// oldest first, so any drop begins with the batch itself.
QStringList HistoryWriter::putback(std::vector<Waiting> &batch, const QString &error, int retryms)
{
    for (const Waiting &waiting : batch)
        queuedbytes += waiting.bytes;
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    QStringList lines;
    const QString dropped = dropbeyondbound();
    if (!dropped.isEmpty())
        lines << dropped;
    // An error from opening already names the store; others get the name put before them.
    const QString what = error.startsWith(QLatin1String("cannot open history store"))
        ? error
        : QStringLiteral("history store %1: %2").arg(place, error);
    // The failure is told ahead of any drop, with the number of telegrams left after dropping.
    lines.prepend(QStringLiteral("%1; %2 telegrams wait, trying again in %3 s")
                      .arg(what)
                      .arg(queue.size())
                      .arg(retryms / 1000.0));
    failing = true;
    return lines;
}

// Time is measured by the telegrams' receive times, not the system clock, so a batch older than
// the last pruning never triggers one.
void HistoryWriter::prunesometimes(std::int64_t newestms)
{
    if (lastprunems >= 0 && newestms - lastprunems < prunems)
        return;
    // Set before the attempt, so a failed deletion also waits its hour.
    lastprunems = newestms;
    std::int64_t deleted = 0;
    QString error;
    // The days are widened to 64 bits before multiplying, since 25 days are already 2160000000 ms,
    // more than a 32-bit int holds.
    if (BatchWriter::prune(*link, newestms - std::int64_t(settings.keepdays) * 86400 * 1000, deleted, error)) {
        const std::lock_guard<std::mutex> guard(lock);
        counts.pruned += deleted;
        return;
    }
    log(QStringLiteral("history store %1: cannot delete the telegrams older than %2 days: %3; trying again in an hour")
            .arg(place).arg(settings.keepdays).arg(error));
}

// The lock is held at the top of every round and released around database work and logging.
// stopping is tested first each time, so a stop also cuts short a back-off and leaves the queue to
// writeleft().
void HistoryWriter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    Clock::time_point next = Clock::now();
    Backoff backoff(settings.backoffunitms, std::int64_t(settings.backoffunitms) * longestbackoff);
    for (;;) {
        if (stopping)
            break;
        if (queue.empty()) {
            wake.wait(guard, [this] { return stopping || !queue.empty(); });
            continue;
        }
        // This one wait serves both the pause between batches and the back-off. New telegrams do
        // not end it, they gather for the next batch; only stopping does.
        if (Clock::now() < next) {
            wake.wait_until(guard, next, [this] { return stopping; });
            continue;
        }
        std::vector<Waiting> batch = takequeue();
        guard.unlock();
        QString error;
        std::int64_t again = 0;
        const bool written = writebatch(batch, again, error);
        guard.lock();
        // Cleared in the same locked stretch that counts or requeues the batch, so counters()
        // never sees it missing from both waiting and written.
        inflight = 0;
        inflightbytes = 0;
        if (!written) {
            const int retryms = int(backoff.nextms());
            next = Clock::now() + std::chrono::milliseconds(retryms);
            const QStringList lines = putback(batch, error, retryms);
            guard.unlock();
            for (const QString &line : lines)
                log(line);
            guard.lock();
            continue;
        }
        next = Clock::now() + std::chrono::milliseconds(settings.batchms);
        backoff.reset();
        // makerecords() has already removed and counted telegrams from the future. Of ten taken
        // with one from the future and two stored before, the batch holds nine: seven are added to
        // written and two to again.
        counts.written += std::int64_t(batch.size()) - again;
        counts.again += again;
        // Composed before the failure flags and the drop count are reset below.
        QString line;
        if (failing)
            line = QStringLiteral("history store %1: writing again; %2 telegrams written, %3 dropped meanwhile")
                       .arg(place).arg(std::int64_t(batch.size()) - again).arg(droppedwhilefailing);
        failing = false;
        droptold = false;
        droppedwhilefailing = 0;
        std::int64_t newestms = 0;
        for (const Waiting &waiting : batch)
            newestms = std::max(newestms, waiting.record.receivedms);
        guard.unlock();
        if (!line.isEmpty())
            log(line);
        // Deleting may take long, so it runs without the lock and take() can go on queueing.
        prunesometimes(newestms);
        guard.lock();
    }
    writeleft(guard);
}

// Entered and left with the lock held, like a round of run() but without a retry: a batch that
// fails here is not put back but counted as dropped.
void HistoryWriter::writeleft(std::unique_lock<std::mutex> &guard)
{
    if (queue.empty())
        return;
    std::vector<Waiting> batch = takequeue();
    guard.unlock();
    QString error;
    std::int64_t again = 0;
    const bool written = writebatch(batch, again, error);
    guard.lock();
    inflight = 0;
    inflightbytes = 0;
    if (written) {
        counts.written += std::int64_t(batch.size()) - again;
        counts.again += again;
        std::int64_t newestms = 0;
        for (const Waiting &waiting : batch)
            newestms = std::max(newestms, waiting.record.receivedms);
        guard.unlock();
        prunesometimes(newestms);
        guard.lock();
        return;
    }
    counts.dropped += std::int64_t(batch.size());
    guard.unlock();
    log(QStringLiteral("history store %1: %2; %3 telegrams could not be written before stopping")
            .arg(place, error).arg(batch.size()));
    guard.lock();
}
