#include "uninstall.h"

#include "install/discovery.h"
#include "platform/error.h"
#include "scripts/powershellrunner.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

namespace tolvan {

QString pathsArrayExpression(const QStringList& paths)
{
    QString text = QStringLiteral("@(");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QLatin1Char('\'');
        for (const QChar c : paths[i]) {
            text += c;
            const char16_t u = c.unicode();
            if (u == 0x0027 || (u >= 0x2018 && u <= 0x201B))
                text += c;
        }
        text += QLatin1Char('\'');
    }
    text += QLatin1Char(')');
    return text;
}

QCoro::Task<void> deleteItems(const QStringList& paths, ScriptRunner& runner)
{
    // The list in a statement of its own: g++ 12 rejects a braced list inside an expression that
    // holds co_await; it can go once the project's compilers accept it.
    const QStringList arguments{QStringLiteral("-Paths"), pathsArrayExpression(paths)};
    co_await runner.run(Script::deletion, arguments);
}

namespace {

// Tests every path once, at once: success for each that is no longer a folder.
DeletionReport verifyDeletion(const QStringList& paths, const platform::FileSystemProbe& probe)
{
    DeletionReport report;
    bool allGone = true;
    for (const QString& path : paths) {
        const bool gone = !probe.directoryExists(path);
        report.perPath.append(StepResult{gone});
        allGone = allGone && gone;
    }
    report.overall = StepResult{allGone};
    return report;
}

} // namespace

QCoro::Task<DeletionReport> deleteAndVerify(const QStringList& paths, const platform::FileSystemProbe& probe,
                                            ScriptRunner& runner)
{
    co_await deleteItems(paths, runner);
    co_return verifyDeletion(paths, probe);
}

std::optional<QString> registeredUninstallCommand(const InstallationState& state)
{
    if (state.applicationItem && state.applicationItem->uninstallString &&
        !state.applicationItem->uninstallString->isEmpty())
        return *state.applicationItem->uninstallString;
    return std::nullopt;
}

QStringList pathsToDelete(const InstallationState& state)
{
    QStringList paths;
    state.addPresentComponentPath(paths, ComponentType::vst);
    state.addPresentComponentPath(paths, ComponentType::aax);
    if (state.userData)
        state.userData->addRoamingPaths(paths);
    return paths;
}

QCoro::Task<StepResult> uninstallProduct(InstallationState& state, ScriptRunner& runner,
                                         UninstallReport* report, UninstallObserver observer)
{
    UninstallReport unused;
    UninstallReport& told = report ? *report : unused;
    const auto tell = [&observer](UninstallStep step) {
        if (observer)
            observer(step);
    };
    try {
        const bool registered = state.applicationItem && state.applicationItem->present;
        // An uninstaller's exit code says little (non-zero for success, 3010 for "restart
        // needed"); whether it removed the application is seen by looking again afterwards.
        bool uninstallerRan = false;
        if (const std::optional<QString> command = registeredUninstallCommand(state)) {
            QStringList arguments{QStringLiteral("-UninstallString"), *command};
            // The key lets the script remove a registration whose uninstaller no longer exists.
            if (const std::optional<QString>& key = state.applicationItem->registryKey; key && !key->isEmpty())
                arguments << QStringLiteral("-RegistryKey") << *key;
            tell(UninstallStep::runningUninstaller);
            const ScriptResult uninstaller = co_await runner.run(Script::uninstall, arguments);
            told.uninstallerExitCode = uninstaller.exitCode;
            uninstallerRan = true;
        }
        if (!uninstallerRan && !registered && pathsToDelete(state).isEmpty())
            co_return StepResult{true};

        // Nothing is deleted before the state is known again: while the application is still
        // registered (its uninstaller declined, answered "No", failed or could not be reached, or
        // there is none to run), its plug-ins and the user's licences belong to an installed
        // product and stay.
        tell(UninstallStep::checking);
        co_await refresh(state, runner);
        if (state.applicationItem && state.applicationItem->present) {
            told.stillInstalled = true;
            co_return StepResult{false};
        }
        const QStringList paths = pathsToDelete(state);
        told.paths = paths;
        if (paths.isEmpty())
            co_return StepResult{true};
        tell(UninstallStep::removing);
        co_await deleteItems(paths, runner);
        tell(UninstallStep::checking);
        const DeletionReport deletion = verifyDeletion(paths, state.probe());
        told.deletion = deletion;
        state.updateFolderPresence();
        co_return StepResult{deletion.overall.success};
    } catch (const Error& e) {
        // Whatever went wrong, the user is told that the product is not fully gone.
        told.error = e.message();
    } catch (const std::exception& e) {
        told.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        told.error = QStringLiteral("unknown error");
    }
    co_return StepResult{false};
}

QCoro::Task<StepResult> uninstallProductWhenFree(platform::UninstallLock& lock, InstallationState& state,
                                                 ScriptRunner& runner, UninstallReport* report,
                                                 UninstallObserver observer)
{
    using namespace std::chrono_literals;
    while (!lock.tryLock())
        co_await QCoro::sleepFor(500ms);
    const std::unique_ptr<platform::UninstallLock, void (*)(platform::UninstallLock*)> held(
        &lock, [](platform::UninstallLock* l) { l->unlock(); });
    co_return co_await uninstallProduct(state, runner, report, std::move(observer));
}

QStringList describeRun(const UninstallReport& report)
{
    QStringList lines;
    if (report.uninstallerExitCode)
        lines << QStringLiteral("registered uninstaller ended with exit code %1").arg(*report.uninstallerExitCode);
    for (qsizetype i = 0; i < report.paths.size(); ++i) {
        QString outcome = QStringLiteral("not checked, the run ended before");
        if (report.deletion && i < report.deletion->perPath.size())
            outcome = report.deletion->perPath[i].success ? QStringLiteral("removed")
                                                           : QStringLiteral("still present, could not be removed");
        lines << QStringLiteral("path %1: %2").arg(report.paths[i], outcome);
    }
    if (!report.error.isEmpty())
        lines << QStringLiteral("the uninstallation ended with an error: %1").arg(report.error);
    else if (report.stillInstalled)
        lines << QStringLiteral("nothing deleted: TOLVAN is still installed");
    return lines;
}

} // namespace tolvan
