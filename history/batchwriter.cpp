/*
 * Turns telegram records into rows of telegrams, quarterhours, days and meters in one transaction
 * per batch. write() hands each record to writeone(), which loads the meter's state on first use,
 * settles its zone and series, then inserts the telegram and rewrites its quarter hour. The map
 * meters carries the running state from batch to batch, while toucheddays gathers the local days
 * to sum again once the records are in. Days and meter rows come last before COMMIT, and a failure
 * at any step puts both tables and map back. prune() uses none of this memory and runs its own
 * transaction.
 */
#include "history/batchwriter.h"

#include "history/daysums.h"
#include "history/schema.h"

#include <cmath>
#include <cstdint>

namespace {

// Index into the registers of the one whose growth in a quarter hour gives the demand in
// writequarter().
constexpr std::size_t importtotal = 4;

// "a, b, c" of the columns named (nullptr-terminated), each with prefix.
std::string columnlist(const char *prefix, const char *const *names = historyregisters)
{
    std::string list;
    for (const char *const *name = names; *name; ++name)
        list += (list.empty() ? "" : ", ") + std::string(prefix) + *name;
    return list;
}

// "$first, $first+1, ..." for count parameters.
std::string parameterlist(int first, int count)
{
    // parameterlist(1, 3) gives "$1, $2, $3". The numbers follow the column order, so values must
    // be bound in exactly that order.
    std::string list;
    for (int at = 0; at < count; ++at)
        list += (at == 0 ? "$" : ", $") + std::to_string(first + at);
    return list;
}

// Binds a register: a missing one becomes NULL, the one at gastimeregister a rounded integer, the
// others stay doubles. The index is what tells them apart, so registers and their used_ growth
// must come through here and not through the overload below.
SqlValue valueof(const std::optional<double> &value, std::size_t index)
{
    if (!value)
        return std::monostate{};
    if (index == gastimeregister)
        return std::int64_t(std::llround(*value));
    return *value;
}

SqlValue valueof(const std::optional<double> &value)
{
    return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

// An empty text is stored as NULL, so "not sent" has one form in the tables.
SqlValue textorlnull(const QString &text)
{
    return text.isEmpty() ? SqlValue(std::monostate{}) : SqlValue(text.toStdString());
}

std::optional<double> optionalof(const SqlValue &value)
{
    if (sqlisnull(value))
        return std::nullopt;
    return sqldouble(value);
}

// The counts mirror the column list: 4 columns before the registers, 3 between registers and
// instants. inserttelegram() pushes its values in this same order, so a column added here needs
// its value at the same place there.
const std::string telegraminsert = "INSERT INTO telegrams (series_id, meter_time, received_ms, crc, "
    + columnlist("") + ", power_import, power_export, others, " + columnlist("", historyinstants) + ") VALUES ("
    + parameterlist(1, 4 + int(historyregistercount) + 3 + int(historyinstantcount)) + ")";

std::string quarterupsert()
{
    // Both loops run over the registers in the order of the column lists below. On conflict every
    // value column is overwritten, not added to, so the caller must bind the totals of the whole
    // quarter hour so far; writing the same state twice then changes nothing.
    std::string update;
    for (const char *prefix : {"", "used_"})
        for (const char *const *name = historyregisters; *name; ++name)
            update += std::string(prefix) + *name + " = excluded." + prefix + *name + ", ";
    update += "demand = excluded.demand, power_min = excluded.power_min, power_max = excluded.power_max, "
              "telegrams = excluded.telegrams";
    return "INSERT INTO quarterhours (series_id, start, " + columnlist("") + ", " + columnlist("used_")
        + ", demand, power_min, power_max, telegrams) VALUES ("
        + parameterlist(1, 2 + 2 * int(historyregistercount) + 4)
        + ") ON CONFLICT (series_id, start) DO UPDATE SET " + update;
}

const std::string quarterwrite = quarterupsert();

// Whether an energy or gas register of now lies below its last value.
bool wentbackwards(const HistoryRegisters &last, const HistoryRegisters &now)
{
    // A register missing on either side proves nothing and is passed over, and the gas time is
    // left out since it is no counter. With last 100.0 and now 99.9 the answer is true, which
    // makes writeone() start a new series.
    for (std::size_t at = 0; at < historyregistercount; ++at)
        if (at != gastimeregister && last[at] && now[at] && *now[at] < *last[at])
            return true;
    return false;
}

// Whether a register of now lies above its last value, or was never sent
// before.
bool wentahead(const HistoryRegisters &last, const HistoryRegisters &now)
{
    // Unlike wentbackwards() this includes the gas time: a newer gas time alone is enough to make
    // a telegram count as news.
    for (std::size_t at = 0; at < historyregistercount; ++at)
        if (now[at] && (!last[at] || *now[at] > *last[at]))
            return true;
    return false;
}

void rollback(SqlLink &link)
{
    // The rollback's own error goes into a local, so the caller's error keeps telling what failed
    // first.
    QString ignored;
    link.exec("ROLLBACK", {}, nullptr, ignored);
}

// The first telegram each series keeps when those received before $1 go:
// the first received from $1 on, else its last. Through the index
// (series_id, id), a series at a time, walking only over what goes.
const std::string firstkepttelegrams =
    "SELECT f.id FROM (SELECT coalesce((SELECT k.id FROM telegrams k WHERE k.series_id = s.id AND k.received_ms >= $1 "
    "ORDER BY k.series_id, k.id LIMIT 1), (SELECT t.id FROM telegrams t WHERE t.series_id = s.id "
    "ORDER BY t.series_id DESC, t.id DESC LIMIT 1)) AS id FROM series s) f WHERE f.id IS NOT NULL";

} // namespace

// Rows with a NULL id must be filtered out: prune() uses this list in NOT IN, and a single NULL in
// it would make that test true for no row, so nothing would ever be deleted.
const std::string lastseriestelegrams =
    "SELECT l.id FROM (SELECT (SELECT t.id FROM telegrams t WHERE t.series_id = s.id "
    "ORDER BY t.series_id DESC, t.id DESC LIMIT 1) AS id FROM series s) l WHERE l.id IS NOT NULL";

bool BatchWriter::write(SqlLink &link, const std::vector<TelegramRecord> &records, std::vector<std::size_t> &again,
                        QString &error)
{
    again.clear();
    if (records.empty())
        return true;
    // What the meters of the batch were before it, to go back to when it
    // fails (nullopt: not known before).
    std::map<QString, std::optional<SeriesState>> before;
    // A batch that failed may have left days here. They belong to rolled back rows, so each batch
    // starts with none.
    toucheddays.clear();
    bool written = link.exec(sqlbeginwriting(link.dialect()), {}, nullptr, error);
    for (std::size_t at = 0; written && at < records.size(); ++at) {
        const TelegramRecord &record = records[at];
        // The copy is taken when a name first turns up in the batch, before writeone() changes its
        // state. Copying again at a later record would keep values that a rollback has to undo.
        if (before.find(record.name) == before.end()) {
            const auto known = meters.find(record.name);
            before.emplace(record.name, known == meters.end() ? std::nullopt
                                                                : std::optional<SeriesState>(known->second));
        }
        bool stored = true;
        written = writeone(link, record, stored, error);
        if (written && !stored)
            again.push_back(at);
    }
    // The order matters: rebuilding a day reads the quarter hour rows, so it must follow the last
    // record, and day and meter rows must be in before COMMIT to stand or fall with the telegrams.
    written = written && writedays(link, error) && updatemeters(link, error)
        && link.exec("COMMIT", {}, nullptr, error);
    if (!written) {
        rollback(link);
        again.clear();
        // A meter not known before is erased rather than reset, because the ids in its state may
        // come from rows just rolled back. The next record under that name loads it afresh.
        for (auto &[name, state] : before) {
            if (state)
                meters[name] = std::move(*state);
            else
                meters.erase(name);
        }
    }
    return written;
}

// Decides what a record means for its meter before anything of it is stored: zone first, then
// whether the series goes on, then whether the record is a repeat. The checks compare with the
// series' last values, so records must come one by one in order.
bool BatchWriter::writeone(SqlLink &link, const TelegramRecord &record, bool &stored, QString &error)
{
    stored = true;
    auto found = meters.find(record.name);
    if (found == meters.end()) {
        SeriesState state;
        if (!loadmeter(link, record, state, error))
            return false;
        found = meters.emplace(record.name, std::move(state)).first;
    }
    SeriesState &state = found->second;
    // A meter just inserted has the record's zone already and skips this. An invalid zone from
    // loadmeter() has another id than a valid one, so it is replaced here. This also happens for a
    // record that is then left out as a repeat.
    if (state.zone.id() != record.zone.id() && !rezone(link, record.zone, state, error))
        return false;
    // An empty identity on either side is no evidence of another meter, so the series goes on.
    const bool replaced =
        state.seriesid != 0 && !state.identity.isEmpty() && !record.identity.isEmpty() && state.identity != record.identity;
    // Both conditions are needed. With a last telegram at 12:00:10, one of 12:00:05 with equal or
    // lower registers is left out here, before the reset check could take its lower registers for
    // a new series; with one register higher it is stored.
    if (state.seriesid != 0 && !replaced && state.haslast && state.lastmetertime
        && record.metertime <= *state.lastmetertime && !wentahead(state.last, record.registers)) {
        stored = false;
        return true;
    }
    // The first match wins: without a series there is nothing to compare, and a replaced meter is
    // called that even when its registers are lower too.
    const char *reason = state.seriesid == 0 ? "first"
        : replaced                           ? "replaced"
        : (state.haslast && wentbackwards(state.last, record.registers)) ? "reset"
                                                                        : nullptr;
    if (reason && !startseries(link, record, reason, state, error))
        return false;
    // Set after startseries(), which swaps in a fresh state and would wipe these fields.
    // updatemeters() writes them at the end of the batch.
    state.touched = true;
    state.latestidentity = record.identity;
    state.latestmodel = record.model;
    state.lastseen = record.receivedms / 1000;
    return inserttelegram(link, record, state, error) && writequarter(link, record, state, error);
}

// Finds the meter's row by name or makes it. For a new row seriesid stays 0, which makes
// writeone() start the "first" series.
bool BatchWriter::loadmeter(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error)
{
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT id, zone FROM meters WHERE name = $1", {record.name.toStdString()}, &rows, error))
        return false;
    if (!rows.empty()) {
        state.meterid = sqlint(rows[0][0]);
        // A zone this system does not know stays invalid: made again in the record's.
        state.zone = storeddayzone(rows[0][1]).value_or(QTimeZone());
        return loadseries(link, state, error);
    }
    const std::int64_t seen = record.receivedms / 1000;
    if (!link.exec("INSERT INTO meters (name, identity, model, first_seen, last_seen, zone) "
                   "VALUES ($1, $2, $3, $4, $4, $5) RETURNING id",
                   {record.name.toStdString(), textorlnull(record.identity), textorlnull(record.model), seen,
                    storedzonevalue(record.zone)},
                   &rows, error))
        return false;
    state.meterid = rows.empty() ? 0 : sqlint(rows[0][0]);
    state.zone = record.zone;
    return true;
}

// Rebuilds the state of the meter's newest series, the one with the highest id. Without any series
// the state is left as it was, with seriesid 0.
bool BatchWriter::loadseries(SqlLink &link, SeriesState &state, QString &error)
{
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT id, identity FROM series WHERE meter_id = $1 ORDER BY id DESC LIMIT 1", {state.meterid},
                   &rows, error))
        return false;
    if (rows.empty())
        return true;
    state.seriesid = sqlint(rows[0][0]);
    state.identity = QString::fromStdString(sqltext(rows[0][1]));
    if (!link.exec("SELECT start, " + columnlist("") + ", " + columnlist("used_")
                       + ", power_min, power_max, telegrams FROM quarterhours WHERE series_id = $1 "
                         "ORDER BY start DESC LIMIT 1",
                   {state.seriesid}, &rows, error))
        return false;
    if (!rows.empty()) {
        // With n registers the row holds start at 0, the registers from 1, their used_ from 1 + n,
        // then power_min, power_max and telegrams from 1 + 2n. These offsets follow the SELECT
        // above. The base is worked back as last minus used: 1234.5 with 0.2 used gives 1234.3. If
        // either is NULL it stays empty and writequarter() fills it.
        const SqlRow &row = rows[0];
        state.quarter = sqlint(row[0]);
        state.haslast = true;
        for (std::size_t at = 0; at < historyregistercount; ++at) {
            state.last[at] = optionalof(row[1 + at]);
            const std::optional<double> used = optionalof(row[1 + historyregistercount + at]);
            state.base[at] = state.last[at] && used ? std::optional<double>(*state.last[at] - *used) : std::nullopt;
        }
        state.powermin = optionalof(row[1 + 2 * historyregistercount]);
        state.powermax = optionalof(row[2 + 2 * historyregistercount]);
        state.count = sqlint(row[3 + 2 * historyregistercount]);
    }
    // The next telegram's others are compared with the last stored as JSON.
    if (!link.exec("SELECT others FROM telegrams WHERE series_id = $1 AND others IS NOT NULL "
                   "ORDER BY series_id DESC, id DESC LIMIT 1",
                   {state.seriesid}, &rows, error))
        return false;
    if (!rows.empty())
        state.storedotherskey = othersjsonkey(sqltext(rows[0][0]));
    // What comes again is told by the last telegram's meter time, which
    // pruning keeps.
    if (!link.exec("SELECT meter_time FROM telegrams WHERE series_id = $1 ORDER BY series_id DESC, id DESC LIMIT 1",
                   {state.seriesid}, &rows, error))
        return false;
    if (!rows.empty() && !sqlisnull(rows[0][0]))
        state.lastmetertime = sqlint(rows[0][0]);
    return true;
}

