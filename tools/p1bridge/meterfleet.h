#pragma once

#include <QByteArray>

// Many simulated meters from one sample, for p1bridge --meters: each its
// own meter, told apart by its equipment identifier.

// sample made meter number index of a fleet: the value of every equipment
// identifier line (0-0:96.1.1 and 0-0:96.1.0) replaced by the hexadecimal
// ASCII of "KESTRUMnnnnnnnn" (index, eight digits), and the 1-0:1.8.1
// register raised by index kWh when it holds one, so that the meters'
// states differ. The checksum is left for the live telegram to compute.
QByteArray fleetmeter(const QByteArray &sample, int index);

// The phase of meter number index of a fleet of meters, in seconds into
// each period: the meters spread evenly over the period (index times
// period / meters), as real meters each send at a moment of their own, so
// that a reader of them all gets a telegram every period / meters seconds
// rather than all of them at once. 0 for a period of 0 or no meters.
double fleetphase(int index, int meters, double period);
