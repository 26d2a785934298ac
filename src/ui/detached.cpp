#include "detached.h"

#include "platform/error.h"

#include <cstdio>
#include <exception>

namespace tolvan {

void reportUncaught(const char* what, std::exception_ptr error)
{
    QByteArray message;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        message = e.message().toLocal8Bit();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    std::fprintf(stderr, "%s: %s\n", what, message.constData());
    std::fflush(stderr);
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
