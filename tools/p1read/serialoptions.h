#pragma once

#include "tools/commandline.h"
#include "tools/p1read/p1read_live.h"

#include <QVector>

// p1read's options for reading a meter's serial cable and for a --follow
// that survives a lost link: --serial DEVICE, --serial-format FORMAT and
// --reconnect, each setting its part of live.
QVector<ToolOption> seriallinkoptions(LiveOptions &live);
