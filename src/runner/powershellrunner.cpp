#include "powershellrunner.h"

#include "base/error.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tolvan {
namespace {

// Two runs in one millisecond must not share a file: the name is taken exclusively, and a name
// already taken moves on to the next number.
constexpr int kNameAttempts = 1000;

// How often, and how far apart, the script file's removal is tried.
constexpr int kRemoveAttempts = 11;
constexpr std::chrono::milliseconds kRemoveRetryDelay{100};

// The temporary path for a clock reading.
QString scriptPath(const QString& folder, qint64 millisecondsSinceEpoch)
{
    return folder + QStringLiteral("/temp_") + QString::number(millisecondsSinceEpoch) + QStringLiteral(".ps1");
}

} // namespace

QString scriptFileName(Script script)
{
    switch (script) {
    case Script::discovery:
        return QStringLiteral("discover-tolvan.ps1");
    case Script::uninstall:
        return QStringLiteral("uninstall-elevated.ps1");
    case Script::deletion:
        return QStringLiteral("delete-items.ps1");
    }
    return {};
}

std::optional<QString> powerShellRefusal(const ScriptResult& result)
{
    static const QRegularExpression scriptFile(QStringLiteral("temp_[0-9]+\\.ps1"));
    if (result.exitCode == 0 || !result.standardError.contains(scriptFile))
        return std::nullopt;
    QStringList reason;
    const QStringList lines = result.standardError.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        for (Script script : {Script::discovery, Script::uninstall, Script::deletion}) {
            if (trimmed.startsWith(scriptFileName(script).chopped(4) + QLatin1Char(':')))
                return std::nullopt;
        }
        // Windows PowerShell's lines of error details ("+ CategoryInfo ...") and pointers ("~~~").
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('~')))
            continue;
        reason.append(trimmed);
    }
    return reason.join(QLatin1Char(' '));
}

QString refusalAdvice(const QString& folder)
{
    return QStringLiteral("PowerShell must be allowed to run the program's unsigned scripts, which it writes to %1: an "
                          "administrator can set the machine's PowerShell policy (Group Policy \"Turn on Script "
                          "Execution\", for Windows PowerShell and PowerShell 7) to allow all scripts, or allow scripts "
                          "in that folder in AppLocker or WDAC, or have the antivirus trust them")
        .arg(folder);
}

PowerShellRunner::PowerShellRunner(AssetPack& pack, QString program, QString temporaryFolder)
    : m_pack(&pack),
      m_program(std::move(program)),
      m_temporaryFolder(temporaryFolder.isEmpty() ? platform::temporaryFolder() : std::move(temporaryFolder))
{
}

QCoro::Task<ScriptResult> PowerShellRunner::run(Script script, const QStringList& arguments)
{
    const QString text = loadScriptText(*m_pack, scriptFileName(script));
    co_return co_await runText(text, arguments);
}

QCoro::Task<ScriptResult> PowerShellRunner::runText(const QString& scriptText, const QStringList& scriptArguments)
{
    // Looked for at each run, so that a system folder that cannot be read fails that run only.
    const QString program = m_program.isEmpty() ? platform::powerShellProgram() : m_program;

    // The temporary script, as UTF-8 with nothing added.
    qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    QString path;
    QFile file;
    for (int attempt = 0;; ++attempt, ++stamp) {
        path = scriptPath(m_temporaryFolder, stamp);
        file.setFileName(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!QFile::exists(path) || attempt >= kNameAttempts)
            throw Error(
                QStringLiteral("The script file %1 cannot be written: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = scriptText.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        QFile::remove(path);
        throw Error(QStringLiteral("The script file %1 cannot be written: %2").arg(path, reason));
    }

    // PowerShell on the file.
    QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                          QStringLiteral("Bypass"), QStringLiteral("-File"), path};
    arguments += scriptArguments;
    QProcess process;
    process.setProgram(program);
    platform::setProcessArguments(process, arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // PowerShell 7 colours its own messages with terminal escapes unless told not to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // QProcess's own blocking wait, not QCoro's: QCoro's waitForStarted() (and start()) waits for
    // a change of state, which never comes when the start has already failed, so it would never
    // resume (so in 0.8 and in its later sources). The wait is short: it ends as soon as the
    // program runs or has failed to. Can become co_await qCoro(process).start() once QCoro resumes
    // there.
    process.start();
    if (!process.waitForStarted(-1))
        throw Error(QStringLiteral("%1 could not be started: %2").arg(program, process.errorString()));
    // PowerShell shows no window, but what a script starts does (the registered uninstaller, its
    // elevation prompt): it may come up in front of the window, before the script gets that far.
    platform::allowForeground(process.processId());

    // Qt reads both streams into its buffers as they arrive, so the script never stalls.
    co_await qCoro(process).waitForFinished(-1);
    ScriptResult result;
    result.exitCode = process.exitCode();
    result.standardOutput = platform::decodeProgramText(process.readAllStandardOutput());
    result.standardError = platform::decodeProgramText(process.readAllStandardError());

    // The file goes; failing that, the result is lost to the caller. A file that is held for a
    // moment (a virus scanner opens every new script) is tried again for about a second first.
    for (int attempt = 1; !QFile::remove(path) && QFileInfo::exists(path); ++attempt) {
        if (attempt >= kRemoveAttempts)
            throw Error(QStringLiteral("The script file %1 cannot be deleted").arg(path));
        co_await QCoro::sleepFor(kRemoveRetryDelay);
    }
    co_return result;
}

QString loadScriptText(AssetPack& pack, const QString& fileName)
{
    const QByteArray bytes = pack.lookupAsset(fileName);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw FormatError(QStringLiteral("The script %1 is not valid UTF-8").arg(fileName));
    return text;
}

} // namespace tolvan
