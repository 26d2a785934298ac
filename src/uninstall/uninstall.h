#pragma once

#include "install/model.h"
#include "install/stepresult.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvan {

class ScriptRunner;

// The outcome of one deletion run: each listed path, in order, and all of them together.
struct DeletionReport {
    StepResult overall;
    QList<StepResult> perPath;
};

// The deletion script's -Paths text: @('a','b') with every single-quote character inside a path
// (the apostrophe and U+2018..U+201B, all of which PowerShell takes as single quotes) doubled.
QString pathsArrayExpression(const QStringList& paths);

// Runs "delete-items.ps1" on the paths and waits for it; its result is not read.
QCoro::Task<void> deleteItems(const QStringList& paths, ScriptRunner& runner);

// Deletes, then tests every path once, at once: success for each that is no longer a folder.
QCoro::Task<DeletionReport> deleteAndVerify(const QStringList& paths, const platform::FileSystemProbe& probe,
                                            ScriptRunner& runner);

// How a run treats the registered uninstaller.
struct UninstallOptions {
    // Nobody is there to answer the uninstaller's questions (--quiet): the registration's quiet
    // command runs when it has one, as fleet tools and Windows' own quiet removal run it.
    bool unattended = false;
    // How long the uninstaller and its hand-off copies are waited for; none: as long as they run
    // (a person at the window waits as long as they choose to).
    std::optional<std::chrono::seconds> uninstallerBound;
    // The native handle of the window that the uninstaller's elevation prompt belongs to (on
    // Windows its HWND), so that the prompt comes up in front of it; 0 for none.
    quintptr ownerWindow = 0;
    // Asked at each point where the run may stop with nothing half done: before the registered
    // uninstaller starts, and after the look that follows it, before anything is deleted. True
    // there ends the run (the outcome cancelled). An uninstaller that runs is waited for and
    // looked after, and a deletion that has begun finishes with its check. None: never stops.
    std::function<bool()> stopRequested;
};

// The line the uninstall script writes on standard output alone when the uninstaller did not
// finish within the bound it was given (its exit status keeps only 8 bits on systems other than
// Windows, so the line rather than the status says so).
inline constexpr char kUninstallerTimedOutLine[] = "uninstaller-timed-out";

// What one run of uninstallProduct went through, and its outcome.
struct UninstallReport {
    StepResult outcome;                     // success: everything that was to go is gone
    std::optional<int> uninstallerExitCode; // the registered uninstaller's, when it ran
    // The bound the uninstaller did not finish within: it was left running, nothing was deleted.
    std::optional<std::chrono::seconds> uninstallerTimedOut;
    QStringList paths;                      // handed to the deletion, in order
    std::optional<DeletionReport> deletion; // when the deletion ran: one outcome per path
    bool stillInstalled = false;            // registered after the uninstaller: nothing was deleted
    QString error;                          // the message of the error that ended the run, if one did
};

// What the procedure is doing, as it goes.
enum class UninstallStep {
    runningUninstaller, // the registered uninstaller runs (and its hand-off copies are waited for)
    removing,           // the plug-in bundles and roaming folders are being deleted
    checking,           // what is left is being found out: the registration again, then each path
};

// Told each step as it begins; called on the thread that runs the procedure.
using UninstallObserver = std::function<void(UninstallStep)>;

// Runs the registered uninstaller, refreshes the state, and, unless the application is still
// registered, deletes the bundles and roaming folders that are left (the state's plan) and checks
// them. Never throws: any error gives an outcome without success, and its message in the report.
// `observer`, when given, is told each step as it begins. An uninstaller that outlasts the bound
// of `options` is left running, and nothing else happens: neither a look nor a deletion. A stop
// requested (see UninstallOptions) ends the run at the next stop point, its outcome cancelled.
QCoro::Task<UninstallReport> uninstallProduct(InstallationState& state, ScriptRunner& runner,
                                              UninstallObserver observer = {}, UninstallOptions options = {});

// "12 minutes", "1 minute", "45 seconds": a bound as the log names it.
QString describeBound(std::chrono::seconds bound);

} // namespace tolvan
