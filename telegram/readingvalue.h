#pragma once

#include "telegram/fulltelegram.h"

#include <string_view>

// How the full decoder reads the groups of a line into a reading. groups is
// the line from its first "(" on (empty when it has none); a group runs from
// a "(" to the next ")", or to the end of the line when no ")" follows, and
// "((x))" is the group x. Text between groups is ignored.

// Sets the value of reading, whose code has definition, from groups as
// definition's format says; texts and times through kept.
void decodevalue(std::string_view groups, const ObisDefinition &definition, Reading &reading, ReadingTexts &kept);

// Keeps the groups of a line of a code the decoder does not know in reading.
void keepgroups(std::string_view groups, Reading &reading);

// Takes in groups of a line that begins with "(" and so continues reading:
// the value of a DSMR 2.2/3.0 M-Bus reading that has none yet, else more
// groups kept as sent.
void continuereading(std::string_view groups, Reading &reading);
