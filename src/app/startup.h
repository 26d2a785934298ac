#pragma once

#include "appshell.h"
#include "window.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QApplication;

namespace tolvan {

// Registers the packed fonts, Montserrat first, then Nunito Sans, each under the family of our own
// that the screens ask for (titleFontFamily(), textFontFamily()): no installed font can stand in
// for them. Throws the lookup's error, or when the toolkit cannot load a file.
QCoro::Task<void> registerFonts(std::function<QByteArray(const QString&)> lookup);

// The process-wide settings of the interface: the Fusion style with the dark palette whatever the
// system's appearance, English as the default locale whatever the system's language, and the
// application's display name.
void applyApplicationSettings(QApplication& app);

// The running program: its window, the facilities over it and the interface inside.
class Program {
public:
    Program();
    ~Program();

    // The start-up sequence: toolkit settings, pack, fonts, window facility, the window set-up
    // (started, not waited for), silenced debug output, then the shell. Throws at the first failing
    // step; nothing after it happens. The window is shown and focused at the end of the set-up,
    // once the shell exists.
    QCoro::Task<void> start();

    QWidget& window() { return *m_window; }

private:
    std::unique_ptr<QWidget> m_window;
    WidgetWindowFacility m_facility;
    QtScreenFacility m_screens;
};

} // namespace tolvan
