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

    // The maker's downloads page (a build setting) and the link to it, in Markdown link syntax.
    static QString downloadsUrl();
    static QString downloadsLink();
};

} // namespace tolvan
