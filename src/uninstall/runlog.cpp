#include "runlog.h"

#include "base/error.h"
#include "platform/platform.h"
#include "uninstall.h"

#include <QDateTime>
#include <QFile>

namespace tolvan {

void RunLog::line(const QString& text)
{
    if (!m_device)
        return;
    const QString stamped = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                            QStringLiteral("  ") + text + QLatin1Char('\n');
    m_device->write(stamped.toUtf8());
    if (auto* file = qobject_cast<QFile*>(m_device))
        file->flush();
}

int logOutcome(RunLog& log, const UninstallReport& report)
{
    if (report.uninstallerExitCode && !report.uninstallerTimedOut)
        log.line(QStringLiteral("registered uninstaller ended with exit code %1").arg(*report.uninstallerExitCode));
    for (qsizetype i = 0; i < report.paths.size(); ++i) {
        QString outcome = report.outcome.cancelled ? QStringLiteral("left as it is, the run stopped before the deletion")
                                                   : QStringLiteral("not checked, the run ended before");
        if (report.deletion && i < report.deletion->perPath.size())
            outcome = report.deletion->perPath[i].success ? QStringLiteral("removed")
                                                           : QStringLiteral("still present, could not be removed");
        log.line(QStringLiteral("path %1: %2").arg(report.paths[i], outcome));
    }
    if (report.uninstallerTimedOut)
        log.line(QStringLiteral("the uninstaller did not finish within %1: it was left running, and nothing was "
                                "looked at or deleted after it")
                     .arg(describeBound(*report.uninstallerTimedOut)));
    if (!report.error.isEmpty())
        log.line(QStringLiteral("the uninstallation ended with an error: %1").arg(report.error));
    else if (report.stillInstalled)
        log.line(QStringLiteral("nothing deleted: TOLVAN is still installed"));

    if (report.outcome.cancelled) {
        log.line(report.uninstallerExitCode
                     ? QStringLiteral("the run stopped on request after the registered uninstaller had ended and "
                                      "what it left had been looked at: nothing was deleted")
                     : QStringLiteral("the run stopped on request before anything was started: no uninstaller ran "
                                      "and nothing was deleted"));
        log.line(QStringLiteral("verdict: stopped on request, nothing was deleted (exit status %1)").arg(status::cancelled));
        return status::cancelled;
    }
    if (report.stillInstalled && report.uninstallerExitCode == status::elevationDeclined) {
        log.line(QStringLiteral("verdict: the elevation of the registered uninstaller was declined (exit "
                                "status %1)")
                     .arg(status::elevationDeclined));
        return status::elevationDeclined;
    }
    if (report.uninstallerTimedOut) {
        log.line(QStringLiteral("verdict: the uninstaller did not finish in time (exit status %1)").arg(status::failed));
        return status::failed;
    }
    if (!report.outcome.success) {
        log.line(QStringLiteral("verdict: not everything could be removed (exit status %1)").arg(status::failed));
        return status::failed;
    }
    log.line(QStringLiteral("verdict: TOLVAN was removed (exit status %1)").arg(status::removed));
    return status::removed;
}

LoggedRunner::LoggedRunner(ScriptRunner& inner, RunLog& log) : m_inner(&inner), m_log(&log) {}

QCoro::Task<ScriptResult> LoggedRunner::run(Script script, const QStringList& arguments)
{
    const QString name = scriptFileName(script);
    m_log->line(QStringLiteral("script %1 started").arg(name));
    ScriptResult result;
    try {
        result = co_await m_inner->run(script, arguments);
    } catch (const std::exception& e) {
        m_log->line(QStringLiteral("script %1 could not be run: %2").arg(name, errorText(e)));
        throw;
    }
    m_log->line(QStringLiteral("script %1 ended with exit code %2").arg(name).arg(result.exitCode));
    if (const std::optional<QString> refusal = powerShellRefusal(result)) {
        m_log->line(QStringLiteral("PowerShell refused to run %1: %2").arg(name, *refusal));
        m_log->line(QStringLiteral("what lets it run: %1").arg(refusalAdvice(platform::temporaryFolder())));
        co_return result;
    }
    const QStringList errors = result.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : errors) {
        if (!line.trimmed().isEmpty())
            m_log->line(QStringLiteral("  %1 said: %2").arg(name, line.trimmed()));
    }
    co_return result;
}

} // namespace tolvan
