#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace tolvan {

// Where a window's frame of this size goes to be centred in `available` (halves rounded down).
QPoint centredPosition(QSize frame, const QRect& available);

// The available geometry (the screen less its task bars and docks) of the screen under the mouse
// pointer, else of the primary screen.
QRect availableGeometryUnderPointer();

// Turns `window` into the program's window: a normal top-level window with the title bar, the
// system menu, the minimise and close buttons and the given title, at its fixed size. Centres its
// frame on the screen under the pointer, then shows it as a normal window, raised and active.
void showWindow(QWidget& window, const QString& title);

} // namespace tolvan
