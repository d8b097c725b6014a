#pragma once

#include "history/sqllink.h"

#include <QString>

// The tables of the history, the same in SQLite and PostgreSQL. Times are
// Unix seconds in UTC (received_ms in milliseconds); energy in kWh, power in
// kW, gas in m3, whatever unit the meter sent.
//
//   kestrum_schema  (version)  one row: the schema's version
//   meters          (id, name UNIQUE, identity, model, first_seen, last_seen, zone)
//                   name: p1read's --meter or p1collect's section name, else
//                   the equipment identifier; identity: the equipment
//                   identifier last read; model: the header line ("ISK5\2M550T-1012");
//                   zone (version 4): the IANA name of the time zone whose
//                   local days the meter's "days" rows were made in, NULL
//                   for Europe/Amsterdam (every store before version 4)
//   series          (id, meter_id, identity, started, reason)
//                   one run of registers that only go up. A new series starts
//                   when a meter is first seen ("first"), when another
//                   equipment identifier appears under its name ("replaced"),
//                   or when an energy or gas register goes backwards ("reset").
//                   Reports add up within a series, never across two.
//   telegrams       (id, series_id, meter_time, received_ms, crc,
//                    <registers>, power_import, power_export, others,
//                    <instants>)
//                   every whole telegram with a good or absent checksum, kept
//                   for a number of days. meter_time is the telegram's own
//                   time (its receive time when it has none); crc "ok" or
//                   "absent". others: the decoded telegram as JSON, without
//                   the readings kept in <instants>, only when its readings
//                   other than the columns differ from the previous
//                   telegram's of the series; NULL means "as before".
//                   <instants> (version 3) are NULL in rows written before:
//                   their others holds those readings.
//   quarterhours    (series_id, start, <registers>, <used>, demand,
//                    power_min, power_max, telegrams)
//                   kept forever, one row per series and quarter hour (start a
//                   multiple of 900) in which a telegram came:
//                   <registers> as at the last telegram of the quarter hour;
//                   <used> ("used_" + register) the growth of each register
//                   from the series' previous telegram to the last one of the
//                   quarter hour, so that summing used_ over quarter hours
//                   gives a period's energy without crossing series;
//                   demand: the average import power of the quarter hour in kW
//                   (used_import_total × 4); power_min/power_max: the lowest
//                   and highest net power (import − export, kW) seen in it;
//                   telegrams: how many it summarises.
//   days            (series_id, start, <used>, quarters, peak_demand, peak_start)
//                   version 2; one row per series and local day (in
//                   the zone of the series' meter) with a quarter hour: start the UTC
//                   seconds of its local midnight, <used> (without
//                   used_gas_time) the sums over the day's quarter hours,
//                   quarters how many there are, peak_demand the highest
//                   demand (rounded to watts; NULL when none) and peak_start
//                   the start of the earliest quarter hour with it. Kept by
//                   the writer in the transaction of its quarter hours, so
//                   that reports add up days instead of quarter hours.
//
// <registers> are these columns (NULL when the meter does not send them):
//   import_t1 .. import_t4, import_total, export_t1 .. export_t4,
//   export_total, gas, gas_time
// import_total and export_total are the meter's own total (1.8.0, 2.8.0)
// when it sends one, else the sum of its tariffs. gas_time is the time of
// the gas reading.
//
// <instants> are the readings that change with nearly every telegram, each
// named as its reading (telegram/obisregistry.cpp), NULL when not sent:
//   voltage_l1 .. voltage_l3 (V), current_l1 .. current_l3 (A),
//   power_import_l1 .. power_import_l3, power_export_l1 .. power_export_l3,
//   demand_import_current (the running quarter hour's demand, kW)
//
// Indexes: series (meter_id, started); telegrams (received_ms) and
// (series_id, id) (before version 3: (series_id, meter_time)), ids growing
// in the order telegrams came; quarterhours (start); days (start).

// The version this program writes.
constexpr int historyschemaversion = 4;

// The register columns, in the order above; nullptr-terminated.
extern const char *const historyregisters[];
// The instants columns, in the order above; nullptr-terminated.
extern const char *const historyinstants[];

// Creates the tables when the database is empty, migrates an older schema
// to historyschemaversion, and refuses (false, with "history store WHERE
// has schema version N, newer than this program's M: update Kestrum") a
// newer one. Returns false with error on any database failure.
bool preparehistoryschema(SqlLink &link, QString &error);

// The version of the schema in the database; 0 when it has none.
int historyschemaversionof(SqlLink &link, QString &error);
