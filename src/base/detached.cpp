/*
 * Runs a task to its end with nobody awaiting it, turning an exception that escapes into one
 * logged warning.
 */
#include "base/detached.h"

#include "base/logging.h"
#include "base/error.h"

#include <exception>

namespace tolvan {

void reportUncaught(const char* what, std::exception_ptr error)
{
    qCWarning(lcTolvan, "%s: %s", what, qUtf8Printable(errorText(error)));
}

namespace {
// Taking the task by value keeps it alive in this coroutine's frame while it is awaited.
QCoro::Task<void> guarded(const char* what, QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
        reportUncaught(what, std::current_exception());
    }
}
} // namespace

void startDetached(const char* what, QCoro::Task<void> task)
{
    guarded(what, std::move(task));
}

} // namespace tolvan
