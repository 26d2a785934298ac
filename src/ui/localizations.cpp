/*
 * Builds each English text on demand from literals compiled into the program, so nothing is loaded
 * and no state is kept. The wizard page turns the message and label texts into panels, one per
 * phase, and feeds the status texts to the confirm panel while the uninstallation runs. Messages
 * mark paragraphs with blank lines and may carry a Markdown link, which the message widget splits
 * out.
 */
#include "localizations.h"

namespace tolvan {

QString AppLocalizations::title() const
{
    return QStringLiteral("TOLVAN Uninstall Utility");
}

QString AppLocalizations::pageTitle() const
{
    return QStringLiteral("Uninstall Utility");
}

QString AppLocalizations::welcomeMessage() const
{
    return QStringLiteral("Welcome to TOLVAN Uninstall Utility.\n\n"
                          "This utility will uninstall Quellmark's TOLVAN software and permanently remove "
                          "all related files and data "
                          "from your system. Your presets, impulse responses and captures located in your "
                          "documents folder will not "
                          "be affected.\n\n"
                          "You can cancel this process at any time before uninstallation begins.\n\n"
                          "For a successful uninstallation, please ensure all instances of TOLVAN and any "
                          "digital audio workstations "
                          "(DAWs) are closed.");
}

QString AppLocalizations::confirmMessage() const
{
    return QStringLiteral(
        "You are about to uninstall TOLVAN from your system.\n\n"
        "Please confirm via the UNINSTALL TOLVAN button below to proceed with the uninstallation.");
}

// The link stands at the very end, so splitting yields one plain run, then the link run, and no
// empty run after it.
QString AppLocalizations::successMessage() const
{
    return QStringLiteral(
               "TOLVAN has been successfully uninstalled from your system and all related files have been "
               "removed.\n\n"
               "To perform a clean reinstallation of TOLVAN, download the latest version using the link "
               "below.\n\n") +
           downloadsLink();
}

QString AppLocalizations::protectedFoldersMessage() const
{
    return QStringLiteral(
               "TOLVAN could not be fully uninstalled because some files are located in protected system "
               "folders.") +
           QStringLiteral(
               " To complete the uninstallation, close the TOLVAN Uninstall Utility, right-click the TOLVAN "
               "Uninstall Tool and select \u201CRun as administrator.\u201D Once reopened, please run the "
               "uninstallation again.");
}

QString AppLocalizations::notInstalledMessage() const
{
    return QStringLiteral(
               "TOLVAN is not installed on your system.\n\n"
               "To perform a clean reinstallation of TOLVAN, download the latest version using the link "
               "below.\n\n") +
           downloadsLink();
}

QString AppLocalizations::nextLabel() const
{
    return QStringLiteral("Next");
}

// Goes into the panel spec of every phase, but only the welcome and confirm panels show the
// button.
QString AppLocalizations::cancelLabel() const
{
    return QStringLiteral("Cancel");
}

// The button draws this in capitals, which is how it matches the "UNINSTALL TOLVAN" named in the
// confirm text; the accessible name keeps this spelling. Change both texts together.
QString AppLocalizations::uninstallLabel() const
{
    return QStringLiteral("Uninstall Tolvan");
}

QString AppLocalizations::closeLabel() const
{
    return QStringLiteral("Close");
}

QString AppLocalizations::downloadsUrl()
{
    // The build must define the macro as a string literal, or this does not compile.
    return QStringLiteral(TOLVAN_DOWNLOADS_URL);
}

QString AppLocalizations::downloadsLink()
{
    // The address serves as both visible text and target. The link pattern ends the target at the
    // first ")", so an address "a(b)c" would open as "a(b"; parentheses in it must be
    // percent-encoded.
    return QLatin1Char('[') + downloadsUrl() + QStringLiteral("](") + downloadsUrl() + QLatin1Char(')');
}

QString AppLocalizations::runningUninstallerStatus() const
{
    return QStringLiteral("Running TOLVAN's uninstaller\u2026");
}

QString AppLocalizations::removingStatus() const
{
    return QStringLiteral("Removing plug-ins and data\u2026");
}

QString AppLocalizations::checkingStatus() const
{
    return QStringLiteral("Checking what is left\u2026");
}

// A full sentence, because it is shown alone before the first step is reported and after the
// step's text and a space later on.
QString AppLocalizations::pleaseWaitNotice() const
{
    return QStringLiteral("Please wait: the uninstallation cannot be stopped now.");
}

QString AppLocalizations::outcomeLogDescription(const QString& path) const
{
    return QStringLiteral("The outcome of this uninstallation is written to %1.").arg(path);
}

} // namespace tolvan
