#include "pictures.h"

#include "theme.h"
#include "ui/messagepanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <qcoro/qcorosignal.h>

namespace tolvan {
namespace {

QCoro::Task<bool> installed()
{
    co_return true;
}

QCoro::Task<StepResult> succeeded(UninstallObserver)
{
    co_return StepResult{true};
}

WizardServices standIns(const PictureAssets& assets)
{
    WizardServices services;
    services.check = installed;
    services.uninstall = succeeded;
    services.productLogo = assets.productLogo;
    services.makerLogo = assets.makerLogo;
    services.launcher = assets.launcher;
    return services;
}

// An uninstallation that tells its first step and then waits until it is let go.
class HeldUninstall : public QObject {
    Q_OBJECT
public:
    QCoro::Task<StepResult> run(UninstallObserver observer)
    {
        observer(UninstallStep::runningUninstaller);
        if (!m_released)
            co_await qCoro(this, &HeldUninstall::released);
        co_return StepResult{true};
    }
    void release()
    {
        m_released = true;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();

private:
    bool m_released = false;
};

// Runs the event loop until the condition holds, for five seconds at most; answers whether it
// holds. The offscreen platform exposes and activates a window a few turns after it is shown.
template <typename Condition> bool waitFor(Condition condition)
{
    if (condition())
        return true;
    const QDeadlineTimer deadline(5000);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(deadline.remainingTime()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return condition();
}

bool waitUntilActive(QWidget& window)
{
    return waitFor([&window] { return window.windowHandle() && window.windowHandle()->isActive(); });
}

bool waitUntilExposed(QWidget& window)
{
    return waitFor([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

QImage render(QWidget& widget, qreal dpr)
{
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        widget.render(&painter);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// The page's proceed button on screen (the page keeps the panels of earlier phases, hidden).
QPushButton* shownProceedButton(WizardPage& page)
{
    for (QPushButton* button : page.findChildren<QPushButton*>(QStringLiteral("proceedButton")))
        if (button->isVisible())
            return button;
    return nullptr;
}

} // namespace

QImage phasePicture(WizardPhase phase, qreal dpr, const PictureAssets& assets)
{
    WizardPage window(standIns(assets));
    window.show();
    if (!waitUntilActive(window))
        return {};
    QCoreApplication::processEvents(); // the start-up check ends at once
    window.setPhase(phase);
    QCoreApplication::processEvents();
    return render(window, dpr);
}

QImage workingPicture(qreal dpr, const PictureAssets& assets)
{
    HeldUninstall work;
    WizardServices services = standIns(assets);
    services.uninstall = [&work](UninstallObserver observer) { return work.run(std::move(observer)); };
    QImage picture;
    {
        WizardPage window(std::move(services));
        window.show();
        if (!waitUntilActive(window))
            return {};
        QCoreApplication::processEvents();
        window.setPhase(WizardPhase::confirm);
        QCoreApplication::processEvents();
        if (QPushButton* uninstall = shownProceedButton(window))
            uninstall->click();
        QCoreApplication::processEvents();
        picture = render(window, dpr);
    }
    // The page is gone; the procedure ends with nothing left to tell.
    work.release();
    QCoreApplication::processEvents();
    return picture;
}

QImage panelPicture(WizardPhase phase, qreal dpr, const PictureAssets& assets)
{
    MessagePanel panel(panelSpecFor(phase, AppLocalizations()), *assets.launcher);
    panel.setPalette(darkPalette());
    panel.setAutoFillBackground(true);
    panel.resize(740, 382);
    panel.show();
    if (!waitUntilExposed(panel))
        return {};
    return render(panel, dpr);
}

} // namespace tolvan

#include "pictures.moc"
