#include "wizardpage.h"

#include "base/detached.h"
#include "fonts.h"
#include "logoimage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvan {
namespace {

// How long after it is shown an undrawn page starts the start-up check.
constexpr int kCheckWithoutPaintMs = 250;

// The page as accessibility tools see it: a widget, busy while the page is.
class PageAccessible : public QAccessibleWidget {
public:
    explicit PageAccessible(WizardPage* page)
        : QAccessibleWidget(page, page->isWindow() ? QAccessible::Window : QAccessible::Client)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = static_cast<const WizardPage*>(widget())->isBusy();
        return s;
    }
};

QAccessibleInterface* pageAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("tolvan::WizardPage") && object && object->isWidgetType())
        return new PageAccessible(static_cast<WizardPage*>(object));
    return nullptr;
}

} // namespace

PanelSpec panelSpecFor(WizardPhase phase, const AppLocalizations& texts)
{
    switch (phase) {
    case WizardPhase::welcome:
        return {texts.welcomeMessage(), true, texts.nextLabel(), texts.cancelLabel()};
    case WizardPhase::confirm:
        return {texts.confirmMessage(), true, texts.uninstallLabel(), texts.cancelLabel()};
    case WizardPhase::success:
        return {texts.successMessage(), false, texts.closeLabel(), texts.cancelLabel()};
    case WizardPhase::protectedFolders:
        return {texts.protectedFoldersMessage(), false, texts.closeLabel(), texts.cancelLabel()};
    case WizardPhase::notInstalled:
        return {texts.notInstalledMessage(), false, texts.closeLabel(), texts.cancelLabel()};
    }
    Q_UNREACHABLE();
}

