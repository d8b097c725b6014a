#pragma once

#include "costs/livetracker.h"
#include "costs/tariff.h"
#include "publish/diagnostics.h"
#include "publish/discoverysensors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

class StateWriter;

// The one way from a meter's decoded telegrams to the messages published for
// it, p1read --follow --mqtt's and p1collect's: PREFIX/state, the Home
// Assistant discovery messages and PREFIX/diagnostics. It does no I/O and
// reads no clock: its callers hand in the telegrams, the faults of the link
// and the time, and send what comes out (PREFIX/status is theirs: it follows
// the connection).
//
// A telegram is published when it is whole and its checksum is good or
// absent; one with a bad checksum is counted (checksum_failures) and not
// published. The meter's id (see meterid()) is that of the first telegram
// published since it was made or forgot(); its topic prefix is the one
// given, else kestrum/ID of that telegram. The discovery messages are
// gathered anew only when a telegram's codes differ from the last one's (see
// DiscoverySensors) and come out whole whenever a sensor not held before
// came.
//
// The diagnostics come out with every fault counted (a bad checksum, frames
// that could not be decrypted, a lost link) and with the telegrams published:
// with each when no period is given (p1read), else with the first and then
// once a period has passed since they last came out (p1collect: a thousand
// meters would otherwise double its messages for a count that moves by one).
// The period runs on the monotonic clock its callers give.
//
// A meter read with a tariff or a threshold of its own (see trackcosts())
// has its live figures in every state (see StateWriter and LiveTracker),
// kept by a tracker of its own from telegram to telegram, and their Home
// Assistant sensors.
//
// Belongs to one thread.
class MeterPublication {
public:
    // A moment as the callers read their clocks: the wall clock, for the
    // time a telegram was received, and a monotonic one, for periods.
    struct Moment {
        qint64 wallms = 0;       // milliseconds since the epoch
        qint64 monotonicms = 0;  // milliseconds since any fixed start
    };

    // What became of a telegram.
    enum class Verdict { unfinished, badchecksum, published };

    // The messages of one telegram.
    struct Messages {
        Verdict verdict = Verdict::unfinished;
        QByteArray state;  // published: the payload of PREFIX/state
        // Every sensor of the meter, when one not held before came: the
        // discovery messages to send (again); null otherwise.
        std::shared_ptr<const DiscoverySet> discovery;
        // The payload of PREFIX/diagnostics when they are to go now; empty
        // otherwise.
        QByteArray diagnostics;
    };

    // What a store tells of the telegrams handed to it so far: how many it
    // dropped, and how many it did not keep for a meter time over an hour
    // ahead of their receipt.
    struct Kept {
        qint64 dropped = 0;
        qint64 future = 0;
    };
    // Hands a telegram published, received at receivedms (milliseconds
    // since the epoch), to a store (see keepin()); returns the store's
    // counts so far.
    using Keep = std::function<Kept(const FullTelegram &telegram, qint64 receivedms)>;

    // prefix: the topic prefix; empty: kestrum/ID of the first telegram.
    // diagnosticsperiodms: 0 sends the diagnostics with every telegram.
    // writer writes the state payloads; it may be shared by the meters of
    // one thread, and must outlive the publication.
    MeterPublication(const QString &prefix, qint64 diagnosticsperiodms, StateWriter &writer);

    // Hands every telegram published to keep as well, before its messages
    // are made; the counts it returns go into the diagnostics
    // (store_dropped, store_future).
    void keepin(Keep keep);

    // What trackcosts() is given: the tariff (null: no prices; shared, so
    // that the meters of one tariff file read it once), the zone of the
    // meter's clock, whose quarters and days the figures follow, and a
    // threshold of one's own for peak_warning (kW).
    struct CostTracking {
        std::shared_ptr<const Tariff> tariff;
        QTimeZone zone;
        std::optional<double> warningkw;
        // Whether there is anything to track: a tariff or a threshold.
        bool wanted() const { return tariff || warningkw; }
    };
    // Keeps the live figures of the telegrams from now on, when costs asks
    // for any; without, none (and the state stays as it was). Call before
    // the first telegram.
    void trackcosts(const CostTracking &costs);
    // Prices the live figures with tariff from now on (null: none), keeping
    // the quarter, peak and day so far; the Home Assistant sensors come
    // again whole with the next telegram when the prices come or go. Only
    // while costs are tracked; nothing otherwise.
    void usetariff(std::shared_ptr<const Tariff> tariff);

    // The messages of telegram, received at now.
    Messages take(const FullTelegram &telegram, const Moment &now);

    // Counts count encrypted frames that gave no telegram; the diagnostics
    // to send (empty when count is not positive).
    QByteArray framesfailed(qint64 count, const Moment &now);

    // Counts count telegrams that the link dropped unfinished (cut short,
    // too long, incomplete); the diagnostics to send (empty when count is not
    // positive).
    QByteArray telegramsdropped(qint64 count, const Moment &now);

    // Counts a retry of a link lost or not reached, because of why; the
    // diagnostics to send, with why as the last error at now.
    QByteArray linklost(const QString &why, const Moment &now);

    // Forgets the meter's id and sensors (not its diagnostics), as for a
    // link that is gone: the next telegram's id holds, and its discovery
    // comes out whole.
    void forget();

    // The topic prefix; empty until known.
    const QString &prefix() const { return topicprefix; }
    // The meter's id; empty until a telegram was published.
    const QString &meterid() const { return meter; }
    const LinkDiagnostics &diagnostics() const { return counts; }
    // The live figures of the last telegram published; null when they are
    // not tracked or before one.
    const LiveFields *live() const { return tracker && livetaken ? &lastlive : nullptr; }

private:
    QByteArray diagnosticsnow(const Moment &now);

    QString topicprefix;
    const qint64 periodms;
    StateWriter &writer;
    Keep keep;
    QString meter;
    DiscoverySensors discovery;
    LinkDiagnostics counts;
    std::shared_ptr<const Tariff> tariff;  // kept while the tracker reads it
    std::optional<LiveTracker> tracker;
    std::uint8_t livesensors = 0;
    LiveFields lastlive;
    bool livetaken = false;
    bool diagnosticssent = false;
    qint64 diagnosticssentms = 0;  // monotonic
};

// The clocks read now, for the callers of MeterPublication: the wall clock
// and the steady one.
MeterPublication::Moment momentnow();

// What a log line says of a telegram with a bad checksum, after "the
// telegram ": "at 2024-03-15T14:30:05+01:00 has a bad checksum (1A2B sent,
// 3C4D computed); not published" (the meter's own time text when it has no
// valid time, "no time" without any).
QString badchecksumnote(const FullTelegram &telegram);
