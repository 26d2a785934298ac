#pragma once

#include "appshell.h"
#include "window.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tolvan {

// Registers the packed fonts under the families the screens ask for: "Montserrat", then "Nunito".
QCoro::Task<void> registerFonts(std::function<QByteArray(const QString&)> lookup);

// The running program: its window, the facilities over it and the interface inside.
class Program {
public:
    Program();
    ~Program();

    // The start-up sequence: pack, fonts, window facility, window set-up (not waited for), silenced
    // debug output, then the shell. Throws at the first failing step; nothing after it happens.
    QCoro::Task<void> start();

    QWidget& window() { return *m_window; }
    AppShell* shell() const { return m_shell; }

private:
    std::unique_ptr<QWidget> m_window;
    WidgetWindowFacility m_facility;
    QtScreenFacility m_screens;
    AppShell* m_shell = nullptr;
};

} // namespace tolvan
