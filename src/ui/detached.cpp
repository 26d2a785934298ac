#include "detached.h"

#include "logging.h"
#include "platform/error.h"

#include <exception>

namespace tolvan {

void reportUncaught(const char* what, std::exception_ptr error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    qCWarning(lcTolvan, "%s: %s", what, qUtf8Printable(message));
}

namespace {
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
