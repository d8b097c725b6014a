#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
//   key-file = PATH                      optional, the meter's decryption key
//   topic = PREFIX                       optional, default kestrum/NAME
//   [store]                              optional: the history of every meter
//   path = FILE|URL                      an SQLite file or a postgresql:// URL
//   keep-days = N                        optional, raw telegrams kept N days
//                                       (default 10)
//
// Lines starting with ";" or "#" are comments. NAME holds only ASCII
// letters, digits, "_", "-" and ".".

// One broker address.
struct BrokerAddress {
    QString host;  // without brackets
    int port = 0;  // 1 to 65535
};

// What [mqtt] asks for.
struct CollectorMqtt {
    std::vector<BrokerAddress> brokers;  // at least one
    QString user;
    QByteArray password;                 // the password file's first line
    bool passwordgiven = false;
    bool tls = false;
    QString cafile;
    QString statustopic;                 // empty: the default
};

// One [meter/NAME] section.
struct MeterConfig {
    QString name;
    QString host;       // with connect; empty with serial
    int port = 0;
    QString serial;     // the serial device; empty with connect
    QString keyfile;
    QString topic;      // the topic prefix, without a trailing "/"

    bool operator==(const MeterConfig &other) const;
    bool operator!=(const MeterConfig &other) const { return !(*this == other); }
};

// What [store] asks for.
struct CollectorStore {
    QString path;       // empty: no history kept
    int keepdays = 10;
};

struct CollectorConfig {
    CollectorMqtt mqtt;
    CollectorStore store;
    std::vector<MeterConfig> meters;  // in the order of the file
};

// Reads and checks the file at path. Returns the problems found, one line
// each, "PATH:LINE: what is wrong" (or "PATH: what is wrong" for what has no
// line, such as a missing section or an unreadable file); config is only
// complete when the list is empty. Every problem of the file is listed, not
// only the first. Files named by the configuration (password, CA, key) are
// read or checked here, so that a collector never starts half-configured.
QStringList readcollectorconfig(const QString &path, CollectorConfig &config);

// "host:port", an IPv6 host in brackets.
QString addresstext(const QString &host, int port);