bool BatchWriter::startseries(SqlLink &link, const TelegramRecord &record, const char *reason, SeriesState &state,
                              QString &error)
{
    std::vector<SqlRow> rows;
    if (!link.exec("INSERT INTO series (meter_id, identity, started, reason) VALUES ($1, $2, $3, $4) RETURNING id",
                   {state.meterid, textorlnull(record.identity), record.metertime, std::string(reason)}, &rows,
                   error))
        return false;
    // A fresh state drops last values, base, quarter and others keys, so nothing of the old series
    // counts as use in the new one and its first telegram stores its others in full. Meter id and
    // zone belong to the meter and are carried over.
    SeriesState fresh;
    fresh.meterid = state.meterid;
    fresh.zone = state.zone;
    fresh.seriesid = rows.empty() ? 0 : sqlint(rows[0][0]);
    fresh.identity = record.identity;
    state = std::move(fresh);
    return true;
}

bool BatchWriter::inserttelegram(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error)
{
    // NULL in others means "as in the telegram before". Within a run the records' otherskey
    // decides. For the first telegram after loading just the JSON key of the stored text is at
    // hand, so the record's others are made into JSON and compared in that form. A new series has
    // neither key and writes them out.
    bool sameothers = state.hasothers && state.otherskey == record.otherskey;
    std::string others;
    if (!state.hasothers && !state.storedotherskey.empty()) {
        others = recordothers(record);
        sameothers = othersjsonkey(others) == state.storedotherskey;
    } else if (!sameothers) {
        others = recordothers(record);
    }
    std::vector<SqlValue> params{state.seriesid, record.metertime, record.receivedms, record.crc};
    for (std::size_t at = 0; at < historyregistercount; ++at)
        params.push_back(valueof(record.registers[at], at));
    params.push_back(valueof(record.powerimport));
    params.push_back(valueof(record.powerexport));
    params.push_back(sameothers ? SqlValue(std::monostate{}) : SqlValue(std::move(others)));
    for (const std::optional<double> &instant : record.instants)
        params.push_back(valueof(instant));
    if (!link.exec(telegraminsert, params, nullptr, error))
        return false;
    state.hasothers = true;
    state.otherskey = record.otherskey;
    // From here on otherskey takes over, so the key from the store has done its work.
    state.storedotherskey.clear();
    state.lastmetertime = record.metertime;
    return true;
}

