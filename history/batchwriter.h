#pragma once

#include "history/sqllink.h"
#include "history/telegramrecord.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The statement retention finds the last telegram of each series with: one
// column, the id of each series' last telegram (series without telegrams
// have no row), looked up through the index (series_id, id) a series at a
// time instead of by reading the whole table.
extern const std::string lastseriestelegrams;

// Writes telegram records into the history's tables (history/schema.h),
// keeping what each meter's series needs in memory:
// - a meter's row is made when its name is first seen, and its identity,
//   model and last_seen follow its telegrams;
// - a series starts when a meter is first seen ("first"), when another
//   equipment identifier appears under its name ("replaced"), or when an
//   energy or gas register goes below its last value ("reset");
// - every record becomes a row of "telegrams", with "others" only when its
//   otherskey differs from that of the series' previous telegram;
// - the row of its quarter hour (the one its meter time ends: a telegram
//   right on a quarter hour's start, 12:15:00, ends 12:00 to 12:15) is
//   written whole again: the registers (each
//   the last value the series sent), used_ (growth from the series'
//   telegram before the quarter hour; from the series' first telegram in its
//   first quarter hour), demand, power_min/max of the net power, and the
//   count. At the end of the transaction the "days" row of every local day
//   whose quarter hours were written is rebuilt from them (history/daysums.h),
//   in the local days of the record's zone;
// - a meter's row keeps that zone; a record in another zone than the one
//   its meter's day rows were made in (its configured zone changed, or the
//   store's name is one this system does not know) gives the meter that
//   zone and makes all its day rows again from its quarter hours, which
//   are the same in any zone of whole quarter-hour offsets.
//   A telegram whose time lies before the quarter hour last written
//   (a clock set back) counts towards that quarter hour;
// - a telegram stored before is not written again: one of the current
//   series' meter (same identity, or none), whose meter time is not after
//   that of the series' last telegram and none of whose registers is ahead
//   of the series' last (the same capture stored twice, one overlapping
//   another, a relay replaying old telegrams). It makes no row and no
//   series, changes no quarter hour, and is told in write()'s again. A
//   register going back while the time goes forward is still a reset, and
//   registers going ahead under a time gone back are stored as ever.
// What a meter's series needs is read back from the tables the first time
// its name comes: the last series and its latest quarter hour (whose
// registers minus used_ give the base of the quarter hour) and its last
// "others", with which the next telegram's are compared as JSON, and the
// meter time of its last telegram (which pruning keeps). So it
// needs no raw telegram, and a restarted writer goes on where the last one
// stopped.
//
// Contract: one thread; the link may change between calls (a reopened
// connection). write() is all or nothing: on failure the transaction is
// rolled back and the memory is as before the call.
class BatchWriter {
public:
    // Writes records, in order, in one transaction. again: the indexes of
    // the records left out as stored before (empty when it fails). False
    // with the database's words in error.
    bool write(SqlLink &link, const std::vector<TelegramRecord> &records, std::vector<std::size_t> &again,
               QString &error);

    // Deletes the telegrams received before cutoffms, in one transaction,
    // except the last one of each series. The first telegram kept of a
    // series gets the "others" that was in force for it, so that NULL keeps
    // meaning "as before". deleted: how many rows went.
    static bool prune(SqlLink &link, std::int64_t cutoffms, std::int64_t &deleted, QString &error);

private:
    struct SeriesState {
        std::int64_t meterid = 0;
        std::int64_t seriesid = 0;   // 0: none yet
        QString identity;
        bool haslast = false;        // a telegram of the series was written
        std::optional<std::int64_t> lastmetertime;  // of the series' last telegram row
        HistoryRegisters last;       // each register's last value in the series
        bool hasothers = false;
        std::string otherskey;       // of the last "others" written in the series
        std::string storedotherskey; // othersjsonkey() of the last "others" the store held when loaded
        std::int64_t quarter = -1;   // start of the quarter hour last written
        HistoryRegisters base;       // the registers before it
        std::optional<double> powermin, powermax;
        std::int64_t count = 0;
        std::int64_t lastseen = 0;
        bool touched = false;        // its meter row needs updating
        QString latestidentity;      // the identity and model of the latest record
        QString latestmodel;
        QTimeZone zone;              // whose local days the store's day rows of the meter count
        std::int64_t daystart = 0;   // the local day of the quarter hour last written
        std::int64_t dayend = 0;
    };

    // False with error when it fails; stored: false when record was stored before.
    bool writeone(SqlLink &link, const TelegramRecord &record, bool &stored, QString &error);
    bool loadmeter(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error);
    bool loadseries(SqlLink &link, SeriesState &state, QString &error);
    bool startseries(SqlLink &link, const TelegramRecord &record, const char *reason, SeriesState &state,
                     QString &error);
    bool inserttelegram(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error);
    bool writequarter(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error);
    bool updatemeters(SqlLink &link, QString &error);
    bool rezone(SqlLink &link, const QTimeZone &zone, SeriesState &state, QString &error);

    bool writedays(SqlLink &link, QString &error);

    std::map<QString, SeriesState> meters;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> toucheddays;  // (series, day start) -> day end
};
