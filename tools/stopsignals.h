#pragma once

#include <functional>

class QCoreApplication;

// From now on SIGINT and SIGTERM (which Windows never raises) only raise a
// stop request, seen through caughtstopsignal(). A blocking call is not cut
// short by them.
void catchstopsignals();

// The stop signal caught since catchstopsignals(), 0 while none is.
int caughtstopsignal();

// Whether a stop signal was caught since catchstopsignals().
bool stoprequested();

// Sleeps seconds whole seconds, or less: it looks every tenth of a second
// whether a stop signal came, and returns then.
void pauseunlessstopped(int seconds);

// Makes SIGINT and SIGTERM end app's event loop with status 0: on the loop's
// next turn after the signal (on Unix, through a pipe the loop watches, so
// that an idle loop is never woken for nothing; elsewhere within about a
// tenth of a second), onstop is called with the signal's name, then the
// loop quits. Call once, before the loop runs.
void quitonstopsignals(QCoreApplication &app, std::function<void(const char *)> onstop);
