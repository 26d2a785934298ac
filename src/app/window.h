#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tolvan {

enum class TitleBarStyle { normal, hidden };

// The native window, one request at a time. Sizes and positions are logical pixels; size and
// position requests carry the view's device pixel ratio for facilities that work in physical ones.
class WindowFacility {
public:
    virtual ~WindowFacility() = default;
    virtual QCoro::Task<void> initialise() = 0;
    virtual QCoro::Task<void> waitUntilReadyToShow() = 0;
    virtual QCoro::Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisible) = 0;
    virtual QCoro::Task<bool> isFullScreen() = 0;
    virtual QCoro::Task<bool> isMaximized() = 0;
    virtual QCoro::Task<bool> isMinimized() = 0;
    virtual QCoro::Task<void> setFullScreen(bool fullScreen) = 0;
    virtual QCoro::Task<void> unmaximize() = 0;
    virtual QCoro::Task<void> restore() = 0;
    virtual QCoro::Task<QRect> bounds() = 0;
    virtual QCoro::Task<void> setBounds(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                                        std::optional<int> height, bool animate, qreal devicePixelRatio) = 0;
    virtual QCoro::Task<void> setMinimumSize(QSize size, qreal devicePixelRatio) = 0;
    virtual QCoro::Task<void> setMaximumSize(QSize size, qreal devicePixelRatio) = 0;
    virtual QCoro::Task<void> setBackgroundColor(QColor argb) = 0;
    virtual QCoro::Task<void> setSkipTaskbar(bool skip) = 0;
    virtual QCoro::Task<void> setTitle(QString title) = 0;
    virtual QCoro::Task<void> show(bool inactive) = 0;
    virtual QCoro::Task<void> focus() = 0;
    virtual QCoro::Task<void> close() = 0;
};

struct Display {
    QSize size;
    std::optional<QPoint> visiblePosition; // the work area's top-left corner
    std::optional<QSize> visibleSize;      // the work area's size
};

class ScreenFacility {
public:
    virtual ~ScreenFacility() = default;
    virtual QCoro::Task<QPoint> cursorPosition() = 0;
    virtual QCoro::Task<QList<Display>> displays() = 0;
    virtual QCoro::Task<Display> primaryDisplay() = 0;
};

// Where a window of this size goes: centred in the work area of the first display whose rectangle
// (work-area position, full size) holds the pointer, else of the primary display.
QPoint centredPosition(QSize window, const QList<Display>& displays, const Display& primary, QPoint pointer);

struct WindowSetup {
    QSize size{800, 694};
    QColor background{0, 0, 0, 0};
    bool skipTaskbar = false;
    QString title;
    qreal devicePixelRatio = 1.0;
};

// The window set-up, one request after the other; a failing request ends it there.
QCoro::Task<void> setUpWindow(WindowFacility& window, ScreenFacility& screens, WindowSetup setup,
                              std::function<void()> onWindowReady);

// Restores a minimised window, shows it active and gives it the keyboard focus.
QCoro::Task<void> onWindowReady(WindowFacility& window);

// The facility over a top-level widget.
class WidgetWindowFacility final : public WindowFacility {
public:
    explicit WidgetWindowFacility(QWidget* window) : m_window(window) {}
    QCoro::Task<void> initialise() override;
    QCoro::Task<void> waitUntilReadyToShow() override;
    QCoro::Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisible) override;
    QCoro::Task<bool> isFullScreen() override;
    QCoro::Task<bool> isMaximized() override;
    QCoro::Task<bool> isMinimized() override;
    QCoro::Task<void> setFullScreen(bool fullScreen) override;
    QCoro::Task<void> unmaximize() override;
    QCoro::Task<void> restore() override;
    QCoro::Task<QRect> bounds() override;
    QCoro::Task<void> setBounds(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                                std::optional<int> height, bool animate, qreal devicePixelRatio) override;
    QCoro::Task<void> setMinimumSize(QSize size, qreal devicePixelRatio) override;
    QCoro::Task<void> setMaximumSize(QSize size, qreal devicePixelRatio) override;
    QCoro::Task<void> setBackgroundColor(QColor argb) override;
    QCoro::Task<void> setSkipTaskbar(bool skip) override;
    QCoro::Task<void> setTitle(QString title) override;
    QCoro::Task<void> show(bool inactive) override;
    QCoro::Task<void> focus() override;
    QCoro::Task<void> close() override;

private:
    QWidget& window();
    QPointer<QWidget> m_window;
};

// Screens as Qt reports them.
class QtScreenFacility final : public ScreenFacility {
public:
    QCoro::Task<QPoint> cursorPosition() override;
    QCoro::Task<QList<Display>> displays() override;
    QCoro::Task<Display> primaryDisplay() override;
};

} // namespace tolvan
