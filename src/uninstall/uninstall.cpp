#include "uninstall.h"

#include "base/error.h"
#include "runner/powershellrunner.h"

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

QString describeBound(std::chrono::seconds bound)
{
    const qint64 seconds = bound.count();
    if (seconds % 60 == 0 && seconds > 0)
        return seconds == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(seconds / 60);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

namespace {

bool saysTimedOut(const QString& standardOutput)
{
    const QStringList lines = standardOutput.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed() == QLatin1String(kUninstallerTimedOutLine))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<UninstallReport> uninstallProduct(InstallationState& state, ScriptRunner& runner,
                                              UninstallObserver observer, UninstallOptions options)
{
    UninstallReport report;
    const auto tell = [&observer](UninstallStep step) {
        if (observer)
            observer(step);
    };
    const auto stopHere = [&options, &report] {
        if (!options.stopRequested || !options.stopRequested())
            return false;
        report.outcome = StepResult{false, true};
        return true;
    };
    try {
        const bool registered = state.applicationItem && state.applicationItem->present;
        const Plan before = state.plan();
        // Nothing has been started yet.
        if (stopHere())
            co_return report;
        // An uninstaller's exit code says little (non-zero for success, 3010 for "restart
        // needed"); whether it removed the application is seen by looking again afterwards.
        if (before.uninstallCommand) {
            // Unattended, the quiet command: the other would ask a question nobody answers.
            const QString command = options.unattended && before.quietUninstallCommand
                                        ? *before.quietUninstallCommand
                                        : *before.uninstallCommand;
            QStringList arguments{QStringLiteral("-UninstallString"), command};
            // The key lets the script remove a registration whose uninstaller no longer exists.
            if (before.registryKey)
                arguments << QStringLiteral("-RegistryKey") << *before.registryKey;
            if (options.uninstallerBound)
                arguments << QStringLiteral("-WaitSeconds") << QString::number(options.uninstallerBound->count());
            if (options.ownerWindow)
                arguments << QStringLiteral("-OwnerWindow") << QString::number(options.ownerWindow);
            tell(UninstallStep::runningUninstaller);
            const ScriptResult uninstaller = co_await runner.run(Script::uninstall, arguments);
            report.uninstallerExitCode = uninstaller.exitCode;
            // Still at work: whatever is looked at or deleted now may be in its hands.
            if (options.uninstallerBound && saysTimedOut(uninstaller.standardOutput)) {
                report.uninstallerTimedOut = options.uninstallerBound;
                report.outcome = StepResult{false};
                co_return report;
            }
        } else if (!registered && before.paths.isEmpty()) {
            report.outcome = StepResult{true};
            co_return report;
        }

        // Nothing is deleted before the state is known again: while the application is still
        // registered (its uninstaller declined, answered "No", failed or could not be reached, or
        // there is none to run), its plug-ins and the user's licences belong to an installed
        // product and stay.
        tell(UninstallStep::checking);
        co_await state.refresh(runner);
        report.stillInstalled = state.applicationItem && state.applicationItem->present;
        // The uninstaller has ended and what it left is known; nothing is deleted yet. What would
        // have been deleted is named in the report all the same.
        if (stopHere()) {
            if (!report.stillInstalled)
                report.paths = state.plan().paths;
            co_return report;
        }
        if (report.stillInstalled)
            co_return report;
        report.paths = state.plan().paths;
        if (report.paths.isEmpty()) {
            report.outcome = StepResult{true};
            co_return report;
        }
        tell(UninstallStep::removing);
        co_await deleteItems(report.paths, runner);
        tell(UninstallStep::checking);
        report.deletion = verifyDeletion(report.paths, state.probe());
        state.updateFolderPresence();
        report.outcome = report.deletion->overall;
    } catch (...) {
        // Whatever went wrong, the user is told that the product is not fully gone.
        report.outcome = StepResult{false};
        report.error = errorText(std::current_exception());
    }
    co_return report;
}

} // namespace tolvan
