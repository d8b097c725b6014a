#pragma once

#include <functional>

class QObject;
class QString;

// Calls onhangup on context's thread, from its event loop, each time the
// process receives SIGHUP (several that come close together may be told
// once). The signal handler only writes a byte to a socket pair that the
// event loop watches. Call once, before the loop runs; false with the
// reason in error when the socket pair cannot be made. Does nothing and
// succeeds where there is no SIGHUP.
bool callonhangup(QObject *context, std::function<void()> onhangup, QString &error);
