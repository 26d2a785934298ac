#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace tolvan {

// Where a window's frame of this size goes to be centred in `available` (halves rounded down).
QPoint centredPosition(QSize frame, const QRect& available);

// The size of a window and the place of its frame on a work area.
struct WindowPlacement {
    QSize size;           // the window without its frame
    QPoint framePosition; // the top left corner of its frame
};

// How a window of the size `full` fits the work area `available` when the system's frame adds
// `frame` around it. Where the work area holds the whole frame, the window keeps `full` and is
// centred. Where it does not, the window keeps its width and gives up the height that is missing
// (in steps of 4 pixels, which keep its content on the grid of device pixels it was drawn for at
// fractional scales), down to `shortest` (what its content needs), and its frame is centred as far
// as it fits: a frame taller or wider than the work area starts at its top or left edge, so that
// the title bar can always be reached.
WindowPlacement fittedPlacement(QSize full, int shortest, const QMargins& frame, const QRect& available);

// The available geometry (the screen less its task bars and docks) of the screen under the mouse
// pointer, else of the primary screen.
QRect availableGeometryUnderPointer();

// Turns `window` into the program's window: a normal top-level window with the title bar, the
// system menu, the minimise and close buttons and the given title, at its fixed size. Its height
// gives way on a work area too small for it, down to what its layout needs (minimumSizeHint()), as
// fittedPlacement says; it then keeps fitting the work area of whichever screen it is on (moved to
// another screen, its scale or task bar changed), back up to its own size where there is room.
// Centres its frame on the screen under the pointer, then shows it as a normal window, raised and
// active: a window not on the screen yet is raised and activated once its first picture is drawn
// (or a quarter of a second after it is shown, if it is not drawn by then).
void showWindow(QWidget& window, const QString& title);

} // namespace tolvan
