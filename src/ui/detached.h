#pragma once

#include <qcoro/qcorotask.h>

namespace tolvan {

// Starts a task that nothing waits for: the start-up check, a button's handler, the window set-up,
// a link launch. Whatever escapes it is written to the program's standard error as
// "<what>: <message>", the one report of uncaught errors; the debug printer, which start-up
// silences, plays no part in it. Nothing else happens: the program goes on as it is.
void startDetached(const char* what, QCoro::Task<void> task);

// The line that startDetached writes for an error (tolvan::Error, std::exception or other).
void reportUncaught(const char* what, std::exception_ptr error);

} // namespace tolvan
