#pragma once

#include "history/sqllink.h"
#include "history/telegramrecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class BatchWriter;

// The history store of a reading program: decoded telegrams taken from any
// thread, written by a thread of its own, so that a slow or failing
// database never holds up reading.
//
// Telegrams are written in batches, one transaction a second at most (those
// that came within the second together), so that a power cut loses at most
// the last second. Only whole telegrams whose checksum is good or absent are
// kept (see BatchWriter for the tables). Once an hour of receive time, and
// after the first batch, the raw telegrams received more than keepdays
// before the newest are deleted; quarter hours stay.
//
// The store fails loudly and loses nothing silently: when a batch cannot be
// written (the database locked or full, the server gone), one line through
// log names the store and the reason, and the batch is tried again after
// 1, 2, 4 ... 60 back-off units, the link opened anew each time. Telegrams
// go on queueing meanwhile, up to bound; beyond it the oldest are dropped,
// counted and told (once per failure). When writing works again a line
// tells so, with how many were written and dropped. Destroying the writer
// writes what is queued, trying once, and tells how many could not be.
class HistoryWriter {
public:
    using Opener = std::function<std::unique_ptr<SqlLink>(QString &error)>;
    using Log = std::function<void(const QString &line)>;

    struct Settings {
        QString target;             // an SQLite file or a postgresql:// URL
        int keepdays = 10;          // raw telegrams kept this long
        std::size_t bound = 3600;   // telegrams kept in memory while the store fails
        int backoffunitms = 1000;   // one unit of the back-off
        int batchms = 1000;         // at most one transaction this often
        Opener opener;              // how to open target; opensqllink() when empty
        QString meter;              // the name of a telegram taken without one
    };

    struct Counters {
        std::int64_t written = 0;   // telegrams committed
        std::int64_t dropped = 0;   // dropped beyond bound
        std::int64_t waiting = 0;   // queued, not yet committed
        std::int64_t pruned = 0;    // raw telegrams deleted by age
        bool failing = false;       // the last write failed
    };

    HistoryWriter(Settings settings, Log log);
    ~HistoryWriter();

    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // Opens the store and makes or checks its tables, then starts writing.
    // False with "cannot open history store ..." (or the schema's refusal)
    // in error; the writer is of no use then.
    bool start(QString &error);

    // Queues telegram, received at received, for the meter name (empty: its
    // equipment identifier). A telegram cut short or with a bad checksum is
    // ignored. Never blocks on the database.
    void take(const FullTelegram &telegram, const QString &name, const QDateTime &received);
    // The same for a record already made.
    void take(TelegramRecord record);

    Counters counters() const;
    // Where the store is, for messages (never a password).
    QString where() const;

private:
    void run();
    bool writebatch(std::vector<TelegramRecord> &batch, QString &error);
    bool reopen(QString &error);
    void prunesometimes(std::int64_t newestms);
    // Takes back a batch that could not be written; the lines to log.
    QStringList putback(std::vector<TelegramRecord> &batch, const QString &error, int retryms);
    void writeleft(std::unique_lock<std::mutex> &guard);

    const Settings settings;
    const Log log;
    QString place;
    std::unique_ptr<SqlLink> link;  // the writing thread's, once started
    std::unique_ptr<BatchWriter> tables;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<TelegramRecord> queue;  // oldest first
    std::size_t inflight = 0;          // taken off queue, being written
    bool stopping = false;
    bool failing = false;
    bool droptold = false;
    std::int64_t droppedwhilefailing = 0;
    Counters counts;

    std::int64_t lastprunems = -1;
    std::thread writer;
};
