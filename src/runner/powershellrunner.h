#pragma once

#include "assets/assetpack.h"

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tolvan {

// The scripts of the pack, each known by the task it does.
enum class Script { discovery, uninstall, deletion };

// The name under which a script is packed: "discover-tolvan.ps1", "uninstall-elevated.ps1",
// "delete-items.ps1".
QString scriptFileName(Script script);

struct ScriptResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// PowerShell's reason, in plain text, when it refused to run a script at all (an execution policy
// that a machine policy sets, a script rule of AppLocker or WDAC, an antivirus) rather than ran it:
// it then names the script's temporary file, which our scripts never do, and none of the lines is
// one of a script's own ("delete-items: ..."). Nothing otherwise.
std::optional<QString> powerShellRefusal(const ScriptResult& result);

// What lets a refused script run, for the administrator, in one sentence; `folder` is where the
// program writes its scripts.
QString refusalAdvice(const QString& folder);

// Runs a script of the pack with its arguments and hands back how it ended. A non-zero exit code
// is an ordinary result; failing to run at all throws tolvan::Error.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual QCoro::Task<ScriptResult> run(Script script, const QStringList& arguments) = 0;
};

// Loads the script's text from the pack it was given, writes it to
// "<temporary folder>/temp_<milliseconds>.ps1", runs PowerShell on it
// ("-NoProfile -ExecutionPolicy Bypass -File <path> <arguments>"), waits for it with no time limit
// while draining both output streams, then deletes the file. Both streams are decoded line by line
// (platform::decodeProgramText) and PowerShell is asked for plain text (NO_COLOR), so that its own
// messages reach the log readable whatever its code page and host.
// An empty `program` is this system's PowerShell (platform::powerShellProgram()).
class PowerShellRunner final : public ScriptRunner {
public:
    explicit PowerShellRunner(AssetPack& pack, QString program = {}, QString temporaryFolder = {});

    QCoro::Task<ScriptResult> run(Script script, const QStringList& arguments) override;

    // What run() does once it has the script's text.
    QCoro::Task<ScriptResult> runText(const QString& scriptText, const QStringList& arguments);

private:
    AssetPack* m_pack;
    QString m_program;
    QString m_temporaryFolder;
};

// A script from the pack, decoded strictly as UTF-8 (an initial byte-order mark is kept).
// Throws "Asset <name> not found in pack" or a decoding error.
QString loadScriptText(AssetPack& pack, const QString& fileName);

} // namespace tolvan
