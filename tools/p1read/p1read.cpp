#include "tools/p1read/p1read.h"

#include "costs/tariff.h"
#include "decryption/keyfile.h"
#include "decryption/frameopener.h"
#include "history/historywriter.h"
#include "history/telegramrecord.h"
#include "telegram/fulltelegram.h"
#include "telegram/telegramassembler.h"
#include "telegram/telegramblock.h"
#include "telegram/telegramfields.h"
#include "tools/exitcodes.h"
#include "tools/p1read/mqttfollow.h"
#include "tools/p1read/printtelegram.h"
#include "tools/p1read/p1read_report.h"
#include "publish/statewriter.h"
#include "publish/topics.h"
#include "meterlink/telegramreader.h"
#include "web/webcounters.h"
#include "web/webserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <cstdio>

namespace {

// More than this is no capture; refusing it keeps memory in bounds.
constexpr qint64 largestcapture = 256 * 1024 * 1024;

// Reads all of device, a file or pipe, into capture; false with a reason in
// error when it cannot be read or is too large.
bool readwhole(QIODevice &device, QByteArray &capture, QString &error)
{
    capture.clear();
    char chunk[65536];
    for (;;) {
        const qint64 count = device.read(chunk, sizeof chunk);
        if (count < 0) {
            error = device.errorString();
            return false;
        }
        if (count == 0)
            return true;  // a file or pipe gives nothing only at its end
        if (capture.size() + count > largestcapture) {
            error = QStringLiteral("larger than %1 MiB").arg(largestcapture / (1024 * 1024));
            return false;
        }
        capture.append(chunk, static_cast<int>(count));
    }
}

bool readstandardinput(QByteArray &capture, QString &error)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

bool readfile(const QString &path, QByteArray &capture, QString &error)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

// The first telegram that the frames of capture decrypt to; empty when none
// does. What goes wrong goes to err.
QByteArray firstdecrypted(const QByteArray &capture, const std::optional<FrameKeys> &keys, QTextStream &err)
{
    FrameOpener opener(keys);
    TelegramAssembler assembler;
    assembler.feed(capture);
    while (assembler.waiting() > 0) {
        OpenedItem opened = opener.open(assembler.takeoldest());
        if (!opened.warning.isEmpty())
            err << "p1read: " << opened.warning << '\n';
        if (!opened.telegram.isEmpty())
            return opened.telegram;
    }
    return QByteArray();
}

// Reads the key file that options name into their keys; false after
// telling err what is wrong with it.
bool readkeys(P1readOptions &options, QTextStream &err)
{
    if (options.keyfile.isEmpty())
        return true;
    const KeyFile keyfile = readkeyfile(options.keyfile);
    for (const QString &warning : keyfile.warnings)
        err << "p1read: warning: " << warning << '\n';
    if (!keyfile.error.isEmpty()) {
        err << "p1read: " << keyfile.error << '\n';
        return false;
    }
    options.live.keys = keyfile.keys;
    return true;
}

bool fromstandardinput(const P1readOptions &options)
{
    return !options.filegiven || options.file == QLatin1String("-");
}

QString inputname(const P1readOptions &options)
{
    return fromstandardinput(options) ? QStringLiteral("standard input") : QLatin1Char('\'') + options.file + QLatin1Char('\'');
}

// Ends every mode: what was written to out must have reached standard
// output (a full disk or /dev/full must not pass for success). A closed
// pipe never gets here: SIGPIPE ends p1read quietly first.
int checkedoutput(int status, QTextStream &out, QTextStream &err)
{
    out.flush();
    if (out.status() == QTextStream::Ok)
        return status;
    err << "p1read: cannot write to standard output: " << out.device()->errorString() << '\n';
    return exitstatus::failed;
}

// Hands block, received now, decoded by decoder, to store when there is one.

// The history store of --store, started; nullptr without --store or when
// it cannot be opened (error set then).
std::unique_ptr<HistoryWriter> openstore(const StoreOptions &store, const MeterZone &zone, QString &error)
{
    if (store.target.isEmpty())
        return nullptr;
    HistoryWriter::Settings settings;
    settings.target = store.target;
    settings.keepdays = store.keepdays;
    settings.boundbytes = std::size_t(store.queuemb) << 20;
    settings.meter = store.meter;
    settings.zone = zone;
    // The store's thread writes whole lines straight to standard error.
    auto writer = std::make_unique<HistoryWriter>(settings, [](const QString &line) {
        const QByteArray text = QStringLiteral("p1read: %1\n").arg(line).toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
        std::fflush(stderr);
    });
    if (!writer->start(error))
        return nullptr;
    return writer;
}

// The web server of --http and what it shows: the one meter, named as
// --meter names it in the store, else by its equipment id, with the
// counters of its diagnostics.
struct WebShow {
    WebHub hub;
    std::unique_ptr<WebServer> server;
    QString name;
    QString shownname;  // the name the hub knows the meter by; empty before its first telegram
    StateWriter writer;
    // The live forms without --mqtt judge, count and write each telegram
    // as --mqtt does, through a publication of their own.
    MeterPublication publication{QString(), 0, writer};

