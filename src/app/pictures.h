#pragma once

// The window's pictures as a person sees them: each phase of the page, the confirm phase while the
// uninstallation runs, and two panels on their own. tolvan-screenshots writes them to files and the
// picture test compares them with its references, so both draw them here.
//
// The page is built with stand-in services that answer at once (the product is installed, the
// uninstallation succeeds). The caller registers the packed fonts and applies the application's
// settings first, as start-up does.

#include "platform/platform.h"
#include "ui/wizardpage.h"

#include <QByteArray>
#include <QImage>

namespace tolvan {

// What the pictures are drawn with: the pack's two logos, and the launcher the links are given.
struct PictureAssets {
    QByteArray productLogo; // logo_tolvan_white.svg
    QByteArray makerLogo;   // logo_qm_horizontal_white.svg
    platform::UrlLauncher* launcher = nullptr;
};

// A picture's subject and the name it is known by.
struct NamedPhase {
    WizardPhase phase;
    const char* name;
};

// The page's phases in the order the wizard takes them: phase-<name>.
inline constexpr NamedPhase kPicturedPhases[] = {{WizardPhase::welcome, "welcome"},
                                                 {WizardPhase::confirm, "confirm"},
                                                 {WizardPhase::success, "success"},
                                                 {WizardPhase::protectedFolders, "protected-folders"},
                                                 {WizardPhase::notInstalled, "not-installed"}};

// The panels drawn on their own: panel-1 and panel-2.
inline constexpr NamedPhase kPicturedPanels[] = {{WizardPhase::success, "1"}, {WizardPhase::confirm, "2"}};

// Each picture comes at the device pixel ratio `dpr`, opaque, or as a null image when the window did
// not come on screen.

// The whole window in the phase, shown and active.
QImage phasePicture(WizardPhase phase, qreal dpr, const PictureAssets& assets);

// The confirm phase after UNINSTALL was pressed: the status line names the registered uninstaller
// as running.
QImage workingPicture(qreal dpr, const PictureAssets& assets);

// The phase's panel alone, on the program's dark palette at the size the page gives it.
QImage panelPicture(WizardPhase phase, qreal dpr, const PictureAssets& assets);

} // namespace tolvan
