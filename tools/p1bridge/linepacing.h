#pragma once

#include <QtGlobal>

// The arithmetic of a meter's serial line: how fast it carries bytes and
// when telegrams start on it.

// Bits a serial line spends on one byte: a start bit, eight data bits and a
// stop bit (8N1), or seven data bits, a parity bit and a stop bit (7E1).
constexpr int bitsperbyte = 10;

// The line speeds of meters: DSMR 4 and 5 meters (and Belgian ones) send at
// 115200 baud 8N1, DSMR 2.2 and 3 meters at 9600 baud 7E1.
constexpr int newmeterbaud = 115200;
constexpr int oldmeterbaud = 9600;

// Milliseconds between two hand-overs of what a paced line has carried.
constexpr int pacingtick = 5;

// The bytes a line at baud has carried microseconds after it began to send:
// baud / bitsperbyte a second, whole bytes only, none before 0. baud 0 means
// no pacing: every byte at once (the largest qint64).
qint64 linebytes(qint64 microseconds, int baud);

// The microseconds a line at baud takes to carry bytes, rounded up; 0 when
// baud is 0 or bytes is not positive. linebytes(linetime(n, baud), baud) is n.
qint64 linetime(qint64 bytes, int baud);

// When the next telegram starts, in milliseconds since the epoch: the first
// moment at or after earliestms that lies phasems after a multiple of
// periodms, as a meter starts its telegrams at its own fixed point of the
// clock's periods (phasems 0: on the whole periods); earliestms itself when
// periodms is 0 or less (back to back). phasems is taken modulo periodms.
qint64 periodstart(qint64 earliestms, qint64 periodms, qint64 phasems = 0);