bool BatchWriter::writequarter(SqlLink &link, const TelegramRecord &record, SeriesState &state, QString &error)
{
    // A reading counts what was used up to its time: one taken right at a
    // quarter hour's start (12:15:00) ends the quarter hour before it
    // (12:00 to 12:15) and is the next one's base.
    const std::int64_t last = record.metertime - 1;
    // The double modulo keeps the remainder within 0 to 899. A meter time of 900 gives last 899
    // and start 0; 901 gives last 900 and start 900. The max() holds an earlier time in the
    // quarter hour last written, so quarters of a series never go back.
    const std::int64_t start = std::max(last - ((last % 900) + 900) % 900, state.quarter);
    if (start != state.quarter) {
        state.quarter = start;
        // Must be read before the loop below moves last forward. After a gap the whole growth
        // since the previous telegram falls in this quarter hour; a series' first telegram is its
        // own base and so uses 0.
        state.base = state.haslast ? state.last : record.registers;
        state.powermin.reset();
        state.powermax.reset();
        state.count = 0;
    }
    for (std::size_t at = 0; at < historyregistercount; ++at) {
        // A register missing from this telegram keeps its last value and is written again with it.
        if (record.registers[at])
            state.last[at] = record.registers[at];
        if (!state.base[at])
            state.base[at] = record.registers[at];  // a register the series had not sent before
    }
    state.haslast = true;
    if (const std::optional<double> net = netpower(record)) {
        state.powermin = state.powermin ? std::min(*state.powermin, *net) : *net;
        state.powermax = state.powermax ? std::max(*state.powermax, *net) : *net;
    }
    ++state.count;
    // The day's bounds are kept between telegrams and worked out anew when start leaves them; both
    // are 0 in a fresh state, which forces it. The quarter hour's start decides, not the meter
    // time, so a reading at local midnight counts for the day just ended.
    if (start < state.daystart || start >= state.dayend)
        state.daystart = localdaystart(start, state.zone, state.dayend);
    toucheddays[{state.seriesid, state.daystart}] = state.dayend;
    std::vector<SqlValue> params{state.seriesid, start};
    HistoryRegisters used;
    for (std::size_t at = 0; at < historyregistercount; ++at) {
        params.push_back(valueof(state.last[at], at));
        if (state.last[at] && state.base[at])
            used[at] = *state.last[at] - *state.base[at];
    }
    for (std::size_t at = 0; at < historyregistercount; ++at)
        params.push_back(valueof(used[at], at));
    // Growth over a quarter hour times four is the mean power: 0.25 kWh in 15 minutes is 1.0 kW.
    params.push_back(used[importtotal] ? SqlValue(*used[importtotal] * 4) : SqlValue(std::monostate{}));
    params.push_back(valueof(state.powermin));
    params.push_back(valueof(state.powermax));
    params.push_back(state.count);
    return link.exec(quarterwrite, params, nullptr, error);
}

