#pragma once

#include "decryption/frameopener.h"
#include "publish/meterpublication.h"
#include "telegram/fulltelegram.h"
#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/meterreader.h"
#include "tools/p1collect/serialreader.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class CollectorPublisher;
class HistoryWriter;
class WebHub;

// One meter of the collector: its reader (of a Telnet bridge or a serial
// cable), and its telegrams turned into what p1read --follow --mqtt
// publishes for a meter under its topic prefix (PREFIX/state,
// PREFIX/status, PREFIX/diagnostics, the Home Assistant discovery
// messages, made by a MeterPublication as p1read's are), handed to the
// collector's one publisher. Encrypted frames are decrypted with the
// meter's keys as p1read --key-file does; one that gives no telegram is
// told through log (at most once a minute for each kind of failure).
//
// The meter goes online with its first telegram whose checksum is good or
// absent, and offline when it is lost (its bridge cannot be reached, closed
// the connection or went silent) and when it is destroyed. A telegram with a
// bad checksum is never published; a line through log says so, and so does
// one for telegrams dropped unfinished (cut short, too long, or without a
// "!" line the decoder accepts), so that every telegram is either published
// or told of. Discovery
// messages are sent again whenever a telegram brings readings not seen
// before.
//
// The diagnostics go out at once when a fault is counted (a bad checksum,
// a frame that could not be decrypted, a lost link) and otherwise with the
// first telegram and then at most once a minute: p1read sends them with
// every telegram, but a thousand meters would double the collector's
// messages for a count that moves by one.
//
// With tariff = or peak-warning = in its section, every state holds the
// live figures of its quarter hour, peak and prices (see
// MeterPublication::trackcosts()).
//
// Lives on the collector's thread and never blocks it.
class CollectedMeter : public QObject {
public:
    using Log = std::function<void(const QString &line)>;

    // watch keeps the reader's silence, writer writes the state payloads
    // of the collector's meters; both must outlive the meter.
    CollectedMeter(const MeterConfig &config, const ReaderTiming &timing, SilenceWatch &watch, StateWriter &writer,
                   CollectorPublisher &publisher, Log log, QObject *parent = nullptr);
    // Sets the meter offline.
    ~CollectedMeter() override;

    // Hands every telegram published to store too, under the meter's name
    // (never blocking: the store writes on a thread of its own). Call
    // before start(); store must outlive the meter.
    void keepin(HistoryWriter *store);

    // Shows the meter on hub too, from now until it is destroyed: its
    // states, status and counts. hub must outlive the meter.
    void showon(WebHub *hub);

    // Prices its live figures with tariff from now on (a tariff file read
    // again), keeping its quarter hour, peak and day so far.
    void usetariff(std::shared_ptr<const Tariff> tariff);

    // Starts reading. Call once.
    void start();

    const MeterConfig &config() const { return meter; }
    // Telegrams published, and refused for a bad checksum, so far.
    quint64 published() const { return publishedcount; }
    quint64 badchecksums() const { return badcount; }
    // Telegrams dropped unfinished so far (by the reader of a bridge or a
    // cable, or by the decoder).
    quint64 unfinished() const { return (bridge ? bridge->dropped() : cable->dropped()) + incompletecount; }

private:
    void taketelegram(const QByteArray &block);
    void lose(const QString &reason, int retryms);
    void tellunfinished();
    void publishdiagnostics(const QByteArray &payload);

    const MeterConfig meter;
    CollectorPublisher &publisher;
    Log log;
    std::unique_ptr<MeterReader> bridge;  // with connect
    std::unique_ptr<SerialReader> cable;  // with serial
    FrameOpener opener;
    MeterPublication publication;
    TelegramDecoder decoder;  // in the meter's zone, keeping its texts
    WebHub *web = nullptr;
    quint64 publishedcount = 0;
    quint64 badcount = 0;
    quint64 incompletecount = 0;
    quint64 unfinishedtold = 0;  // unfinished() when a line last told of them
};
