#include "tools/p1bridge/metersimulation.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

double wave(double seconds, double period, double shift)
{
    return std::sin(2 * pi * seconds / period + shift);
}

// Power of phase at seconds in kW: positive drawn, negative fed in. The
// waves never reach zero, so each phase keeps its direction.
double netpower(int phase, double seconds)
{
    switch (phase) {
    case 0:
        return 0.55 + 0.30 * wave(seconds, 61, 0.0) + 0.12 * wave(seconds, 17, 1.0);
    case 1:
        return 1.20 + 0.55 * wave(seconds, 83, 1.0) + 0.20 * wave(seconds, 11, 2.0);
    default:
        return -(0.85 + 0.25 * wave(seconds, 127, 2.0) + 0.08 * wave(seconds, 7, 0.0));
    }
}

double voltage(int phase, double seconds)
{
    return 230.0 + 3.0 * wave(seconds, 47 + 6 * phase, 2.1 * phase)
        + 1.2 * wave(seconds, 13, phase);
}

// Gas flow at seconds in m3 per hour.
double gasflow(double seconds)
{
    return 0.45 + 0.35 * wave(seconds, 300, 0.5);
}

PhaseReadings phaseat(int phase, double seconds)
{
    PhaseReadings readings;
    const double power = netpower(phase, seconds);
    readings.voltage = voltage(phase, seconds);
    readings.consumption = std::max(power, 0.0);
    readings.production = std::max(-power, 0.0);
    readings.current = std::abs(power) * 1000.0 / readings.voltage;
    return readings;
}

void setreadings(MeterState &meter)
{
    meter.rate = rateat(meter.time);
    for (int phase = 0; phase < 3; ++phase)
        meter.phases[phase] = phaseat(phase, meter.seconds);
}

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
    for (int phase = 0; phase < 3; ++phase) {
        next.energy[next.rate][0][phase] += next.phases[phase].consumption * hours;
        next.energy[next.rate][1][phase] += next.phases[phase].production * hours;
    }
    next.gas += gasflow(next.seconds) * hours;
    return next;
}
