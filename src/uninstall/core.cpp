#include "core.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tolvan {

Core::Core(AssetPack pack, const platform::FileSystemProbe& fileSystem, platform::DocumentsLookup& documents,
           RunLog* log, ScriptRunner* runner)
    : m_pack(std::move(pack)), m_powerShell(m_pack), m_runner(runner ? runner : &m_powerShell),
      m_state(fileSystem, documents)
{
    if (log)
        m_logged.emplace(*m_runner, *log);
}

ScriptRunner& Core::runner()
{
    if (m_logged)
        return *m_logged;
    return *m_runner;
}

QCoro::Task<bool> Core::check()
{
    if (!m_state.initialised())
        m_state.initialise();
    co_return co_await m_state.refresh(runner());
}

QCoro::Task<UninstallReport> Core::uninstall(UninstallObserver observer, UninstallOptions options)
{
    co_return co_await uninstallProduct(m_state, runner(), std::move(observer), options);
}

std::optional<HeldLock> Core::tryLock()
{
    if (!m_lock.tryLock())
        return std::nullopt;
    return HeldLock(m_lock);
}

QCoro::Task<HeldLock> Core::lockWhenFree()
{
    using namespace std::chrono_literals;
    while (!m_lock.tryLock())
        co_await QCoro::sleepFor(500ms);
    co_return HeldLock(m_lock);
}

} // namespace tolvan
