#pragma once

class QAbstractSocket;

// TCP keep-alive on a live link, so that a peer that vanished without a
// reset (a bridge unplugged, a Wi-Fi dongle gone out of range) is noticed by
// the operating system instead of leaving the link silent for ever.
//
// Turns on QAbstractSocket::KeepAliveOption and, where the system has them
// (Linux), tightens the probes: the first after keepaliveidleseconds of
// silence, then one every keepaliveintervalseconds, the link declared dead
// after keepaliveprobes unanswered ones: within 30 + 3 x 10 = 60 seconds.
// Elsewhere the system's own timing applies (often two hours). The socket
// must be connected. Failures are ignored: keep-alive is a help, not a
// condition of the link.
constexpr int keepaliveidleseconds = 30;
constexpr int keepaliveintervalseconds = 10;
constexpr int keepaliveprobes = 3;

void enablekeepalive(QAbstractSocket &socket);
