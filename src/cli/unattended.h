#pragma once

// The command line for unattended use: fleet tools (Intune, Configuration Manager, Ansible, login
// scripts) run the same procedure as the wizard with no window and read the exit status. The
// unattended run and its log are here; the options are in options.h, the --list document in
// listing.h. Everything here runs on QCoreApplication: no widget and no display is ever needed.

#include "install/model.h"
#include "options.h"
#include "platform/platform.h"
#include "scripts/powershellrunner.h"

#include <QByteArray>
#include <QMap>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QIODevice;

namespace tolvan {

struct RegistryEntry;
struct StepResult;
struct UninstallReport;

namespace cli {

// Lines with a UTC time stamp ("2026-12-15T19:50:01.123Z  text"), each written through at once.
// Without a device the lines go nowhere.
class RunLog {
public:
    explicit RunLog(QIODevice* device = nullptr) : m_device(device) {}
    void line(const QString& text);

private:
    QIODevice* m_device;
};

// Logs what an uninstallation went through (the uninstaller's exit code, every path's outcome) and
// its verdict, and answers the exit status that the verdict stands for.
int logOutcome(RunLog& log, const UninstallReport& report, const StepResult& result);

// Runs scripts through another runner and logs each one: its name as it is packed, when it starts,
// its exit code and what it wrote to standard error. Never the script's text.
class LoggedRunner final : public ScriptRunner {
public:
    LoggedRunner(ScriptRunner& inner, RunLog& log);

    QCoro::Task<ScriptResult> run(Script script, const QStringList& arguments) override;

    // How the last run of a script ended, if it ran.
    std::optional<ScriptResult> lastResult(Script script) const;

private:
    ScriptRunner* m_inner;
    RunLog* m_log;
    QMap<Script, ScriptResult> m_last;
};

struct ListResult {
    int status = status::failed;
    QByteArray json; // the document, when status is 0
    QString error;   // why not, otherwise
};

// The unattended runs over a state and a runner: initialise and refresh, then either the
// uninstallation or the listing.
class UnattendedRun {
public:
    UnattendedRun(InstallationState& state, ScriptRunner& runner, RunLog& log, platform::UninstallLock& lock);

    // Uninstalls and answers the exit status; the log tells every step, script and path. Holds the
    // machine-wide lock for the whole run; when another uninstallation holds it, ends at once with
    // status::busy and does nothing.
    QCoro::Task<int> quiet();

    // Finds what is installed and describes it; changes nothing.
    QCoro::Task<ListResult> list();

private:
    QCoro::Task<bool> check();

    InstallationState* m_state;
    RunLog* m_log;
    platform::UninstallLock* m_lock;
    LoggedRunner m_runner;
};

// The program started with arguments: reads them and does what they ask on a QCoreApplication
// made here. Answers the exit status.
int run(int argc, char** argv);

} // namespace cli
} // namespace tolvan
