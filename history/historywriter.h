#pragma once

#include "history/sqllink.h"
#include "history/telegramrecord.h"
#include "telegram/meterzone.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class BatchWriter;

// The history store of a reading program: decoded telegrams taken from any
// thread, written by a thread of its own, so that a slow or failing
// database never holds up reading.
//
// Telegrams are written in batches, one transaction a second at most (those
// that came within the second together), each committed to the disk before
// the next begins (SQLite: synchronous=FULL), so that while the store
// works a power cut loses at most the telegrams of the last second; those
// waiting while it fails are in memory and lost with it. Only whole
// telegrams whose checksum is good or absent are kept (see BatchWriter for
// the tables); their records are made on the writer's thread. A telegram
// whose meter time lies more than an hour ahead of its receipt (a corrupt
// time: DSMR 2.2 and 3 send no checksum) is not kept, so that it cannot
// move its series into the future: it is counted (Counters::future) and
// told once per meter. A telegram stored before (see BatchWriter: the same
// capture stored twice, a relay replaying old telegrams) is not written
// again, so that its energy is not counted twice: it is counted
// (Counters::again) and told once per meter. Once an hour of receive time, and after the first
// batch, the raw telegrams received more than keepdays before the newest
// are deleted; quarter hours stay.
//
// The store fails loudly and loses nothing silently: when a batch cannot be
// written (the database locked or full, the server gone), one line through
// log names the store and the reason, and the batch is tried again after
// 1, 2, 4 ... 60 back-off units, the link opened anew each time. Telegrams
// go on queueing meanwhile, up to boundbytes of memory; beyond it the
// oldest are dropped, counted and told (once per failure). When writing works again a line
// tells so, with how many were written and dropped. Destroying the writer
// writes what is queued, trying once, and tells how many could not be.
class HistoryWriter {
public:
    using Opener = std::function<std::unique_ptr<SqlLink>(QString &error)>;
    using Log = std::function<void(const QString &line)>;

    struct Settings {
        QString target;             // an SQLite file or a postgresql:// URL
        int keepdays = 10;          // raw telegrams kept this long
        // Bytes of telegrams kept in memory while the store fails.
        std::size_t boundbytes = std::size_t(64) << 20;
        int backoffunitms = 1000;   // one unit of the back-off
        int batchms = 1000;         // at most one transaction this often
        Opener opener;              // how to open target; opensqllink() when empty
        QString meter;              // the name of a telegram taken without one
        MeterZone zone;             // the zone of a telegram taken without one
    };

    struct Counters {
        std::int64_t written = 0;   // telegrams committed
        std::int64_t again = 0;     // not written: stored before
        std::int64_t dropped = 0;   // dropped beyond boundbytes
        std::int64_t future = 0;    // not kept: meter time over an hour ahead of receipt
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
    // equipment identifier), whose day rows count the local days of zone
    // (Settings::zone when not given; see BatchWriter for a meter whose
    // zone changes). A telegram cut short or with a bad checksum is
    // ignored. Never blocks on the database.
    void take(const FullTelegram &telegram, const QString &name, const QDateTime &received);
    // The same with the receive time in milliseconds since the epoch.
    void take(const FullTelegram &telegram, const QString &name, std::int64_t receivedms);
    void take(const FullTelegram &telegram, const QString &name, std::int64_t receivedms, const MeterZone &zone);

    Counters counters() const;
    // Where the store is, for messages (never a password).
    QString where() const;

private:
    // A telegram waiting: its record made (on the writer's thread) or not
    // yet (then only its telegram, name and receivedms are set).
    struct Waiting {
        TelegramRecord record;
        bool made = false;
        std::size_t bytes = 0;
    };

    void run();
    // Makes the records of batch not made yet, leaving out (and counting)
    // those from the future; the lines to log.
    QStringList makerecords(std::vector<Waiting> &batch);
    // Writes batch; again: how many of it were left out as stored before
    // (told once per meter).
    bool writebatch(std::vector<Waiting> &batch, std::int64_t &again, QString &error);
    bool reopen(QString &error);
    void prunesometimes(std::int64_t newestms);
    // Takes back a batch that could not be written; the lines to log.
    QStringList putback(std::vector<Waiting> &batch, const QString &error, int retryms);
    // Drops the oldest waiting until what waits fits boundbytes; the line
    // to log when the first are dropped in a failure.
    QString dropbeyondbound();
    std::vector<Waiting> takequeue();
    void writeleft(std::unique_lock<std::mutex> &guard);

    const Settings settings;
    const Log log;
    QString place;
    std::unique_ptr<SqlLink> link;  // the writing thread's, once started
    std::unique_ptr<BatchWriter> tables;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Waiting> queue;         // oldest first
    std::size_t queuedbytes = 0;
    std::size_t inflight = 0;          // taken off queue, being written
    std::size_t inflightbytes = 0;
    bool stopping = false;
    bool failing = false;
    bool droptold = false;
    std::int64_t droppedwhilefailing = 0;
    Counters counts;

    std::int64_t lastprunems = -1;
    std::set<QString> toldfuture;   // meters whose telegram from the future was told
    std::set<QString> toldagain;    // meters whose telegram stored before was told
    std::thread writer;
};
