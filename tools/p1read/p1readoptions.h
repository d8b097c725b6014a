#pragma once

#include "telegram/meterzone.h"
#include "tools/commandline.h"
#include "tools/p1read/mqttoptions.h"
#include "tools/p1read/p1read_live.h"
#include "tools/p1read/printfull.h"
#include "tools/p1read/printtelegram.h"
#include "tools/p1read/reportoptions.h"
#include "web/weboptions.h"

#include <QString>
#include <QStringList>

#include <optional>

// p1read's command line: its options, what --help says of them, and the
// rules between them.

// --store, --keep-days and --store-queue-mb: the history of every telegram
// --follow reads.
struct StoreOptions {
    QString target;     // --store with --follow or capture files: an SQLite file or a postgresql:// URL; empty: none kept
    QStringList files;  // --store FILE...: the captures to store, at their meter times
    QString meter;      // --meter: the meter's name in the store; empty: its equipment identifier
    int keepdays = 10;  // raw telegrams kept this many days
    bool keepdaysgiven = false;
    int queuemb = 64;   // MiB of telegrams waiting in memory while the store fails
    bool queuembgiven = false;
};

// --tariff and --peak-warning with --follow --mqtt: the live figures of
// each state (quarter hour, peak, prices).
struct LiveCostOptions {
    QString tariff;                      // the tariff file; empty: no prices
    std::optional<double> peakwarning;   // kW: a threshold of one's own
};

// What the command line asks for.
struct P1readOptions {
    bool help = false;
    bool version = false;
    OutputForm form = OutputForm::tab;
    FullOptions full;  // --all and its forms: every reading, from the full decoder
    bool filegiven = false;
    QString file;  // the capture to read; standard input when none is given or "-"
    LiveOptions live;  // --connect and its companions: read a bridge instead
    MqttOptions mqtt;  // --mqtt and its companions: publish what --follow reads
    QString keyfile;   // --key-file: the keys of an encrypting meter
    MeterZone meterzone;  // --meter-zone: the time zone the meter's clock keeps, and its days in the store
    bool meterzonegiven = false;
    ReportOptions report;  // --report and its companions: read the history store instead
    StoreOptions store;  // --store: keep every telegram that --follow reads
    LiveCostOptions costs;  // --tariff, --peak-warning with --follow
    WebOptions web;      // --http and its companions: serve what --follow reads
};

// p1read's options, each setting its part of options when taken. A new
// option is one more entry here.
ToolCommandLine p1readcommandline(P1readOptions &options);

// Reads the arguments that follow the program name into options, then
// checks the rules between them (unless --help or --version is asked).
// Returns false, with a one-line message naming the offending argument in
// error, when they cannot be used.
bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error);

// The text that --help prints.
QString p1readhelp();
