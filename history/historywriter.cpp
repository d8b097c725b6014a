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

// Makes or checks the tables; on a server, one writer at a time, so that two
// programs starting together do not both make them.
bool preparetables(SqlLink &link, QString &error)
{
    if (link.dialect() != SqlDialect::postgresql)
        return preparehistoryschema(link, error);
    const std::string key = "SELECT pg_advisory_lock(4711001)";
    if (!link.exec(key, {}, nullptr, error))
        return false;
    const bool prepared = preparehistoryschema(link, error);
    QString ignored;
    link.exec("SELECT pg_advisory_unlock(4711001)", {}, nullptr, ignored);
    return prepared;
}

} // namespace

HistoryWriter::HistoryWriter(Settings writersettings, Log writerlog)
    : settings(std::move(writersettings)), log(std::move(writerlog)), place(settings.target),
      tables(std::make_unique<BatchWriter>())
{
}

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
    if (!reopen(error))
        return false;
    writer = std::thread([this] { run(); });
    return true;
}

bool HistoryWriter::reopen(QString &error)
{
    link.reset();
    std::unique_ptr<SqlLink> opened = settings.opener ? settings.opener(error) : opensqllink(settings.target, error);
    if (!opened)
        return false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        place = opened->where();
    }
    if (!preparetables(*opened, error))
        return false;
    link = std::move(opened);
    return true;
}

void HistoryWriter::take(const FullTelegram &telegram, const QString &name, const QDateTime &received)
{
    if (isstorable(telegram))
        take(telegramrecord(telegram, name.isEmpty() ? settings.meter : name, received));
}

void HistoryWriter::take(TelegramRecord record)
{
    QString told;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (queue.size() + inflight >= settings.bound) {
            ++counts.dropped;
            ++droppedwhilefailing;
            if (!queue.empty())
                queue.pop_front();
            if (!droptold)
                told = QStringLiteral("history store %1: more than %2 telegrams wait to be written; the oldest are dropped")
                           .arg(place).arg(settings.bound);
            droptold = true;
        }
        // When all that waits is being written, the newest goes instead.
        if (queue.size() + inflight < settings.bound)
            queue.push_back(std::move(record));
    }
    wake.notify_all();
    if (!told.isEmpty())
        log(told);
}

HistoryWriter::Counters HistoryWriter::counters() const
{
    const std::lock_guard<std::mutex> guard(lock);
    Counters now = counts;
    now.waiting = std::int64_t(queue.size() + inflight);
    now.failing = failing;
    return now;
}

QString HistoryWriter::where() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return place;
}

bool HistoryWriter::writebatch(std::vector<TelegramRecord> &batch, QString &error)
{
    if (!link && !reopen(error))
        return false;
    if (tables->write(*link, batch, error))
        return true;
    link.reset();  // opened anew for the next try: a server may have gone
    return false;
}

QStringList HistoryWriter::putback(std::vector<TelegramRecord> &batch, const QString &error, int retryms)
{
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    QStringList lines;
    std::int64_t dropped = 0;
    while (queue.size() > settings.bound) {
        queue.pop_front();
        ++dropped;
    }
    counts.dropped += dropped;
    droppedwhilefailing += dropped;
    if (dropped > 0 && !droptold) {
        lines << QStringLiteral("history store %1: more than %2 telegrams wait to be written; the oldest are dropped")
                     .arg(place).arg(settings.bound);
        droptold = true;
    }
    const QString what = error.startsWith(QLatin1String("cannot open history store"))
        ? error
        : QStringLiteral("history store %1: %2").arg(place, error);
    lines.prepend(QStringLiteral("%1; %2 telegrams wait, trying again in %3 s")
                      .arg(what)
                      .arg(queue.size())
                      .arg(retryms / 1000.0));
    failing = true;
    return lines;
}

void HistoryWriter::prunesometimes(std::int64_t newestms)
{
    if (lastprunems >= 0 && newestms - lastprunems < prunems)
        return;
    lastprunems = newestms;
    std::int64_t deleted = 0;
    QString error;
    if (BatchWriter::prune(*link, newestms - std::int64_t(settings.keepdays) * 86400 * 1000, deleted, error)) {
        const std::lock_guard<std::mutex> guard(lock);
        counts.pruned += deleted;
        return;
    }
    log(QStringLiteral("history store %1: cannot delete the telegrams older than %2 days: %3; trying again in an hour")
            .arg(place).arg(settings.keepdays).arg(error));
}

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
        if (Clock::now() < next) {
            wake.wait_until(guard, next, [this] { return stopping; });
            continue;
        }
        std::vector<TelegramRecord> batch(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
        queue.clear();
        inflight = batch.size();
        guard.unlock();
        QString error;
        const bool written = writebatch(batch, error);
        guard.lock();
        inflight = 0;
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
        counts.written += std::int64_t(batch.size());
        QString line;
        if (failing)
            line = QStringLiteral("history store %1: writing again; %2 telegrams written, %3 dropped meanwhile")
                       .arg(place).arg(batch.size()).arg(droppedwhilefailing);
        failing = false;
        droptold = false;
        droppedwhilefailing = 0;
        std::int64_t newestms = 0;
        for (const TelegramRecord &record : batch)
            newestms = std::max(newestms, record.receivedms);
        guard.unlock();
        if (!line.isEmpty())
            log(line);
        prunesometimes(newestms);
        guard.lock();
    }
    writeleft(guard);
}

void HistoryWriter::writeleft(std::unique_lock<std::mutex> &guard)
{
    if (queue.empty())
        return;
    std::vector<TelegramRecord> batch(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    guard.unlock();
    QString error;
    const bool written = writebatch(batch, error);
    guard.lock();
    if (written) {
        counts.written += std::int64_t(batch.size());
        std::int64_t newestms = 0;
        for (const TelegramRecord &record : batch)
            newestms = std::max(newestms, record.receivedms);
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
