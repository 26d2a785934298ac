#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace tolvan {

QPoint centredPosition(QSize frame, const QRect& available)
{
    const double x = available.x() + available.width() / 2.0 - frame.width() / 2.0;
    const double y = available.y() + available.height() / 2.0 - frame.height() / 2.0;
    return QPoint(int(std::floor(x)), int(std::floor(y)));
}

QRect availableGeometryUnderPointer()
{
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void showWindow(QWidget& window, const QString& title)
{
    // No maximise button: the window keeps its size.
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(title);
    // A normal window first, so that it is placed at its own size.
    window.setWindowState(window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // With the native window made, platforms that know the frame before showing (Windows) report
    // it in frameGeometry(); move() places the frame, so the whole window ends up centred.
    window.winId();
    window.move(centredPosition(window.frameGeometry().size(), availableGeometryUnderPointer()));
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace tolvan