WizardPage::WizardPage(WizardServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("wizardPage"));
    setFixedSize(kWidth, kHeight);
    const AppLocalizations& texts = m_texts;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* productLogo = new LogoImage(m_services.productLogo, 22, this);
    productLogo->setObjectName(QStringLiteral("productLogo"));
    auto* title = new QLabel(texts.pageTitle(), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont;
    titleFont.setFamilies({titleFontFamily()});
    titleFont.setPixelSize(30);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(titlePalette);
    auto* makerLogo = new LogoImage(m_services.makerLogo, 40, this);
    makerLogo->setObjectName(QStringLiteral("makerLogo"));

    auto* lead = new QHBoxLayout;
    lead->setSpacing(0);
    lead->addWidget(productLogo, 0, Qt::AlignVCenter);
    lead->addSpacing(12);
    lead->addWidget(title, 0, Qt::AlignVCenter);
    header->addLayout(lead);
    header->setAlignment(lead, Qt::AlignTop);
    header->addStretch(1);
    header->addWidget(makerLogo, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addStretch(1);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setFixedHeight(int(std::lround(kBodyHeight)));
    column->addWidget(m_body);
    MessagePanel* first = panelFor(m_phase);
    m_body->setCurrentWidget(first);
    // Taken over by the window when it is shown and activated.
    first->primaryButton()->setFocus(Qt::OtherFocusReason);
    qApp->installEventFilter(this);
    static const bool accessible = [] {
        QAccessible::installFactory(pageAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    // Logging off or shutting down is not held up: the window closes, and the run is cut.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this] { m_sessionEnding = true; });
}

WizardPage::~WizardPage()
{
    if (isBusy())
        QGuiApplication::restoreOverrideCursor();
}

bool WizardPage::isBusy() const
{
    return m_activity == Activity::checking || m_activity == Activity::checkingWithNextHeld ||
           m_activity == Activity::uninstalling;
}

bool WizardPage::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowDeactivate && watched == window()) {
        m_keysDown.clear(); // a release elsewhere never reaches us
        m_releasedAt.clear();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window())
        return false;
    if (type == QEvent::KeyRelease) {
        if (!key->isAutoRepeat()) {
            m_keysDown.remove(key->key());
            m_releasedAt.insert(key->key(), key->timestamp());
        }
        return false;
    }
    // QPushButton clicks on every Enter press, repeated ones included; a repeat belongs to a press
    // that began earlier, quite possibly on another phase's button, so it stops here.
    const auto released = m_releasedAt.constFind(key->key());
    const bool pairedWithRelease =
        released != m_releasedAt.constEnd() && *released != 0 && *released == key->timestamp();
    if (key->isAutoRepeat() || m_keysDown.contains(key->key()) || pairedWithRelease) {
        m_keysDown.insert(key->key()); // still held
        return true;
    }
    m_keysDown.insert(key->key());
    return false;
}

MessagePanel* WizardPage::panelFor(WizardPhase phase)
{
    MessagePanel*& panel = m_panels[std::size_t(phase)];
    if (panel)
        return panel;
    panel = new MessagePanel(panelSpecFor(phase, m_texts), *m_services.launcher, m_body);
    panel->setObjectName(QStringLiteral("messagePanel"));
    switch (phase) {
    case WizardPhase::welcome:
        connect(panel, &MessagePanel::proceedRequested, this, &WizardPage::next);
        connect(panel, &MessagePanel::cancelRequested, this, &WizardPage::cancel);
        break;
    case WizardPhase::confirm:
        connect(panel, &MessagePanel::proceedRequested, this, &WizardPage::confirm);
        connect(panel, &MessagePanel::cancelRequested, this, &WizardPage::cancel);
        break;
    case WizardPhase::success:
    case WizardPhase::protectedFolders:
    case WizardPhase::notInstalled:
        connect(panel, &MessagePanel::proceedRequested, this, &WizardPage::closeWindow);
        break;
    }
    if (phase == WizardPhase::protectedFolders && !m_services.outcomeLog.isEmpty())
        panel->messageText()->setAccessibleDescription(m_texts.outcomeLogDescription(m_services.outcomeLog));
    m_body->addWidget(panel);
    return panel;
}

void WizardPage::setPhase(WizardPhase phase)
{
    if (phase == m_phase && m_body->currentWidget() == m_panels[std::size_t(phase)])
        return; // nothing changes on screen, and the focus stays where the user put it
    m_phase = phase;
    MessagePanel* panel = panelFor(phase);
    m_body->setCurrentWidget(panel);
    panel->primaryButton()->setFocus(Qt::OtherFocusReason);
    update();
}

void WizardPage::closeWindow()
{
    window()->close();
}

void WizardPage::next()
{
    if (m_activity == Activity::checking)
        setActivity(Activity::checkingWithNextHeld);
    else if (m_activity != Activity::checkingWithNextHeld && m_phase == WizardPhase::welcome)
        setPhase(WizardPhase::confirm);
}

void WizardPage::confirm()
{
    if (m_activity == Activity::uninstalling) {
        showWaitNotice();
        return;
    }
    // Nothing is removed on the strength of a check that never answered.
    const bool checkFirst = m_activity != Activity::ready;
    setActivity(Activity::uninstalling);
    startDetached("confirm handler", confirmAndUninstall(QPointer<WizardPage>(this), checkFirst));
}

void WizardPage::cancel()
{
    if (m_activity == Activity::uninstalling) {
        showWaitNotice();
        return;
    }
    closeWindow();
}

void WizardPage::setActivity(Activity activity)
{
    const bool was = isBusy();
    m_activity = activity;
    if (activity != Activity::uninstalling) {
        m_step.clear();
        if (MessagePanel* panel = m_panels[std::size_t(WizardPhase::confirm)])
            panel->setStatus(QString());
    }
    if (was != isBusy()) {
        // The system's "working in the background" cursor, over the whole application.
        if (isBusy())
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        else
            QGuiApplication::restoreOverrideCursor();
        QAccessible::State changed;
        changed.busy = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void WizardPage::showStep(UninstallStep step)
{
    switch (step) {
    case UninstallStep::runningUninstaller: m_step = m_texts.runningUninstallerStatus(); break;
    case UninstallStep::removing: m_step = m_texts.removingStatus(); break;
    case UninstallStep::checking: m_step = m_texts.checkingStatus(); break;
    }
    panelFor(WizardPhase::confirm)->setStatus(m_step);
}

void WizardPage::showWaitNotice()
{
    const QString notice = m_texts.pleaseWaitNotice();
    panelFor(WizardPhase::confirm)->setStatus(m_step.isEmpty() ? notice : m_step + QLatin1Char(' ') + notice);
}

void WizardPage::closeEvent(QCloseEvent* event)
{
    if (m_activity == Activity::uninstalling && !m_sessionEnding) {
        // A half-finished uninstallation would leave the user without its outcome.
        event->ignore();
        showWaitNotice();
        return;
    }
    QWidget::closeEvent(event);
}

void WizardPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_activity == Activity::notStarted) {
        // The check's process starts once the page has been drawn: the show event comes before the
        // window is on screen, and starting a process first would hold its first picture back. A
        // page that is shown but not drawn (the screen locked, say) starts it a little later.
        m_checkAwaitsPaint = true;
        QTimer::singleShot(kCheckWithoutPaintMs, this, &WizardPage::startCheckOnce);
    }
}

void WizardPage::startCheckOnce()
{
    m_checkAwaitsPaint = false;
    if (m_activity == Activity::notStarted) // once, however often the page was shown
        startDetached("start-up check", startupCheck(QPointer<WizardPage>(this)));
}

QCoro::Task<void> WizardPage::startupCheck(QPointer<WizardPage> self)
{
    if (!self)
        co_return;
    const auto check = self->m_services.check;
    self->setActivity(Activity::checking);
    bool installed = false;
    std::exception_ptr failure;
    try {
        installed = co_await check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->checkEnded(!failure, installed);
    // A failed check leaves the page on the welcome text, without a message; the error itself goes
    // to the report of uncaught errors.
    if (failure)
        std::rethrow_exception(failure);
}

void WizardPage::checkEnded(bool completed, bool installed)
{
    if (m_activity != Activity::checking && m_activity != Activity::checkingWithNextHeld)
        return; // confirmed meanwhile: the uninstallation checks for itself
    const bool nextHeld = m_activity == Activity::checkingWithNextHeld;
    setActivity(completed ? Activity::ready : Activity::checkFailed);
    if (completed && !installed) {
        setPhase(WizardPhase::notInstalled);
        return;
    }
    if (completed)
        setPhase(WizardPhase::welcome);
    if (nextHeld && m_phase == WizardPhase::welcome)
        setPhase(WizardPhase::confirm);
}

QCoro::Task<void> WizardPage::confirmAndUninstall(QPointer<WizardPage> self, bool checkFirst)
{
    if (!self)
        co_return;
    const auto check = self->m_services.check;
    const auto uninstall = self->m_services.uninstall;
    if (checkFirst) {
        try {
            co_await check();
        } catch (...) {
            if (self) {
                self->setActivity(Activity::checkFailed);
                self->setPhase(WizardPhase::protectedFolders);
            }
            co_return;
        }
    }
    StepResult result;
    try {
        const UninstallObserver observer = [self](UninstallStep step) {
            if (self)
                self->showStep(step);
        };
        result = co_await uninstall(observer);
    } catch (...) {
        result = StepResult{false};
    }
    if (!self)
        co_return;
    self->setActivity(Activity::ready);
    self->setPhase(result.success ? WizardPhase::success : WizardPhase::protectedFolders);
    // The registered uninstaller's windows (and its elevation prompt) took the foreground while it
    // worked: the outcome comes back to the front, with the keyboard on its button. Where the
    // system refuses (the user went on to another program), it flashes the taskbar button instead.
    self->window()->activateWindow();
}

void WizardPage::paintEvent(QPaintEvent*)
{
    if (m_checkAwaitsPaint) {
        // Started after this picture has gone to the screen, on the next turn of the event loop.
        m_checkAwaitsPaint = false;
        QMetaObject::invokeMethod(this, &WizardPage::startCheckOnce, Qt::QueuedConnection);
    }
    QPainter painter(this);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0.0, QColor(0x2A, 0x2A, 0x33));
    gradient.setColorAt(1.0, QColor(0x10, 0x10, 0x13));
    // In bands of 64 rows: Qt's raster engine hands a gradient fill of more rows to a pool of
    // threads that it starts for it, which costs the first window two threads and their memory
    // for a few hundred microseconds of painting. The gradient is the page's, so the pixels are
    // the same either way.
    constexpr int kBand = 64;
    const QRect area = rect();
    for (int top = area.top(); top <= area.bottom(); top += kBand)
        painter.fillRect(QRect(area.left(), top, area.width(), std::min(kBand, area.bottom() + 1 - top)), gradient);
}

} // namespace tolvan