    // A telegram published with its state.
    void take(const FullTelegram &telegram, const QByteArray &state, const QDateTime &received)
    {
        shownname = name.isEmpty() ? meterid(telegram) : name;
        hub.telegram(shownname, telegram, state, received.toMSecsSinceEpoch());
    }
    void show(const LinkDiagnostics &diagnostics)
    {
        if (!shownname.isEmpty())
            hub.counters(shownname, webcounters(diagnostics));
    }
    // What the forms without --mqtt count of the link, as --mqtt does.
    LiveCounting counting()
    {
        const auto moment = [] { return MeterPublication::Moment{QDateTime::currentMSecsSinceEpoch(), monotonicms()}; };
        const auto shown = [this](const QByteArray &payload) {
            if (!payload.isEmpty())
                show(publication.diagnostics());
        };
        return {[this, moment, shown](qint64 count) { shown(publication.framesfailed(count, moment())); },
                [this, moment, shown](qint64 count) { shown(publication.telegramsdropped(count, moment())); },
                [this, moment, shown](const QString &why) { shown(publication.linklost(why, moment())); }};
    }
    // A telegram of the forms without --mqtt.
    void take(const FullTelegram &telegram, const QDateTime &received)
    {
        const MeterPublication::Messages messages =
            publication.take(telegram, {received.toMSecsSinceEpoch(), monotonicms()});
        if (messages.verdict == MeterPublication::Verdict::published)
            take(telegram, messages.state, received);
        if (!messages.diagnostics.isEmpty())
            show(publication.diagnostics());
    }
};

// The web server of --http, listening, its reports priced with tariff (may
// be null); nullptr without --http or when it cannot start (error set then).
std::unique_ptr<WebShow> startweb(const P1readOptions &options, const std::shared_ptr<const Tariff> &tariff,
                                  QString &error)
{
    if (options.web.listen.isEmpty())
        return nullptr;
    WebSettings settings;
    if (!websettings(options.web, settings, error)) {
        error = QStringLiteral("--http: ") + error;
        return nullptr;
    }
    settings.storetarget = options.store.target;
    settings.tariff = tariff;
    auto web = std::make_unique<WebShow>();
    web->name = options.store.meter;
    web->server = std::make_unique<WebServer>(web->hub, settings, [](const QString &line) {
        const QByteArray text = QStringLiteral("p1read: %1\n").arg(line).toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    });
    if (!web->server->start(error))
        return nullptr;
    const QByteArray text = QStringLiteral("p1read: serving %1\n").arg(web->server->address()).toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
    return web;
}

// Hands block, received then, to the store and to the web server, decoded
// once: the store takes what the decoder made of it, the web server shows it
// as --mqtt would publish it: whole, with a checksum that holds or none.
void keepandshow(HistoryWriter *store, WebShow *web, TelegramDecoder &decoder, const QByteArray &block,
                 const QDateTime &received)
{
    if (!store && !web)
        return;
    const FullTelegram telegram = decoder.decode(std::string_view(block.constData(), std::size_t(block.size())));
    if (store)
        store->take(telegram, QString(), received);
    if (web)
        web->take(telegram, received);
}

// --store FILE...: every whole telegram of the captures into the store, at
// its meter time, as --follow would have kept it had it been received then.
// A telegram the store holds already (the same capture stored again, or an
// overlapping one) is left out and counted, not stored twice.
// A telegram without a valid time cannot be placed and is counted apart.
int storecaptures(const P1readOptions &options, QTextStream &err)
{
    QString error;
    const std::unique_ptr<HistoryWriter> store = openstore(options.store, options.meterzone, error);
    if (!store) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    FrameOpener frames(options.live.keys);
    TelegramDecoder decoder(options.meterzone);
    std::int64_t taken = 0;
    std::int64_t untimed = 0;
    for (const QString &file : options.store.files) {
        QByteArray capture;
        if (!readfile(file, capture, error)) {
            err << "p1read: cannot read '" << file << "': " << error << '\n';
            return exitstatus::failed;
        }
        TelegramAssembler assembler;
        assembler.feed(std::string_view(capture.constData(), std::size_t(capture.size())));
        while (assembler.waiting() > 0) {
            const OpenedItem opened = frames.open(assembler.takeoldest());
            if (!opened.warning.isEmpty())
                err << "p1read: " << file << ": " << opened.warning << '\n';
            if (opened.telegram.isEmpty())
                continue;
            const FullTelegram telegram =
                decoder.decode(std::string_view(opened.telegram.constData(), std::size_t(opened.telegram.size())));
            if (!isstorable(telegram))
                continue;  // cut short or a bad checksum: --follow would not keep it either
            if (!telegram.time.valid) {
                ++untimed;
                continue;
            }
            store->take(telegram, QString(), todatetime(telegram.time));
            ++taken;
            // The writer queues what it has not written yet: wait rather than outrun it.
            while (store->counters().waiting > 1000 && !store->counters().failing)
                QThread::msleep(5);
        }
    }
    while (store->counters().waiting > 0 && !store->counters().failing)
        QThread::msleep(5);
    const HistoryWriter::Counters counters = store->counters();
    err << "p1read: stored " << counters.written << " of " << taken << " telegrams with a time in " << store->where();
    if (counters.again)
        err << "; " << counters.again << " stored before left out";
    if (untimed)
        err << "; " << untimed << " without a time left out";
    err << '\n';
    // Those stored before are in the store already: only a real loss fails.
    if (counters.failing || counters.dropped || counters.written + counters.again != taken)
        return exitstatus::failed;
    return taken ? exitstatus::done : exitstatus::notelegram;
}

// What --tariff and --peak-warning ask of the live figures, the tariff
// read; false after its problems were told on err.
bool livecosts(const P1readOptions &options, MeterPublication::CostTracking &costs, QTextStream &err)
{
    costs.zone = options.meterzone.timezone();
    costs.warningkw = options.costs.peakwarning;
    if (options.costs.tariff.isEmpty())
        return true;
    auto tariff = std::make_shared<Tariff>();
    if (!readtarifffile(options.costs.tariff, *tariff, err))
        return false;
    costs.tariff = std::move(tariff);
    return true;
}

// Does what options ask, writing to out; returns the exit status.
int run(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    if (options.report.enabled)
        return p1readreport(options.report, options.meterzonegiven ? std::optional<MeterZone>(options.meterzone)
                                                                   : std::nullopt,
                            out, err);
    if (!options.store.files.isEmpty())
        return storecaptures(options, err);
    // The tariff is read before anything is opened: a mistake in it ends p1read at once.
    MeterPublication::CostTracking costs;
    if (!livecosts(options, costs, err))
        return exitstatus::failed;
    QString error;
    const std::unique_ptr<HistoryWriter> store = openstore(options.store, options.meterzone, error);
    if (!error.isEmpty()) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    const std::unique_ptr<WebShow> webshow = startweb(options, costs.tariff, error);
    if (!error.isEmpty()) {
        err << "p1read: " << error << '\n';
        return exitstatus::failed;
    }
    WebShow *web = webshow.get();
    if (options.mqtt.enabled) {
        return p1readmqtt(options.live, options.mqtt, err, store.get(), options.meterzone,
                          web ? [web](const FullTelegram &telegram, const QByteArray &state, const QDateTime &received) {
                              web->take(telegram, state, received);
                          } : StateShown(), costs,
                          web ? [web](const LinkDiagnostics &diagnostics) { web->show(diagnostics); } : DiagnosticsShown());
    }
    HistoryWriter *history = store.get();
    if (web) {
        web->publication.trackcosts(costs);
        // The store takes every telegram itself (keepandshow()); the
        // publication only reads its counts for the diagnostics.
        if (history)
            web->publication.keepin([history](const FullTelegram &, qint64) {
                const HistoryWriter::Counters counters = history->counters();
                return MeterPublication::Kept{counters.dropped, counters.future};
            });
    }
    const LiveCounting counting = web ? web->counting() : LiveCounting();
    TelegramDecoder decoder(options.meterzone);
    if (islive(options.live) && options.full.all) {
        FullPrinter printer(options.full, true, out, err, options.meterzone);
        return p1readlive(options.live, [&printer, &decoder, history, web](const QByteArray &block, const std::optional<FrameEncryption> &encryption) {
            const QDateTime received = QDateTime::currentDateTime();
            keepandshow(history, web, decoder, block, received);
            return printer.print(block, received, encryption);
        }, err, counting);
    }
    if (islive(options.live)) {
        const BlockPrinter print = blockprinter(options.form, out);
        return p1readlive(options.live, [print, &decoder, history, web](const QByteArray &block, const std::optional<FrameEncryption> &) {
            keepandshow(history, web, decoder, block, QDateTime::currentDateTime());
            return print(block);
        }, err, counting);
    }
    return p1readcapture(options, out, err);
}

}  // namespace

