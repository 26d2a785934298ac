#pragma once

#include <qcoro/qcorotask.h>

#include <exception>

namespace tolvan {

// Starts a task that nothing waits for: the start-up check, a button's handler. Whatever escapes
// it is reported as "<what>: <message>", a warning of the program's own logging category
// (lcTolvan), which start-up's message handler writes to standard error. Nothing else happens: the
// program goes on as it is.
void startDetached(const char* what, QCoro::Task<void> task);

// The report that startDetached makes for an error (tolvan::Error, std::exception or other).
void reportUncaught(const char* what, std::exception_ptr error);

} // namespace tolvan
