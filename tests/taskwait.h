#pragma once

// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows its
// exception. The loop is guarded: a coroutine that never finishes fails the test instead of hanging.
// QCoro::waitFor does not serve: in QCoro 0.8 it waits forever for a task that throws (QCoro
// rethrows from 0.10.0 on, https://github.com/qcoro/qcoro/issues/172), and it has no guard.

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace testing {

template <typename T> struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};
template <> struct Outcome<void> {
    bool done = false;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<> drive(QCoro::Task<T>& task, Outcome<T>& out, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out.value.emplace(co_await task);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
    loop.quit();
}

template <typename T> T await(QCoro::Task<T>&& task, int guardMs = 300000)
{
    QEventLoop loop;
    Outcome<T> out;
    auto driver = drive(task, out, loop);
    if (!out.done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        guard.start(guardMs);
        loop.exec();
    }
    if (!out.done)
        throw std::runtime_error("the coroutine did not finish");
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

} // namespace testing
