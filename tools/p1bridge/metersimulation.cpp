#include "tools/p1bridge/metersimulation.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr qint64 hourms = 3600 * 1000;

double wave(double seconds, double period, double shift)
{
    return std::sin(2 * pi * seconds / period + shift);
}

// A bell around centre (hours) of about width hours on each side.
double bump(double hour, double centre, double width)
{
    const double distance = (hour - centre) / width;
    return std::exp(-distance * distance);
}

// The hour of the day at time, with its fraction: 13.5 at 13:30.
double hourofday(const QDateTime &time)
{
    return time.time().msecsSinceStartOfDay() / double(hourms);
}

// 1 at midsummer (21 June), -1 at midwinter.
double summer(const QDateTime &time)
{
    return std::cos(2 * pi * (time.date().dayOfYear() - 172) / 365.25);
}

// What the household draws at hour in kW, over the three phases: its
// standing load (fridge, standby) at night, more in the morning, most in
// the evening; about 10 kWh a day.
double householdload(double hour)
{
    return 0.30 + 0.35 * bump(hour, 7.5, 1.2) + 0.70 * bump(hour, 19.5, 2.2);
}

// What the panels give at time in kW: nothing outside daylight, a sine from
// sunrise to sunset around 13:00 in between, clouds passing.
double solarpower(const QDateTime &time, double seconds)
{
    const double season = summer(time);
    const double daylight = 12 + 4.3 * season;  // hours
    const double sunrise = 13 - daylight / 2;
    const double hour = hourofday(time);
    if (hour <= sunrise || hour >= sunrise + daylight)
        return 0;
    const double peak = 3.2 * (0.6 + 0.4 * season);
    const double clouds = 0.85 + 0.15 * wave(seconds, 97, 0.3);
    return peak * clouds * std::sin(pi * (hour - sunrise) / daylight);
}

// Net power of phase in kW: positive drawn, negative fed in. L1 and L2
// carry most of the household and always draw; L3 carries the rest and the
// panels.
double netpower(int phase, double load, double solar, double seconds)
{
    switch (phase) {
    case 0:
        return load * 0.35 * (1 + 0.30 * wave(seconds, 61, 0.0) + 0.12 * wave(seconds, 17, 1.0));
    case 1:
        return load * 0.45 * (1 + 0.35 * wave(seconds, 83, 1.0) + 0.15 * wave(seconds, 11, 2.0));
    default:
        return load * 0.20 * (1 + 0.25 * wave(seconds, 127, 2.0) + 0.08 * wave(seconds, 7, 0.0)) - solar;
    }
}

double voltage(int phase, double seconds)
{
    return 230.0 + 3.0 * wave(seconds, 47 + 6 * phase, 2.1 * phase)
        + 1.2 * wave(seconds, 13, phase);
}

// Gas flow in the hour of the clock that holds time, in m3 per hour, the
// same all through the hour: hot water and cooking all year, heating in
// winter, most in the morning and evening.
double gasflow(const QDateTime &time)
{
    const double hour = time.time().hour();
    const double heating = 0.5 - 0.5 * summer(time);
    return 0.05 + heating * (0.15 + 0.5 * bump(hour, 7, 1.5) + 0.4 * bump(hour, 19, 3));
}

// The last whole hour of the clock at or before time.
QDateTime wholehour(const QDateTime &time)
{
    return time.addMSecs(-(time.time().msecsSinceStartOfDay() % hourms));
}

PhaseReadings phaseat(int phase, double power, double seconds)
{
    PhaseReadings readings;
    readings.voltage = voltage(phase, seconds);
    readings.consumption = std::max(power, 0.0);
    readings.production = std::max(-power, 0.0);
    readings.current = std::abs(power) * 1000.0 / readings.voltage;
    return readings;
}

void setreadings(MeterState &meter)
{
    meter.rate = rateat(meter.time);
    if (meter.load) {
        const double load = std::max(*meter.load, 0.0);
        for (int phase = 0; phase < 3; ++phase)
            meter.phases[phase] = phaseat(phase, phase == 0 ? load : 0.0, meter.seconds);
        return;
    }
    const double load = householdload(hourofday(meter.time));
    const double solar = solarpower(meter.time, meter.seconds);
    for (int phase = 0; phase < 3; ++phase)
        meter.phases[phase] = phaseat(phase, netpower(phase, load, solar, meter.seconds), meter.seconds);
}