bool BatchWriter::writedays(SqlLink &link, QString &error)
{
    // Keyed by series and day, so a day is rebuilt once however many telegrams touched it.
    for (const auto &[day, dayend] : toucheddays)
        if (!rebuildday(link, day.second, dayend, day.first, error))
            return false;
    toucheddays.clear();
    return true;
}

bool BatchWriter::rezone(SqlLink &link, const QTimeZone &zone, SeriesState &state, QString &error)
{
    std::vector<std::int64_t> series;
    if (!link.exec("UPDATE meters SET zone = $2 WHERE id = $1", {state.meterid, storedzonevalue(zone)}, nullptr, error)
        || !rebuildmeterdays(link, state.meterid, zone, series, error))
        return false;
    // The days of this batch's quarter hours are made already, in the new zone.
    for (const std::int64_t each : series)
        toucheddays.erase(toucheddays.lower_bound({each, INT64_MIN}), toucheddays.lower_bound({each + 1, INT64_MIN}));
    state.zone = zone;
    // Equal bounds make the next writequarter() look up the day in the new zone.
    state.daystart = 0;
    state.dayend = 0;
    return true;
}

bool BatchWriter::updatemeters(SqlLink &link, QString &error)
{
    for (auto &[name, state] : meters) {
        if (!state.touched)
            continue;
        if (!link.exec("UPDATE meters SET identity = $2, model = $3, last_seen = $4 WHERE id = $1",
                       {state.meterid, textorlnull(state.latestidentity), textorlnull(state.latestmodel),
                        state.lastseen},
                       nullptr, error))
            return false;
        // Cleared before COMMIT has succeeded; if that fails, write() restores the flag with the
        // rest of the state.
        state.touched = false;
    }
    return true;
}

