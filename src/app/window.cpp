#include "window.h"

#include "platform/error.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <coroutine>

#include <cmath>

namespace tolvan {

QPoint centredPosition(QSize window, const QList<Display>& displays, const Display& primary, QPoint pointer)
{
    const Display* chosen = &primary;
    for (const Display& d : displays) {
        if (QRect(d.visiblePosition.value_or(QPoint(0, 0)), d.size).contains(pointer)) {
            chosen = &d;
            break;
        }
    }
    const QSize area = chosen->visibleSize.value_or(chosen->size);
    const QPoint origin = chosen->visiblePosition.value_or(QPoint(0, 0));
    const double x = origin.x() + area.width() / 2.0 - window.width() / 2.0;
    const double y = origin.y() + area.height() / 2.0 - window.height() / 2.0;
    return QPoint(int(std::floor(x)), int(std::floor(y)));
}

QCoro::Task<void> setUpWindow(WindowFacility& window, ScreenFacility& screens, WindowSetup setup,
                              std::function<void()> onReady)
{
    co_await window.waitUntilReadyToShow();
    co_await window.setTitleBarStyle(TitleBarStyle::normal, true);
    // Each answer in a variable of its own: g++ 12 mishandles a co_await inside an if condition
    // once the awaited task really suspends.
    const bool fullScreen = co_await window.isFullScreen();
    if (fullScreen)
        co_await window.setFullScreen(false);
    const bool maximized = co_await window.isMaximized();
    if (maximized)
        co_await window.unmaximize();
    const bool minimized = co_await window.isMinimized();
    if (minimized)
        co_await window.restore();
    co_await window.setBounds(std::nullopt, std::nullopt, setup.size.width(), setup.size.height(), false,
                              setup.devicePixelRatio);

    const QRect current = co_await window.bounds();
    const Display primary = co_await screens.primaryDisplay();
    const QList<Display> all = co_await screens.displays();
    const QPoint pointer = co_await screens.cursorPosition();
    const QPoint position = centredPosition(current.size(), all, primary, pointer);
    co_await window.setBounds(position.x(), position.y(), std::nullopt, std::nullopt, false,
                              setup.devicePixelRatio);

    co_await window.setMinimumSize(setup.size, setup.devicePixelRatio);
    co_await window.setMaximumSize(setup.size, setup.devicePixelRatio);
    co_await window.setBackgroundColor(setup.background);
    co_await window.setSkipTaskbar(setup.skipTaskbar);
    co_await window.setTitle(setup.title);
    if (onReady)
        onReady();
}

QCoro::Task<void> onWindowReady(WindowFacility& window)
{
    const bool minimized = co_await window.isMinimized();
    if (minimized)
        co_await window.restore();
    co_await window.show(false);
    co_await window.focus();
}

namespace {
// A request's reply arrives on a later turn of the event loop, as it does from a native window
// manager: whoever started the set-up goes on meanwhile. (A posted call, not a QTimer awaited in a
// frame: QCoro 0.8 would destroy such a timer inside its own timeout signal.)
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

QCoro::Task<void> reply()
{
    co_await NextTurn{};
}
} // namespace

QWidget& WidgetWindowFacility::window()
{
    if (!m_window)
        throw Error(QStringLiteral("The window is gone"));
    return *m_window;
}

QCoro::Task<void> WidgetWindowFacility::initialise()
{
    window();
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::waitUntilReadyToShow()
{
    window().winId(); // the native window exists from here on
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setTitleBarStyle(TitleBarStyle style, bool windowButtonVisible)
{
    // The window type (Qt::Tool skips the taskbar) stays; the hints are set anew.
    Qt::WindowFlags flags = window().windowFlags() & Qt::WindowType_Mask;
    if (flags != Qt::Tool)
        flags = Qt::Window;
    if (style == TitleBarStyle::hidden) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint;
        if (windowButtonVisible)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    }
    window().setWindowFlags(flags);
    co_await reply();
}

QCoro::Task<bool> WidgetWindowFacility::isFullScreen()
{
    const bool on = window().windowState().testFlag(Qt::WindowFullScreen);
    co_await reply();
    co_return on;
}

QCoro::Task<bool> WidgetWindowFacility::isMaximized()
{
    const bool on = window().windowState().testFlag(Qt::WindowMaximized);
    co_await reply();
    co_return on;
}

QCoro::Task<bool> WidgetWindowFacility::isMinimized()
{
    const bool on = window().windowState().testFlag(Qt::WindowMinimized);
    co_await reply();
    co_return on;
}

QCoro::Task<void> WidgetWindowFacility::setFullScreen(bool fullScreen)
{
    QWidget& w = window();
    w.setWindowState(fullScreen ? w.windowState() | Qt::WindowFullScreen
                                : w.windowState() & ~Qt::WindowFullScreen);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::unmaximize()
{
    QWidget& w = window();
    w.setWindowState(w.windowState() & ~Qt::WindowMaximized);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::restore()
{
    QWidget& w = window();
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    co_await reply();
}

QCoro::Task<QRect> WidgetWindowFacility::bounds()
{
    const QRect geometry = window().geometry();
    co_await reply();
    co_return geometry;
}

QCoro::Task<void> WidgetWindowFacility::setBounds(std::optional<int> x, std::optional<int> y,
                                                  std::optional<int> width, std::optional<int> height, bool,
                                                  qreal)
{
    // Qt speaks logical pixels already: the ratio is not needed here.
    QWidget& w = window();
    if (width || height)
        w.resize(width.value_or(w.width()), height.value_or(w.height()));
    if (x || y)
        w.move(x.value_or(w.x()), y.value_or(w.y()));
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setMinimumSize(QSize size, qreal)
{
    window().setMinimumSize(size);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setMaximumSize(QSize size, qreal)
{
    window().setMaximumSize(size);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setBackgroundColor(QColor argb)
{
    // The colour of the native window behind the page. The window stays opaque (a translucent one
    // would cost a compositor round trip on every frame): the page paints every pixel of it anyway.
    QWidget& w = window();
    QPalette palette = w.palette();
    palette.setColor(QPalette::Window, argb);
    w.setPalette(palette);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setSkipTaskbar(bool skip)
{
    QWidget& w = window();
    const Qt::WindowFlags hints = w.windowFlags() & ~Qt::WindowType_Mask;
    w.setWindowFlags(hints | (skip ? Qt::Tool : Qt::Window));
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::setTitle(QString title)
{
    window().setWindowTitle(title);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::show(bool inactive)
{
    QWidget& w = window();
    w.setAttribute(Qt::WA_ShowWithoutActivating, inactive);
    w.show();
    if (!inactive) {
        w.raise();
        w.activateWindow();
    }
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::focus()
{
    QWidget& w = window();
    w.activateWindow();
    // The window's own focus widget (the page's primary button) keeps the focus; only a window
    // without one takes it itself.
    if (QWidget* inside = w.focusWidget())
        inside->setFocus(Qt::ActiveWindowFocusReason);
    else
        w.setFocus(Qt::ActiveWindowFocusReason);
    co_await reply();
}

QCoro::Task<void> WidgetWindowFacility::close()
{
    // Answered before the window goes: closing the last window ends the program, and a request
    // still waiting for its answer then would never finish (its frame would outlive the program).
    co_await reply();
    window().close();
}

namespace {
Display displayOf(const QScreen* screen)
{
    if (!screen)
        return Display{};
    const QRect work = screen->availableGeometry();
    return Display{screen->size(), work.topLeft(), work.size()};
}
} // namespace

QCoro::Task<QPoint> QtScreenFacility::cursorPosition()
{
    co_return QCursor::pos();
}

QCoro::Task<QList<Display>> QtScreenFacility::displays()
{
    QList<Display> out;
    for (const QScreen* s : QGuiApplication::screens())
        out.append(displayOf(s));
    co_return out;
}

QCoro::Task<Display> QtScreenFacility::primaryDisplay()
{
    co_return displayOf(QGuiApplication::primaryScreen());
}

} // namespace tolvan
