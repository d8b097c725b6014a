#pragma once

#include "publish/mqttmessage.h"
#include "publish/topics.h"
#include "telegram/fulltelegram.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <map>

// How the link to the meter fares, as p1read --mqtt and p1collect publish
// it at PREFIX/diagnostics and offer it to Home Assistant.
struct LinkDiagnostics {
    qint64 telegrams = 0;            // whole telegrams read
    qint64 checksumfailures = 0;     // of them with a bad checksum, not published
    qint64 decryptionfailures = 0;   // encrypted frames that could not be decrypted
    qint64 dropped = 0;              // telegrams dropped unfinished: cut short, too long or incomplete
    qint64 reconnects = 0;           // retries of a link lost or not reached
    QString lasterror;               // the last fault of the link; empty: none yet
    QDateTime lasterrortime;         // when it happened
    qint64 storedropped = -1;        // telegrams the history store dropped; -1: no store
    qint64 storefuture = -1;         // telegrams it did not keep, their meter time over an hour ahead; -1: no store
};

// The topic of the diagnostics under prefix: "PREFIX/diagnostics".
QString diagnosticstopic(const QString &prefix);

// The diagnostics as one line of compact JSON:
// {"checksum_failures":0,"decryption_failures":0,"last_error":null,
//  "last_error_time":null,"reconnects":0,"telegrams":12,
//  "telegrams_dropped":0}; the time is
// ISO 8601 with its offset from UTC, to the second. With a history store,
// "store_dropped" counts the telegrams it had to drop, and "store_future"
// those it did not keep because their meter time lay more than an hour
// ahead of their receipt.
QByteArray diagnosticspayload(const LinkDiagnostics &diagnostics);

// The Home Assistant sensors of the diagnostics, of the device of the meter
// that sent telegram (id meterid), with entity_category "diagnostic": one
// per member of the payload, unique id "METERID_diagnostics_MEMBER", at
// "homeassistant/sensor/UNIQUEID/config". Keyed by unique id.
std::map<QString, MqttMessage> diagnosticsdiscovery(const FullTelegram &telegram, const QString &meterid,
                                                    const QString &prefix);

// The same sensors one by one, as a collector makes them again whenever it
// sends them: how many there are, the unique id of the one at index (0 to
// diagnosticssensorcount() - 1) and its config message, without its
// "device".
std::size_t diagnosticssensorcount();
QString diagnosticssensorid(std::size_t index, const QString &meterid);
QJsonObject diagnosticssensorconfig(std::size_t index, const QString &uniqueid, const QString &prefix);
