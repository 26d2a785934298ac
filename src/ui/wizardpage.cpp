#include "wizardpage.h"

#include "logoimage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tolvan {

QString enumText(WizardPhase phase)
{
    switch (phase) {
    case WizardPhase::welcome:
        return QStringLiteral("WizardPhase.welcome");
    case WizardPhase::confirm:
        return QStringLiteral("WizardPhase.confirm");
    case WizardPhase::success:
        return QStringLiteral("WizardPhase.success");
    case WizardPhase::protectedFolders:
        return QStringLiteral("WizardPhase.protectedFolders");
    case WizardPhase::notInstalled:
        return QStringLiteral("WizardPhase.notInstalled");
    }
    return {};
}

WizardPage::WizardPage(WizardServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("wizardPage"));
    setFixedSize(kWidth, kHeight);
    const AppLocalizations& texts = activeLocalizations();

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
    titleFont.setFamilies({QStringLiteral("Montserrat")});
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

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setFixedHeight(int(std::lround(kBodyHeight)));
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body);
    showPanel();
}

const PanelSpec& WizardPage::specFor(WizardPhase phase)
{
    auto& panelSpec = m_specs[std::size_t(phase)];
    if (panelSpec)
        return *panelSpec;
    ++m_specBuilds[std::size_t(phase)];
    const AppLocalizations& texts = activeLocalizations();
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

void WizardPage::showPanel()
{
    if (m_panel) {
        // The old panel may be the one whose button is being handled: let it go after the event.
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = new MessagePanel(specFor(m_phase), *m_services.launcher, m_body);
    m_panel->setObjectName(QStringLiteral("messagePanel"));
    m_body->layout()->addWidget(m_panel);
    m_panel->show();
}

void WizardPage::setPhase(WizardPhase phase)
{
    m_phase = phase;
    showPanel();
    update();
}

void WizardPage::closeWindow()
{
    if (m_services.closeWindow)
        m_services.closeWindow();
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
    if (m_busy)
        return;
    if (action == PageAction::cancel) {
        closeWindow();
        return;
    }
    m_busy = true;
    confirmAndUninstall(QPointer<WizardPage>(this));
}

void WizardPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        startupCheck(QPointer<WizardPage>(this));
    }
}

QCoro::Task<void> WizardPage::startupCheck(QPointer<WizardPage> self)
{
    const WizardServices services = self->m_services;
    self->m_checkRunning = true;
    bool installed = false;
    bool completed = false;
    try {
        co_await services.initialise();
        if (self)
            self->m_initialised = true;
        installed = co_await services.refresh();
        completed = true;
    } catch (...) {
        // A failed check leaves the page on the welcome text, without a message.
    }
    if (!self)
        co_return;
    self->m_checkRunning = false;
    self->m_checkCompleted = completed;
    const bool nextHeld = std::exchange(self->m_nextHeld, false);
    if (completed && !installed) {
        self->setPhase(WizardPhase::notInstalled);
        co_return;
    }
    if (completed)
        self->setPhase(WizardPhase::welcome);
    if (nextHeld && self->m_phase == WizardPhase::welcome)
        self->setPhase(WizardPhase::confirm);
}

QCoro::Task<void> WizardPage::confirmAndUninstall(QPointer<WizardPage> self)
{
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
                self->m_busy = false;
                self->setPhase(WizardPhase::protectedFolders);
            }
            co_return;
        }
    }
    StepResult result;
    try {
        result = co_await services.uninstall();
    } catch (...) {
        result = StepResult{false, false};
    }
    if (!self)
        co_return;
    self->m_busy = false;
    self->setPhase(result.success ? WizardPhase::success : WizardPhase::protectedFolders);
}

void WizardPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0.0, QColor(0x2A, 0x2A, 0x33));
    gradient.setColorAt(1.0, QColor(0x10, 0x10, 0x13));
    painter.fillRect(rect(), gradient);
}

} // namespace tolvan