bool BatchWriter::prune(SqlLink &link, std::int64_t cutoffms, std::int64_t &deleted, QString &error)
{
    deleted = 0;
    std::vector<SqlRow> rows;
    // Counted in the same transaction and with the same condition as the DELETE, so deleted
    // matches the rows that go.
    bool pruned = link.exec(sqlbeginwriting(link.dialect()), {}, nullptr, error)
        && link.exec("SELECT count(*) FROM telegrams WHERE received_ms < $1 AND id NOT IN (" + lastseriestelegrams + ")",
                     {cutoffms}, &rows, error);
    if (pruned && !rows.empty() && sqlint(rows[0][0]) > 0) {
        deleted = sqlint(rows[0][0]);
        // Must run before the DELETE, which removes the rows it copies from. With telegrams 1
        // (others X), 2 and 3 (both NULL) and 1 and 2 going, telegram 3 first takes X from 1.
        pruned = link.exec("UPDATE telegrams SET others = (SELECT p.others FROM telegrams p WHERE p.series_id = "
                           "telegrams.series_id AND p.id < telegrams.id AND p.others IS NOT NULL "
                           "ORDER BY p.series_id DESC, p.id DESC LIMIT 1) "
                           "WHERE others IS NULL AND id IN (" + firstkepttelegrams + ")",
                           {cutoffms}, nullptr, error)
            && link.exec("DELETE FROM telegrams WHERE received_ms < $1 AND id NOT IN (" + lastseriestelegrams + ")",
                         {cutoffms}, nullptr, error);
    }
    // With nothing to delete the transaction still has to be ended here.
    pruned = pruned && link.exec("COMMIT", {}, nullptr, error);
    if (!pruned) {
        rollback(link);
        deleted = 0;
    }
    return pruned;
}
