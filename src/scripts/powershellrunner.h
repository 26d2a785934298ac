#pragma once

#include "assets/assetpack.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace tolvan {

struct ScriptResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// Runs a script's text with its arguments and hands back how it ended. A non-zero exit code is an
// ordinary result; failing to run at all throws tolvan::Error.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual QCoro::Task<ScriptResult> runScript(const QString& scriptText,
                                                const QStringList& scriptArguments) = 0;
};

// Writes the script to "<temporary folder>/temp_<milliseconds>.ps1", runs PowerShell on it
// ("-NoProfile -ExecutionPolicy Bypass -File <path> <arguments>"), waits for it with no time limit
// while draining both output streams, then deletes the file.
class PowerShellRunner final : public ScriptRunner {
public:
    explicit PowerShellRunner(QString program = {}, QString temporaryFolder = {});

    QCoro::Task<ScriptResult> runScript(const QString& scriptText,
                                        const QStringList& scriptArguments) override;

    // The temporary path for a clock reading, as the runner forms it.
    QString scriptPathFor(qint64 millisecondsSinceEpoch) const;

private:
    QString m_program;
    QString m_temporaryFolder;
};

// The process-wide runner over this system's PowerShell.
ScriptRunner& powerShellRunner();

// A script from the pack, decoded strictly as UTF-8 (an initial byte-order mark is kept).
// Throws "Asset <name> not found in pack" (also when there is no pack) or a decoding error.
QString loadScriptText(AssetPack* pack, const QString& fileName);
// The same from the process-wide pack.
QString loadScriptText(const QString& fileName);

} // namespace tolvan
