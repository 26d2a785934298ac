#pragma once

// The command line for unattended use: fleet tools (Intune, Configuration Manager, Ansible, login
// scripts) run the same procedure as the wizard with no window and read the exit status.
//
//   tolvan-uninstall --quiet [--log FILE]   uninstall, no window, no display needed
//   tolvan-uninstall --list [--log FILE]    one JSON document of what is installed; changes nothing
//   tolvan-uninstall --help | --version
//
// Windows spellings are accepted too: /quiet, /list, /log FILE (also /log=FILE, /log:FILE), /?,
// /help, /version, in any letter case. Everything here runs on QCoreApplication: no widget and no
// display is ever needed.

#include "install/model.h"
#include "platform/error.h"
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

namespace cli {

// The statuses the command line ends with, the ones Windows installers use.
namespace status {
inline constexpr int removed = 0;              // removed, or nothing was installed; also --list, --help
inline constexpr int badArgument = 87;         // ERROR_INVALID_PARAMETER: nothing was done
inline constexpr int elevationDeclined = 1223; // ERROR_CANCELLED: the uninstaller was not allowed to run
inline constexpr int failed = 1603; // ERROR_INSTALL_FAILURE: something is left, or the check failed
} // namespace status

enum class Mode { help, version, quiet, list };

struct Options {
    Mode mode = Mode::help;
    QString logFile; // empty: no log file
};

// A command line that cannot be followed; its message is for the user.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// The arguments with the Windows spellings turned into the long options. The value that follows a
// log option is left as it is (it may well begin with a slash).
QStringList withLongSpellings(const QStringList& arguments);

// Reads the arguments, the program's name first. Throws ArgumentError.
Options parseArguments(const QStringList& arguments);

// The text of --help, with the table of exit statuses.
QString helpText();

// Lines with a UTC time stamp ("2026-12-15T19:50:01.123Z  text"), each written through at once.
// Without a device the lines go nowhere.
class RunLog {
public:
    explicit RunLog(QIODevice* device = nullptr) : m_device(device) {}
    void line(const QString& text);

private:
    QIODevice* m_device;
};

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

// What --list prints: the state after a refresh, with the registration the refresh found (absent
// when none) and what a run would do, in order.
QJsonObject describeInstallation(const InstallationState& state, bool installed,
                                 const std::optional<RegistryEntry>& registration);

struct ListResult {
    int status = status::failed;
    QByteArray json; // the document, when status is 0
    QString error;   // why not, otherwise
};

// The unattended runs over a state and a runner: initialise and refresh, then either the
// uninstallation or the listing.
class UnattendedRun {
public:
    UnattendedRun(InstallationState& state, ScriptRunner& runner, RunLog& log);

    // Uninstalls and answers the exit status; the log tells every step, script and path.
    QCoro::Task<int> quiet();

    // Finds what is installed and describes it; changes nothing.
    QCoro::Task<ListResult> list();

private:
    QCoro::Task<bool> check();

    InstallationState* m_state;
    RunLog* m_log;
    LoggedRunner m_runner;
};

// The program started with arguments: reads them and does what they ask on a QCoreApplication
// made here. Answers the exit status.
int run(int argc, char** argv);

} // namespace cli
} // namespace tolvan
