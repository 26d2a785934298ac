#pragma once

#include "assets/assetpack.h"
#include "ui/wizardpage.h"
#include "uninstall/core.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tolvan {

// Registers the packed fonts, Montserrat first, then Nunito Sans, each under the family of our own
// that the screens ask for (titleFontFamily(), textFontFamily()): no installed font can stand in
// for them. Throws the lookup's error, or when the toolkit cannot load a file.
void registerFonts(const std::function<QByteArray(const QString&)>& lookup);

// The program's pack, read on a thread of its own from the moment it is made: reading, decrypting
// and unpacking the fonts need nothing of the toolkit, so they run while the toolkit connects to
// the display, and so does loading the system's font configuration for the fonts' registration.
// Before the pack, the thread connects to the session bus that the accessibility bridge asks for
// when the window's first widget is made (platform::connectAccessibilityBus). Only the thread
// touches the pack until take() has waited for it.
class PackReader {
public:
    PackReader();
    PackReader(PackReader&&) noexcept;
    ~PackReader();

    // Waits for the thread; the pack, or the error that reading it ended with. Once only.
    AssetPack take();

private:
    class Reading;
    std::unique_ptr<Reading> m_reading;
};

// The running program: it owns the core (the asset pack, the script runner over it, the
// installation state, the lock) and the window, and hands them down to what needs them.
class Program {
public:
    Program(PackReader pack, const platform::FileSystemProbe& fileSystem,
            platform::DocumentsLookup& documents, platform::UrlLauncher& launcher);
    ~Program();

    // The start-up sequence: the message handler (our own messages to standard error, Qt's
    // discarded), toolkit settings, pack, fonts, then the window with the wizard page, shown
    // centred and active. Throws at the first failing step; nothing after it happens.
    void start();

    // The window; null until start() has made it.
    WizardPage* window() const { return m_window.get(); }

    // Where the window's last uninstallation leaves its outcome: tolvan-uninstall.log in the user's
    // temporary folder.
    static QString outcomeLogPath();

private:
    // The uninstallation the window runs: waits for the machine-wide lock, runs the procedure and
    // writes its outcome (the same verdict and paths as the command line's log) to the outcome log.
    QCoro::Task<StepResult> uninstall(UninstallObserver observer);

    PackReader m_reader;
    const platform::FileSystemProbe* m_fileSystem;
    platform::DocumentsLookup* m_documents;
    platform::UrlLauncher* m_launcher;
    std::unique_ptr<Core> m_core; // made once the pack is read
    std::unique_ptr<WizardPage> m_window;
};

} // namespace tolvan
