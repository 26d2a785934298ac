#pragma once

#include <QString>

namespace tolvan {

// Every text the user sees, in English.
struct AppLocalizations {
    QString title() const;     // the application's and the window's title
    QString pageTitle() const; // the header's title
    QString welcomeMessage() const;
    QString confirmMessage() const;
    QString successMessage() const;
    QString protectedFoldersMessage() const;
    QString notInstalledMessage() const;
    QString nextLabel() const;
    QString cancelLabel() const;
    QString uninstallLabel() const;
    QString closeLabel() const;

    // The status line under the confirm text while the uninstallation runs.
    QString runningUninstallerStatus() const;
    QString removingStatus() const;
    QString checkingStatus() const;
    QString pleaseWaitNotice() const; // after a press or a close request during the run

    // The protected-folders text's accessible description: where the outcome was written.
    QString outcomeLogDescription(const QString& path) const;

    // The maker's downloads page (a build setting) and the link to it, in Markdown link syntax.
    static QString downloadsUrl();
    static QString downloadsLink();
};

} // namespace tolvan
