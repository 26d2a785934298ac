#pragma once

// The command line for unattended use: fleet tools (Intune, Configuration Manager, Ansible, login
// scripts) run the same procedure as the wizard with no window and read the exit status. The
// unattended run and its log are here; the options are in options.h, the --list document in
// listing.h. Everything here runs on QCoreApplication: no widget and no display is ever needed.

#include "options.h"
#include "uninstall/core.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tolvan::cli {

struct ListResult {
    int status = status::failed;
    QByteArray json; // the document, when status is 0
    QString error;   // why not, otherwise
};

// How long --quiet waits for the registered uninstaller and its hand-off copies: less than the
// fleet tools' own limit (Intune's is 60 minutes), so that the log can still say what happened.
inline constexpr std::chrono::seconds kUninstallerBound = std::chrono::minutes(50);

// The unattended runs over the core: initialise and refresh, then either the uninstallation or the
// listing. The log is the one the core logs its script runs to.
class UnattendedRun {
public:
    UnattendedRun(Core& core, RunLog& log, std::chrono::seconds uninstallerBound = kUninstallerBound);

    // Uninstalls and answers the exit status; the log tells every step, script and path. Holds the
    // machine-wide lock for the whole run; when another uninstallation holds it, ends at once with
    // status::busy and does nothing.
    QCoro::Task<int> quiet();

    // Finds what is installed and describes it; changes nothing.
    QCoro::Task<ListResult> list();

    // The system asks the program to stop (Ctrl+C, the console closing, a signal) while quiet()
    // runs: the run stops at its next point where stopping leaves nothing half done, with
    // status::cancelled; a deletion that has begun finishes with its check, and the run ends with
    // its own verdict. The log says what asked, and what comes of it. A second request changes
    // nothing.
    void stopRequested(const platform::StopRequest& request);

private:
    QCoro::Task<bool> check();
    // Says, before a verdict that the request did not bring about, that it came too late to stop
    // anything.
    void noteUnheededStop();

    Core* m_core;
    RunLog* m_log;
    std::chrono::seconds m_uninstallerBound;
    std::optional<QString> m_stopCause; // what asked the run to stop, once something has
    bool m_deletionBegun = false;
};

// The program started with arguments: reads them and does what they ask on a QCoreApplication
// made here. Answers the exit status.
int run(int argc, char** argv);

} // namespace tolvan::cli
