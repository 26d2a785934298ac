#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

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
    // With one screen there is nothing to choose, and the pointer's position (a round trip to the
    // X server) is not asked for.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() == 1)
        return screens.first()->availableGeometry();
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
    }

    // Sizes the window for `available` and places its frame there, by the frame the platform
    // reports now; answers that frame.
    QMargins place(const QRect& available)
    {
        const QMargins frame = frameMargins(*m_window);
        const WindowPlacement placement = fittedPlacement(m_full, m_shortest, frame, available);
        m_window->setFixedSize(placement.size);
        // move() places the frame.
        m_window->move(placement.framePosition);
        return frame;
    }

    // From now on follows the screen that the window's native window is on.
    void followScreens()
    {
        QWindow* handle = m_window->windowHandle();
        connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) { follow(screen, true); });
        follow(handle->screen(), false);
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

// How long after it is shown a window that has not been drawn is raised and activated all the same.
constexpr int kActivateWithoutPaintMs = 250;

// Raises and activates a window that is shown, once its first picture has gone to the screen: on X11
// the activation waits for the server's time and its focus change, which would otherwise come
// before that picture, and its effects (the focused button's ring) are drawn afterwards either way.
// A window already on the screen is raised and activated at once.
class FirstPaintActivation : public QObject {
public:
    explicit FirstPaintActivation(QWidget& window) : QObject(&window), m_window(&window)
    {
        window.installEventFilter(this);
        QTimer::singleShot(kActivateWithoutPaintMs, this, &FirstPaintActivation::activate);
    }

    void activate()
    {
        if (!m_window)
            return;
        QWidget* window = std::exchange(m_window, nullptr);
        window->removeEventFilter(this);
        window->raise();
        window->activateWindow();
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Queued: the picture is on its way to the screen once the paint events are handled.
        if (watched == m_window && event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, &FirstPaintActivation::activate, Qt::QueuedConnection);
        return false;
    }

private:
    QWidget* m_window;
};

void raiseAndActivate(QWidget& window)
{
    if (window.windowHandle() && window.windowHandle()->isExposed()) {
        window.raise();
        window.activateWindow();
        return;
    }
    new FirstPaintActivation(window);
}

} // namespace

void showWindow(QWidget& window, const QString& title)
{
    // No maximise button: the window keeps its size.
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window.setWindowTitle(title);
    // A normal window first, so that it is placed at its own size.
    window.setWindowState(window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // Placed before its native window is made, which is then made at its place and size: moving a
    // native window costs a configure event (on X11 a few round trips to the server before the first
    // picture). Platforms that know the frame before showing (Windows) report it in frameGeometry()
    // once the native window is made, and the window is placed again by it, so that the whole frame
    // ends up centred and on the work area.
    auto* fit = new WorkAreaFit(window);
    const QRect available = availableGeometryUnderPointer();
    const QMargins frame = fit->place(available);
    window.winId();
    if (frameMargins(window) != frame)
        fit->place(available);
    fit->followScreens();
    window.show();
    raiseAndActivate(window);
}

} // namespace tolvan
