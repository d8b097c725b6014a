#pragma once

// Telegrams of our own for the p1bridge suites, and small readers of the
// telegrams that the bridge makes from them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

// A Dutch three-phase meter that writes its currents with two decimals.
extern const QByteArray threephase;
// A Dutch single-phase meter with whole amperes.
extern const QByteArray singlephase;
// An older Dutch meter: no checksum, gas on the line after 0-1:24.3.0.
extern const QByteArray oldmeter;
// A Belgian meter: it shows its version on 0-0:96.1.4.
extern const QByteArray belgianmeter;

// The CRC16/ARC of bytes, computed bit by bit.
quint16 crc16arc(const QByteArray &bytes);

// The lines of telegram without their line ends.
QList<QByteArray> telegramlinelist(const QByteArray &telegram);

// The inner text of the group-th parenthesised value of code's line; empty
// when there is no such line or value.
QByteArray groupof(const QByteArray &telegram, const QByteArray &code, int group = 0);

// The number of code's line, before its unit; NaN when it is none.
double readingof(const QByteArray &telegram, const QByteArray &code, int group = 0);

// Whether the checksum of telegram's "!" line is the CRC16/ARC from "/"
// through "!".
bool checksumright(const QByteArray &telegram);

// The first line that begins with "!".
QByteArray bangline(const QByteArray &telegram);

// The telegrams that a meter simulation started at start makes from sample,
// one every seconds, steps of them.
QList<QByteArray> livesteps(const QByteArray &sample, const QDateTime &start, int steps, double seconds);

// A Wednesday noon, on the normal rate, in a zone without summer time.
QDateTime weekdaynoon();
