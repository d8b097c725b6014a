#pragma once

#include <functional>

class QCoreApplication;

// Makes SIGINT and SIGTERM (which Windows never raises) end app's event loop
// with status 0: within about a tenth of a second of the signal, onstop is
// called with the signal's name, then the loop quits. Call once, before the
// loop runs.
void quitonstopsignals(QCoreApplication &app, std::function<void(const char *)> onstop);
