#pragma once

#include "install/model.h"
#include "install/stepresult.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace tolvan {

class AssetPack;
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
QCoro::Task<void> deleteItems(const QStringList& paths, ScriptRunner& runner, AssetPack* pack);

// Deletes, then tests every path once, at once: success for each that is no longer a folder.
QCoro::Task<DeletionReport> deleteAndVerify(const QStringList& paths, const platform::FileSystemProbe& probe,
                                            ScriptRunner& runner, AssetPack* pack);

// Runs the registered uninstaller, deletes the bundles and roaming folders that are left, checks
// them and refreshes the state. Never throws: any error gives success false.
QCoro::Task<StepResult> uninstallProduct(InstallationState& state, ScriptRunner& runner, AssetPack* pack);

// The same over the process-wide state, runner and pack.
QCoro::Task<StepResult> uninstallProduct();

} // namespace tolvan
