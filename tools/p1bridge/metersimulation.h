#pragma once

#include <QDateTime>

#include <optional>

// The readings of one phase at one moment. A phase either draws power from
// the grid or feeds it in, never both at once.
struct PhaseReadings {
    double voltage = 0;      // V
    double current = 0;      // A
    double consumption = 0;  // kW drawn from the grid
    double production = 0;   // kW fed into the grid
};

// The two rates a meter counts energy on.
enum MeterRate { lowrate = 0, normalrate = 1 };

// A simulated three-phase household with solar panels behind a meter, from
// the moment the simulation started, on the local time of its readings'
// time (the time zone of the QDateTime given):
// - the household draws a little at night, more in the morning and most
//   in the evening, spread over the phases; the voltages wander around
//   230 V;
// - the panels feed L3 by daylight only: a curve from sunrise to sunset
//   (solar noon at 13:00, about 8 hours of daylight in December and 16 in
//   June, and a higher peak in summer), so that L3 feeds in on most of the
//   day and draws at night, and L1 and L2 always draw;
// - the gas meter reports hourly, as a DSMR gas meter does: its reading
//   and its time change once an hour, on the whole hour, to what flowed
//   until then (more in winter, more in the morning and evening);
// - with a load set (p1bridge --load, --load-file), the household draws
//   exactly that on L1 and nothing else, and the panels give nothing, so
//   that the registers and powers follow a load one chooses;
// - the meter keeps the demand of the quarter hours of the clock as a
//   Belgian meter does: the energy drawn since the quarter began (on every
//   phase), and the highest quarter's demand of the month with its start.
struct MeterState {
    QDateTime time;       // the moment of the readings
    double seconds = 0;   // time since the simulation started
    MeterRate rate = normalrate;  // the rate in force
    PhaseReadings phases[3];
    // Energy counted since the start in kWh, by rate, direction
    // (0 consumption, 1 production) and phase (0 is L1).
    double energy[2][2][3] = {};
    double gas = 0;       // m3 the gas meter reported at gastime, counted since the start
    QDateTime gastime;    // the whole hour of that report (the start's hour before the first)
    double gasflowed = 0; // m3 that flowed from the start to time
    // kW drawn, when set: the caller sets it before moving the meter on, and
    // it holds for the time up to the new moment.
    std::optional<double> load;
    QDateTime quarter;        // the start of the quarter hour of the clock that holds time
    double quarterenergy = 0; // kWh drawn since then
    double monthpeak = 0;     // kW: the highest closed quarter's demand this month; 0 before one closed
    QDateTime monthpeaktime;  // that quarter's start; invalid before one closed
};

// The average demand of meter's quarter hour so far, in kW: the energy
// drawn since it began over the time since (the power drawn now right at
// its start), as a Belgian meter's 1-0:1.4.0 shows it.
double quarteraverage(const MeterState &meter);

// The rate in force at time: low from 23:00 to 07:00 on weekdays and all
// weekend (Saturday and Sunday), normal on weekdays from 07:00 to 23:00.
MeterRate rateat(const QDateTime &time);

// The simulation started at now: readings of its first moment, nothing
// counted yet.
MeterState startmeter(const QDateTime &now);

// meter moved on to now: the readings of that moment (with meter.load
// when set), and the energy and gas of the time between counted, the
// quarter hours passed closed into the month's peak, the energy on the rate in force at now,
// the gas hour by hour (each whole hour passed a new report). A now before
// meter.time moves nothing on but the time itself.
MeterState advancemeter(const MeterState &meter, const QDateTime &now);
