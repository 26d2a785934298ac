#pragma once

// The account of a run that both front ends keep: --log's lines, and the window's outcome log.

#include "runner/powershellrunner.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QIODevice;

namespace tolvan {

struct UninstallReport;

// The exit statuses of an unattended run, the ones Windows installers use; the verdict of a run
// names the one it stands for.
namespace status {
inline constexpr int removed = 0;              // removed, or nothing was installed; also --list, --help
inline constexpr int badArgument = 87;         // ERROR_INVALID_PARAMETER: nothing was done
inline constexpr int elevationDeclined = 1223; // ERROR_CANCELLED: the uninstaller was not allowed to run
inline constexpr int cancelled = 1602; // ERROR_INSTALL_USEREXIT: stopped on request, nothing deleted
inline constexpr int failed = 1603; // ERROR_INSTALL_FAILURE: something is left, or the check failed
inline constexpr int busy = 1618; // ERROR_INSTALL_ALREADY_RUNNING: another uninstallation runs
} // namespace status

// Lines with a UTC time stamp ("2026-12-15T19:50:01.123Z  text"), each written through at once.
// Without a device the lines go nowhere.
class RunLog {
public:
    explicit RunLog(QIODevice* device = nullptr) : m_device(device) {}
    void line(const QString& text);

private:
    QIODevice* m_device;
};

// Logs what an uninstallation went through (the uninstaller's exit code, every path's outcome, why
// nothing was deleted or the run ended early) and its verdict, and answers the exit status that the
// verdict stands for.
int logOutcome(RunLog& log, const UninstallReport& report);

// Runs scripts through another runner and logs each one: its name as it is packed, when it starts,
// its exit code and what it wrote to standard error. Never the script's text.
class LoggedRunner final : public ScriptRunner {
public:
    LoggedRunner(ScriptRunner& inner, RunLog& log);

    QCoro::Task<ScriptResult> run(Script script, const QStringList& arguments) override;

private:
    ScriptRunner* m_inner;
    RunLog* m_log;
};

} // namespace tolvan
