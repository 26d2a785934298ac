#include "messagepanel.h"

#include "fonts.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tolvan {

ActionButton::ActionButton(const QString& label, std::function<void()> onPress, QWidget* parent)
    : QPushButton(label.toUpper(), parent)
{
    setFixedSize(200, 40);
    setAutoDefault(true); // Enter presses the focused button, Space too
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    QFont f;
    f.setFamilies({textFontFamily()});
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // The faces are blues of the theme's accent, dark enough that the white label keeps a contrast
    // of at least 4.5:1 in every state (5.2, 6.1 and 7.9:1); the focus ring lies outside the label.
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0A6AD6; color: #FFFFFF; border: none; border-radius: 8px; }"
        "QPushButton:hover { background-color: #0A5FC4; }"
        "QPushButton:focus { border: 2px solid #9CCBFF; }"
        "QPushButton:pressed { background-color: #004EA6; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 140));
    setGraphicsEffect(shadow);
    connect(this, &QPushButton::clicked, this, [onPress = std::move(onPress)] {
        if (onPress)
            onPress();
    });
}

void ActionButton::keyPressEvent(QKeyEvent* event)
{
    // QPushButton clicks on every Enter press, repeated ones included. A repeat belongs to a press
    // that began earlier, quite possibly on another phase's button.
    const bool confirmingKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (confirmingKey && event->isAutoRepeat()) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TextStyle MessagePanel::textStyle()
{
    return TextStyle{textFontFamily(), 14, 400, Qt::white, false};
}

TextStyle MessagePanel::linkStyle()
{
    return TextStyle{QString(), 14, 400, QColor(0x02, 0x88, 0xD1), true};
}

MessagePanel::MessagePanel(const PanelSpec& panelSpec, platform::UrlLauncher& launcher, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* text = new LinkText(
        panelSpec.message, textStyle(), linkStyle(),
        [&launcher](const QString& target) { launchLink(target, launcher); }, this);
    text->setObjectName(QStringLiteral("messageText"));
    column->addWidget(text, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    const auto onAction = panelSpec.onAction;
    if (panelSpec.showCancel) {
        auto* cancel = new ActionButton(
            panelSpec.cancelLabel, [onAction] { onAction(PageAction::cancel); }, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        row->addWidget(cancel);
    }
    row->addStretch(1);
    auto* proceed = new ActionButton(
        panelSpec.proceedLabel, [onAction] { onAction(PageAction::proceed); }, this);
    proceed->setObjectName(QStringLiteral("proceedButton"));
    row->addWidget(proceed);
    column->addLayout(row);
    m_primary = proceed;
}

} // namespace tolvan
