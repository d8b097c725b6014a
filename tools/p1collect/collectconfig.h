#pragma once

#include "costs/tariff.h"
#include "decryption/framekeys.h"
#include "meterlink/serialformat.h"
#include "telegram/meterzone.h"
#include "tools/mqtt/brokersettings.h"
#include "web/weboptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The collector's configuration file: one INI file, read with QSettings.
//
//   [mqtt]
//   broker = host:port[,host:port ...]   required; tried in turn, the next
//                                       when one goes away
//   user = NAME                          optional
//   password-file = PATH                 optional, its first line is the password
//   tls = true|false                     optional, default false
//   cafile = PATH                        optional, needs tls = true
//   status-topic = TOPIC                 optional, the collector's own status
//                                       (its last will); default
//                                       kestrum/p1collect/HOST/status
//   [meter/NAME]                         one section per meter
//   connect = host:port                  the meter's Telnet bridge, or
//   serial = DEVICE                      its serial device (one of the two)
//   serial-format = FORMAT               optional, with serial: 115200-8N1
//                                       (the default), 9600-7E1 or auto
//   key-file = PATH                      optional, the keys of an encrypting
//                                       meter, as p1read --key-file reads them
//   topic = PREFIX                       optional, default kestrum/NAME
//   zone = ZONE                          optional, the time zone the meter's
//                                       clock keeps (an IANA name, default
//                                       Europe/Amsterdam)
//   tariff = FILE                        optional, the tariff file (as p1read
//                                       --tariff reads it): each state gets
//                                       the live figures of the meter's
//                                       quarter hour, peak and prices; one
//                                       file named by many meters is read
//                                       once, for them all
//   peak-warning = KW                    optional, the threshold of
//                                       peak_warning instead of the month's
//                                       peak or the tariff's floor (works
//                                       without a tariff too)
//   [store]                              optional: the history of every meter
//   path = FILE|URL                      an SQLite file or a postgresql:// URL
//   keep-days = N                        optional, raw telegrams kept N days
//                                       (default 10)
//   queue-mb = N                         optional, at most N MiB of telegrams
//                                       wait in memory while the store fails,
//                                       beyond it the oldest are dropped
//                                       (default 64)
//
// A file (password-file, cafile, key-file, and "passfile=" in a
// postgresql:// path) written "%d/NAME" is the systemd credential NAME, in
// $CREDENTIALS_DIRECTORY (see credentialpath.h).
//   [http]                               optional: the dashboard, /metrics ...
//   listen = [HOST:]PORT                 HOST 127.0.0.1 when left out
//   password-file = PATH                 basic authentication as user kestrum
//                                       with the file's first line; needed
//                                       for an address other than loopback
//   open = true|false                    serve another address without one
//   cert = PATH, key = PATH              optional, HTTPS (PEM files)
//
// Lines starting with ";" or "#" are comments. NAME holds only ASCII
// letters, digits, "_", "-" and ".".

// What [mqtt] asks for: the brokers (at least one) and how to reach them
// (the password is the password file's first line), and the collector's own
// status topic (empty: the default).
struct CollectorMqtt : BrokerSettings {
    QString statustopic;
};

// One [meter/NAME] section.
struct MeterConfig {
    QString name;
    QString host;       // with connect; empty with serial
    int port = 0;
    QString serial;     // the serial device; empty with connect
    SerialFormat serialformat = SerialFormat::fast;
    QString keyfile;
    std::optional<FrameKeys> keys;  // read from keyfile; none without one
    QString topic;      // the topic prefix, without a trailing "/"
    MeterZone zone;     // the meter's time zone
    QString tariff;     // the tariff file as named; empty: none
    // The tariff read from it, shared by the meters that name the same
    // file; null without one.
    std::shared_ptr<const Tariff> tariffdata;
    std::optional<double> peakwarning;  // kW

    // The same section: everything but the tariff's contents, which a
    // meter takes in anew without starting again (see
    // CollectedMeter::usetariff()).
    bool operator==(const MeterConfig &other) const;
    bool operator!=(const MeterConfig &other) const { return !(*this == other); }
};

// What [store] asks for.
struct CollectorStore {
    QString path;       // empty: no history kept
    int keepdays = 10;
    int queuemb = 64;   // MiB of telegrams waiting while the store fails
};

struct CollectorConfig {
    CollectorMqtt mqtt;
    CollectorStore store;
    WebOptions http;           // [http]; listen empty: no web server
    WebSettings httpsettings;  // what http asks for, its files read
    std::vector<MeterConfig> meters;  // in the order of the file
    // What is to be said about files that were read, naming them (a key
    // file readable by other users than its owner); no problem.
    QStringList warnings;
};

// Reads and checks the file at path. Returns the problems found, one line
// each, "PATH:LINE: what is wrong" (or "PATH: what is wrong" for what has no
// line, such as a missing section or an unreadable file); config is only
// complete when the list is empty. Sections other than [mqtt] and
// [meter/NAME] are problems until this reader knows them (a section with a
// fixed name is one entry of its table of sections). Every problem of the file is listed, not
// only the first. Files named by the configuration (password, CA, key) are
// read or checked here, so that a collector never starts half-configured.
QStringList readcollectorconfig(const QString &path, CollectorConfig &config);

// "host:port", an IPv6 host in brackets.
QString addresstext(const QString &host, int port);
