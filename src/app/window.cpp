#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tolvan {

QPoint centredPosition(QSize frame, const QRect& available)
{
    const double x = available.x() + available.width() / 2.0 - frame.width() / 2.0;
    const double y = available.y() + available.height() / 2.0 - frame.height() / 2.0;
    return QPoint(int(std::floor(x)), int(std::floor(y)));
}

namespace {

// The height gives way in steps of this many pixels: at 125 %, 150 % and 175 % the body, which stays
// at the bottom, then lies on the same grid of device pixels as in the window of its own size, and
// its text and buttons are drawn just as sharp.
constexpr int kHeightStep = 4;

} // namespace

WindowPlacement fittedPlacement(QSize full, int shortest, const QMargins& frame, const QRect& available)
{
    const int missing = full.height() - (available.height() - frame.top() - frame.bottom());
    int height = full.height();
    if (missing > 0)
        height = std::max(full.height() - (missing + kHeightStep - 1) / kHeightStep * kHeightStep,
                          std::min(shortest, full.height()));
    const QSize size(full.width(), height);
    const QSize frameSize = size.grownBy(frame);
    QPoint at = centredPosition(frameSize, available);
    if (frameSize.width() > available.width())
        at.setX(available.x());
    if (frameSize.height() > available.height())
        at.setY(available.y());
    return {size, at};
}

QRect availableGeometryUnderPointer()
{
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

// What the system's frame adds around the window, as far as the platform knows it: on Windows once
// the native window exists, elsewhere what the window manager has told (nothing without one).
QMargins frameMargins(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// The size a window is made for: its fixed size whatever state it is in (a maximised window has
// another one for a while), else the one it has.
QSize designedSize(const QWidget& window)
{
    return window.minimumSize() == window.maximumSize() ? window.maximumSize() : window.size();
}

// Keeps a window's height fitted to the work area of the screen it is on, from the size it is made
// for down to what its layout needs.
class WorkAreaFit : public QObject {
public:
    explicit WorkAreaFit(QWidget& window)
        : QObject(&window), m_window(&window), m_full(designedSize(window)),
          m_shortest(window.minimumSizeHint().height() > 0 ? window.minimumSizeHint().height() : m_full.height())
    {
        QWindow* handle = window.windowHandle();
        connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) { follow(screen, true); });
        follow(handle->screen(), false);
    }

    // Sizes the window for `available` and places its frame there.
    void place(const QRect& available)
    {
        const WindowPlacement placement = fittedPlacement(m_full, m_shortest, frameMargins(*m_window), available);
        m_window->setFixedSize(placement.size);
        // move() places the frame.
        m_window->move(placement.framePosition);
    }

private:
    // A window moved to another screen (another scale, another task bar) keeps fitting; its place
    // is the user's.
    void follow(QScreen* screen, bool fitNow)
    {
        if (m_screen)
            disconnect(m_screen, nullptr, this, nullptr);
        m_screen = screen;
        if (!screen)
            return;
        connect(screen, &QScreen::availableGeometryChanged, this, &WorkAreaFit::refit);
        if (fitNow)
            refit();
    }

    void refit()
    {
        if (!m_screen)
            return;
        const WindowPlacement placement =
            fittedPlacement(m_full, m_shortest, frameMargins(*m_window), m_screen->availableGeometry());
        if (placement.size != m_window->size())
            m_window->setFixedSize(placement.size);
    }

    QWidget* m_window;
    QSize m_full;
    int m_shortest;
    QPointer<QScreen> m_screen;
};

} // namespace

void showWindow(QWidget& window, const QString& title)
{
    // No maximise button: the window keeps its size.
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(title);
    // A normal window first, so that it is placed at its own size.
    window.setWindowState(window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // With the native window made, platforms that know the frame before showing (Windows) report
    // it in frameGeometry(), so the whole frame ends up centred and on the work area.
    window.winId();
    (new WorkAreaFit(window))->place(availableGeometryUnderPointer());
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace tolvan
