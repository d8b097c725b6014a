#pragma once

#include <QString>

#include "meterlink/serialformat.h"
#include "decryption/frameopener.h"
#include "tools/p1read/printtelegram.h"

#include <optional>

class QTextStream;

// p1read's live mode: reading telegrams from a meter bridge, as the window's
// scans do, instead of from a file.

// How long p1read waits for a telegram block unless --wait says otherwise.
constexpr int defaultwaitseconds = 30;

// What the command line asks of the live mode.
struct LiveOptions {
    bool connect = false;     // --connect HOST [PORT] given
    QString host;
    QString port;             // as typed; empty means 23
    int waitseconds = defaultwaitseconds;  // --wait: how long to wait for a telegram block
    bool waitgiven = false;
    bool follow = false;      // --follow: print block after block until stopped
    int intervalseconds = 0;  // --interval: pause after each read of --follow
    bool intervalgiven = false;
    bool serial = false;      // --serial DEVICE given: read the meter's cable instead
    QString device;
    SerialFormat format = SerialFormat::fast;  // --serial-format
    bool formatgiven = false;
    bool reconnect = false;   // --reconnect: --follow opens the link again when it ends
    std::optional<FrameKeys> keys;  // read from --key-file: encrypted frames are decrypted with them
};

// Without --wait, --follow --reconnect (and --mqtt) takes a link silent this
// long for lost.
constexpr int defaultsilenceseconds = 60;

// Whether live reads a meter (--connect or --serial) rather than a file.
bool islive(const LiveOptions &live);

// Prints a block read from the meter; encryption: the frame it was
// decrypted from, if it was. False when the output could not take it.
using LivePrinter = std::function<bool(const QByteArray &block, const std::optional<FrameEncryption> &encryption)>;

// What the live mode tells of the link besides its blocks, for the
// counters of the diagnostics (each may be empty): encrypted frames that
// gave no telegram, telegrams dropped unfinished (counts since the last
// call), and a link lost or not reached, because of why, before it is opened
// again.
struct LiveCounting {
    std::function<void(qint64 count)> framesfailed;
    std::function<void(qint64 count)> dropped;
    std::function<void(const QString &why)> linklost;
};

// Checks the live options once all arguments are read. With --connect, the
// one free argument (filegiven, file) is the port. Returns false with a
// message in error for a combination that cannot be used.
bool checkliveoptions(LiveOptions &live, bool filegiven, const QString &file, QString &error);

// Connects to the bridge or opens the cable that live names and hands whole
// telegram blocks, decrypted from frames with live's keys where they come
// encrypted, to print, messages to err:
// - without --follow, the first whole telegram block; gives up after --wait
//   seconds;
// - with --follow, every whole telegram block in order, pausing --interval
//   whole seconds after each read and then going on with the newest block
//   that came during the pause, until SIGINT or SIGTERM arrives or the
//   bridge closes (the cable goes);
// - with --follow --reconnect, the same, but a link that ends, cannot be
//   opened or brings no whole telegram for --wait seconds (default
//   defaultsilenceseconds) is opened again after 1, 2, 4 ... 60 seconds
//   (from 1 again once a telegram came), each time with a line on err.
// Stops as soon as print says the output could not take a block. counting
// hears of failed frames, dropped telegrams and lost links as they come.
// A QCoreApplication must exist.
// Returns the exit status: 0 shown or stopped by a signal, 2 the connection
// failed or print failed (left to the caller to report), 3 no telegram
// block within --wait, 4 the bridge closed.
int p1readlive(const LiveOptions &live, const LivePrinter &print, QTextStream &err,
               const LiveCounting &counting = LiveCounting());
