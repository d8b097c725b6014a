#pragma once

#include "tools/p1bridge/metersimulation.h"

#include <QByteArray>

// sample, one DSMR P1 telegram, showing the readings of meter instead of its
// own:
// - the timestamp of 0-0:1.0.0 is meter.time, those of the gas readings
//   meter.gastime (the gas meter's last hourly report), ending in S or W
//   (summer or winter time) where the sample's have a letter;
// - 0-0:96.14.0 shows the tariff in force: on a Dutch meter tariff 1 counts
//   the low rate (nights and weekends) and tariff 2 the normal rate; on a
//   Belgian meter (one with a 0-0:96.1.4 version line) tariff 1 counts the
//   normal (day) rate and tariff 2 the low (night) rate;
// - the four energy registers count on from the sample's values by the
//   energy that meter counted on their tariff's rate, on the phases the
//   sample shows (all three when it shows none), wrapping round as a
//   meter's register does;
// - the powers, voltages and currents per phase are meter's, and the total
//   powers are the sums of the phases the sample shows, as they are written;
// - a Belgian meter's demand shows meter's quarter hour: 1-0:1.4.0 its
//   average so far (see quarteraverage()), 1-0:1.6.0 the month's highest
//   closed quarter with its start (0 at the running quarter's start before
//   one closed);
// - gas readings in m3 count on from the sample's values by meter.gas (so
//   they change once an hour);
// - every number keeps its count of digits before and after the point; a
//   measured value too large for them shows the largest they hold;
// - the checksum of the "!" line is the CRC16/ARC of the new telegram when
//   the sample had one, in the sample's case.
// Every other byte stays as it is, unknown lines and line ends included. A
// value that is not a plain decimal number or timestamp is left alone.
QByteArray livetelegram(const QByteArray &sample, const MeterState &meter);