int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    QByteArray capture;
    QString error;
    if (fromstandardinput(options)) {
        if (!readstandardinput(capture, error)) {
            err << "p1read: cannot read standard input: " << error << '\n';
            return exitstatus::failed;
        }
    } else if (!readfile(options.file, capture, error)) {
        err << "p1read: cannot read '" << options.file << "': " << error << '\n';
        return exitstatus::failed;
    }
    if (options.full.all) {
        FullPrinter printer(options.full, false, out, err, options.meterzone);
        FrameOpener opener(options.live.keys);
        if (printtelegrams(capture, printer, &opener) > 0)
            return exitstatus::done;
        err << "p1read: no whole telegram in " << inputname(options) << '\n';
        return exitstatus::notelegram;
    }
    if (TelegramAssembler::isframe(capture))
        capture = firstdecrypted(capture, options.live.keys, err);
    if (!istelegramblock(capture)) {
        err << "p1read: not a telegram block\n";
        return exitstatus::notelegram;
    }
    printtelegramblock(capture, options.form, out);
    return exitstatus::done;
}

int runp1read(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader that goes away (p1read --follow | head) ends p1read quietly,
    // as it ends other tools, even when the caller ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
#endif
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QTextStream err(stderr);
    err.setCodec("UTF-8");

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    P1readOptions options;
    QString error;
    const bool parsed = parsep1readoptions(arguments, options, error);
    CommandLineRequest request;
    request.help = options.help;
    request.version = options.version;
    if (const std::optional<int> status = answercommandline(p1readcommandline(options), parsed, request, error))
        return *status;
    if (!readkeys(options, err))
        return exitstatus::failed;
    return checkedoutput(run(options, out, err), out, err);
}
