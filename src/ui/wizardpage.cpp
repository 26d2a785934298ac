#include "wizardpage.h"

#include "detached.h"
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
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvan {
namespace {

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
    auto* productLogo =
        new LogoImage(m_services.lookupAsset(QStringLiteral("logo_tolvan_white.svg")), 22, this);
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
    auto* makerLogo =
        new LogoImage(m_services.lookupAsset(QStringLiteral("logo_qm_horizontal_white.svg")), 40, this);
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
    if (m_cursorSet)
        QGuiApplication::restoreOverrideCursor();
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

const PanelSpec& WizardPage::specFor(WizardPhase phase)
{
    auto& panelSpec = m_specs[std::size_t(phase)];
    if (panelSpec)
        return *panelSpec;
    const AppLocalizations& texts = m_texts;
    QPointer<WizardPage> self(this);
    auto closing = [self](PageAction) {
        if (self)
            self->closeWindow();
    };
    switch (phase) {
    case WizardPhase::welcome:
        panelSpec.reset(new PanelSpec{texts.welcomeMessage(), true, texts.nextLabel(), texts.cancelLabel(),
                                      [self](PageAction a) {
                                          if (self)
                                              self->onWelcome(a);
                                      }});
        break;
    case WizardPhase::confirm:
        panelSpec.reset(new PanelSpec{texts.confirmMessage(), true, texts.uninstallLabel(),
                                      texts.cancelLabel(), [self](PageAction a) {
                                          if (self)
                                              self->onConfirm(a);
                                      }});
        break;
    case WizardPhase::success:
        panelSpec.reset(
            new PanelSpec{texts.successMessage(), false, texts.closeLabel(), texts.cancelLabel(), closing});
        break;
    case WizardPhase::protectedFolders:
        panelSpec.reset(new PanelSpec{texts.protectedFoldersMessage(), false, texts.closeLabel(),
                                      texts.cancelLabel(), closing});
        break;
    case WizardPhase::notInstalled:
        panelSpec.reset(new PanelSpec{texts.notInstalledMessage(), false, texts.closeLabel(),
                                      texts.cancelLabel(), closing});
        break;
    }
    return *panelSpec;
}

MessagePanel* WizardPage::panelFor(WizardPhase phase)
{
    MessagePanel*& panel = m_panels[std::size_t(phase)];
    if (!panel) {
        panel = new MessagePanel(specFor(phase), *m_services.launcher, m_body);
        panel->setObjectName(QStringLiteral("messagePanel"));
        if (phase == WizardPhase::protectedFolders && !m_services.outcomeLog.isEmpty())
            panel->messageText()->setAccessibleDescription(m_texts.outcomeLogDescription(m_services.outcomeLog));
        m_body->addWidget(panel);
    }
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
    if (m_services.closeWindow)
        startDetached("close", m_services.closeWindow());
}

void WizardPage::onWelcome(PageAction action)
{
    if (action == PageAction::cancel) {
        closeWindow();
    } else if (m_checkRunning) {
        m_nextHeld = true;
    } else if (m_phase == WizardPhase::welcome) {
        setPhase(WizardPhase::confirm);
    }
}

void WizardPage::onConfirm(PageAction action)
{
    if (m_busy) {
        showWaitNotice();
        return;
    }
    if (action == PageAction::cancel) {
        closeWindow();
        return;
    }
    setBusy(true, m_checkRunning);
    startDetached("confirm handler", confirmAndUninstall(QPointer<WizardPage>(this)));
}

void WizardPage::setBusy(bool uninstalling, bool checking)
{
    const bool was = isBusy();
    m_busy = uninstalling;
    m_checkRunning = checking;
    if (!m_busy) {
        m_step.clear();
        if (MessagePanel* confirm = m_panels[std::size_t(WizardPhase::confirm)])
            confirm->setStatus(QString());
    }
    if (was != isBusy()) {
        // The system's "working in the background" cursor, over the whole application.
        if (isBusy() && !m_cursorSet)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        else if (!isBusy() && m_cursorSet)
            QGuiApplication::restoreOverrideCursor();
        m_cursorSet = isBusy();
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
    if (m_busy && !m_sessionEnding) {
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
    if (!m_started) {
        m_started = true;
        // Started on the next turn of the event loop: the show event comes before the window is on
        // screen, and starting the check's process here would hold the window back.
        QMetaObject::invokeMethod(
            this, [this] { startDetached("start-up check", startupCheck(QPointer<WizardPage>(this))); },
            Qt::QueuedConnection);
    }
}

QCoro::Task<void> WizardPage::startupCheck(QPointer<WizardPage> self)
{
    if (!self)
        co_return;
    const WizardServices services = self->m_services;
    self->setBusy(self->m_busy, true);
    bool installed = false;
    std::exception_ptr failure;
    try {
        co_await services.initialise();
        if (self)
            self->m_initialised = true;
        installed = co_await services.refresh();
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
    setBusy(m_busy, false);
    m_checkCompleted = completed;
    const bool nextHeld = std::exchange(m_nextHeld, false);
    if (completed && !installed) {
        setPhase(WizardPhase::notInstalled);
        return;
    }
    if (completed)
        setPhase(WizardPhase::welcome);
    if (nextHeld && m_phase == WizardPhase::welcome)
        setPhase(WizardPhase::confirm);
}

QCoro::Task<void> WizardPage::confirmAndUninstall(QPointer<WizardPage> self)
{
    if (!self)
        co_return;
    const WizardServices services = self->m_services;
    if (!self->m_checkCompleted) {
        try {
            if (!self->m_initialised) {
                co_await services.initialise();
                if (self)
                    self->m_initialised = true;
            }
            co_await services.refresh();
            if (self)
                self->m_checkCompleted = true;
        } catch (...) {
            if (self) {
                self->setBusy(false, self->m_checkRunning);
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
        result = co_await services.uninstall(observer);
    } catch (...) {
        result = StepResult{false};
    }
    if (!self)
        co_return;
    self->setBusy(false, self->m_checkRunning);
    self->setPhase(result.success ? WizardPhase::success : WizardPhase::protectedFolders);
}

void WizardPage::paintEvent(QPaintEvent*)
{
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
