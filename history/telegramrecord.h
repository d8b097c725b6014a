#pragma once

#include "telegram/fulltelegram.h"
#include "telegram/meterzone.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A decoded telegram as the history keeps it: the columns of its row in
// "telegrams" (see history/schema.h) and what its readings other than the
// columns are, for telling whether they changed. Made on the writer's
// thread straight from the decoded telegram; the JSON of "others" is only
// written when they changed. Pure; never throws.

// The number of register columns (historyregisters without its nullptr).
constexpr std::size_t historyregistercount = 12;
// Where gas_time stands among the registers: a time, not a quantity.
constexpr std::size_t gastimeregister = 11;

using HistoryRegisters = std::array<std::optional<double>, historyregistercount>;

// The number of instants columns (historyinstants without its nullptr).
constexpr std::size_t historyinstantcount = 13;

using HistoryInstants = std::array<std::optional<double>, historyinstantcount>;

struct TelegramRecord {
    QString name;              // the meter's name in the history
    QString identity;          // the equipment identifier; empty when none was sent
    QString model;             // the identification line without "/"
    std::int64_t metertime = 0;   // the telegram's time, else its receive time (Unix seconds)
    std::int64_t receivedms = 0;  // the receive time (Unix milliseconds)
    std::string crc;           // "ok" or "absent"
    QTimeZone zone = MeterZone().timezone();  // the meter's, whose local days its day rows count
    HistoryRegisters registers;   // in the order of historyregisters; gas_time in Unix seconds
    std::optional<double> powerimport;  // 1-0:1.7.0, kW
    std::optional<double> powerexport;  // 1-0:2.7.0, kW
    // In the order of historyinstants: the first reading of each name that
    // holds a number.
    HistoryInstants instants;
    // What the readings other than the columns hold (all but the registers,
    // the powers, the instants, the telegram time, the checksum, the gas
    // channel's reading and its time): two telegrams whose otherskey is the
    // same differ only in the columns. A key for comparing, not JSON.
    std::string otherskey;
    // The telegram itself, for recordothers().
    FullTelegram telegram;
};

// Whether the history keeps telegram: whole, its checksum good or absent.
bool isstorable(const FullTelegram &telegram);

// The record of telegram, received at received, under name; an empty name
// becomes the equipment identifier, else the identification line, else
// "meter". import_total and export_total are the meter's own totals when
// sent, else the sum of the tariffs sent. Gas is the first M-Bus channel of
// device type 3 (gas) with a reading, else the first with a reading in m3.
TelegramRecord telegramrecord(FullTelegram telegram, const QString &name, std::int64_t receivedms);
TelegramRecord telegramrecord(const FullTelegram &telegram, const QString &name, const QDateTime &received);

// The "others" of record: telegramjson() of its telegram, compact, without
// the readings taken into instants.
std::string recordothers(const TelegramRecord &record);

// What the others JSON json (as stored in "others", with or without the
// instants: rows written before the instants had columns hold them) holds
// besides the columns, as JSON: two such keys are equal when the readings
// other than the columns are. Only for comparing with what a store already
// holds (see BatchWriter), not with otherskey. Empty when json is no JSON
// object.
std::string othersjsonkey(const std::string &json);

// About how many bytes telegram holds in memory, for bounding a queue.
std::size_t telegrambytes(const FullTelegram &telegram);

// Net power, import minus export (kW), of record; nullopt when no power
// was sent.
std::optional<double> netpower(const TelegramRecord &record);