// Counts the gas from meter.time to now, the flow of each hour of the clock
// on its own; each whole hour reached is a report.
void countgas(MeterState &next, const QDateTime &from, const QDateTime &now)
{
    QDateTime at = from;
    while (at < now) {
        const QDateTime hourend = wholehour(at).addMSecs(hourms);
        const QDateTime stepend = std::min(hourend, now);
        if (stepend <= at)
            break;  // a clock that does not move on (never for a valid time)
        next.gasflowed += gasflow(at) * at.msecsTo(stepend) / double(hourms);
        if (stepend == hourend) {
            next.gas = next.gasflowed;
            next.gastime = hourend;
        }
        at = stepend;
    }
}


constexpr qint64 quarterms = 15 * 60 * 1000;

// The start of the quarter hour of the clock that holds time.
QDateTime quarterof(const QDateTime &time)
{
    return time.addMSecs(-(time.time().msecsSinceStartOfDay() % quarterms));
}

bool samemonth(const QDateTime &a, const QDateTime &b)
{
    return a.date().year() == b.date().year() && a.date().month() == b.date().month();
}

// Counts power (kW, drawn on every phase together) from..now into the
// quarter hours, closing each one passed into the month's peak.
void countquarters(MeterState &next, const QDateTime &from, const QDateTime &now, double power)
{
    QDateTime at = from;
    while (at < now) {
        const QDateTime quarterend = next.quarter.addMSecs(quarterms);
        const QDateTime stepend = std::min(quarterend, now);
        if (stepend > at)
            next.quarterenergy += power * at.msecsTo(stepend) / double(hourms);
        if (stepend < quarterend)
            break;
        const double demand = next.quarterenergy * 4;
        if (!samemonth(next.quarter, next.monthpeaktime) || !next.monthpeaktime.isValid()
            || demand > next.monthpeak) {
            next.monthpeak = demand;
            next.monthpeaktime = next.quarter;
        }
        next.quarter = quarterend;
        next.quarterenergy = 0;
        at = quarterend;
    }
    // A new month forgets the last one's peak.
    if (next.monthpeaktime.isValid() && !samemonth(next.quarter, next.monthpeaktime)) {
        next.monthpeak = 0;
        next.monthpeaktime = QDateTime();
    }
}

}

double quarteraverage(const MeterState &meter)
{
    const qint64 elapsedms = meter.quarter.msecsTo(meter.time);
    if (elapsedms <= 0) {
        double power = 0;
        for (const PhaseReadings &phase : meter.phases)
            power += phase.consumption;
        return power;
    }
    return meter.quarterenergy * double(hourms) / double(elapsedms);
}

MeterRate rateat(const QDateTime &time)
{
    const int weekday = time.date().dayOfWeek();
    const int hour = time.time().hour();
    if (weekday >= 6 || hour < 7 || hour >= 23)
        return lowrate;
    return normalrate;
}

MeterState startmeter(const QDateTime &now)
{
    MeterState meter;
    meter.time = now;
    meter.gastime = wholehour(now);
    meter.quarter = quarterof(now);
    setreadings(meter);
    return meter;
}

MeterState advancemeter(const MeterState &meter, const QDateTime &now)
{
    MeterState next = meter;
    const double elapsed = std::max<qint64>(meter.time.msecsTo(now), 0) / 1000.0;
    next.time = now;
    next.seconds += elapsed;
    setreadings(next);
    const double hours = elapsed / 3600.0;
    double drawn = 0;
    for (int phase = 0; phase < 3; ++phase) {
        next.energy[next.rate][0][phase] += next.phases[phase].consumption * hours;
        next.energy[next.rate][1][phase] += next.phases[phase].production * hours;
        drawn += next.phases[phase].consumption;
    }
    if (elapsed > 0)
        countquarters(next, meter.time, now, drawn);
    countgas(next, meter.time, now);
    return next;
}
