#pragma once

#include "telegram/fulltelegram.h"

#include <QString>

// The names a meter is published under: its id and the topics of its
// messages, the same for p1read and p1collect.

// text made fit for a topic level and a Home Assistant id: every character
// but the ASCII letters, digits, "_" and "-" becomes "_"; at most 64
// characters are kept.
QString topicname(const QString &text);

// A stable id of the meter that sent telegram, made fit by topicname: its
// equipment identifier (0-0:96.1.1, else 0-0:96.1.0, else the logical device
// name 0-0:42.0.0, else the Swiss meter number 0-0:0.0.0), else its
// identification line; the first of these that
// holds a letter or a digit other than 0 (zeros alone are a placeholder).
// "meter" when none does.
QString meterid(const FullTelegram &telegram);

// The default topic prefix for the meter with id meterid: "kestrum/ID".
QString defaulttopicprefix(const QString &meterid);

// The topic of the state under prefix: "PREFIX/state".
QString statetopic(const QString &prefix);

// The topic of the availability under prefix: "PREFIX/status", which holds
// "online" or "offline".
QString statustopic(const QString &prefix);
