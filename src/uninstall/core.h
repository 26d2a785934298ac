#pragma once

#include "assets/assetpack.h"
#include "install/model.h"
#include "platform/platform.h"
#include "runlog.h"
#include "runner/powershellrunner.h"
#include "uninstall.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvan {

// The machine-wide uninstallation lock while it is held; released when the holder goes.
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(platform::UninstallLock& lock) : m_lock(&lock) {}
    HeldLock(HeldLock&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
    HeldLock& operator=(HeldLock&& other) noexcept
    {
        if (this != &other) {
            release();
            m_lock = std::exchange(other.m_lock, nullptr);
        }
        return *this;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // False when the run goes on without the lock: this account may not open it (see UninstallLock).
    bool guarded() const { return !m_lock || m_lock->guarded(); }

private:
    void release()
    {
        if (m_lock)
            std::exchange(m_lock, nullptr)->unlock();
    }
    platform::UninstallLock* m_lock = nullptr;
};

// What the window and the command line both work with: the asset pack, the script runner over it,
// the installation state and the machine-wide lock. Scripts run with PowerShell on the pack, or
// through `runner` when one is given; with a log, every script run is logged there.
class Core {
public:
    Core(AssetPack pack, const platform::FileSystemProbe& fileSystem, platform::DocumentsLookup& documents,
         RunLog* log = nullptr, ScriptRunner* runner = nullptr);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    AssetPack& pack() { return m_pack; }
    InstallationState& state() { return m_state; }

    // Initialises the state unless that has completed, then refreshes it: whether anything of the
    // product is installed. Throws when that cannot be told.
    QCoro::Task<bool> check();

    // The uninstall procedure on the state (see uninstallProduct).
    QCoro::Task<UninstallReport> uninstall(UninstallObserver observer = {}, UninstallOptions options = {});

    // The lock, taken at once when it is free (--quiet), or waited for, with a look every half
    // second, while another uninstallation holds it (the window).
    std::optional<HeldLock> tryLock();
    QCoro::Task<HeldLock> lockWhenFree();

private:
    ScriptRunner& runner();

    AssetPack m_pack;
    PowerShellRunner m_powerShell;
    ScriptRunner* m_runner;
    std::optional<LoggedRunner> m_logged;
    InstallationState m_state;
    platform::UninstallLock m_lock;
};

} // namespace tolvan
