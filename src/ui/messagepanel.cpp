#include "messagepanel.h"

#include "fonts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolvan {

ActionButton::ActionButton(const QString& label, QWidget* parent) : QPushButton(label.toUpper(), parent)
{
    setFixedSize(200, 40);
    setAutoDefault(true); // Enter presses the focused button, Space too
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    // The label is the packed Nunito Sans SemiBold as it is. Its family holds only that face, which
    // every system gives for Normal; asked for DemiBold, Windows' GDI would embolden it once more,
    // since the face does not call itself bold.
    QFont f;
    f.setFamilies({textFontFamily()});
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    setFont(f);
    setAttribute(Qt::WA_Hover); // repainted as the pointer comes and goes
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 140));
    setGraphicsEffect(shadow);
}

void ActionButton::paintEvent(QPaintEvent*)
{
    // Painted here rather than by a style sheet, whose machinery the first window would otherwise
    // load. The faces are blues of the theme's accent, dark enough that the white label keeps a
    // contrast of at least 4.5:1 in every state (5.2, 6.1 and 7.9:1).
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor face = isDown()       ? QColor(0x00, 0x4E, 0xA6)
                        : underMouse() ? QColor(0x0A, 0x5F, 0xC4)
                                       : QColor(0x0A, 0x6A, 0xD6);
    const qreal w = width(), h = height(), radius = 8;
    QPainterPath faceShape;
    if (!hasFocus()) {
        faceShape.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
        painter.fillPath(faceShape, face);
    } else {
        // The focus ring, 2 px wide, lies inside the face's edge and outside the label: the face
        // reaches to the middle of the ring, which is laid over it as four straight strips and,
        // at each corner, two eighths of a circle, each strip with the corner halves next to it.
        const qreal ring = 2, inner = 2 * radius - ring;
        faceShape.addRoundedRect(QRectF(ring / 2, ring / 2, w - ring, h - ring), radius - ring / 2,
                                 radius - ring / 2);
        painter.fillPath(faceShape, face);
        const QColor ringColor(0x9C, 0xCB, 0xFF);
        QPen pen(ringColor, ring, Qt::SolidLine, Qt::SquareCap);
        const auto arc = [&](qreal x, qreal y, int startDegrees, int spanDegrees) {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawArc(QRectF(x, y, inner, inner), startDegrees * 16, spanDegrees * 16);
        };
        const auto strip = [&](const QRectF& r) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ringColor);
            painter.drawRect(r);
        };
        const qreal left = ring / 2, top = ring / 2, right = w - inner - ring / 2,
                    bottom = h - inner - ring / 2;
        strip(QRectF(radius, h - ring, w - 2 * radius, ring));
        arc(left, bottom, -90, -45);
        arc(right, bottom, -90, 45);
        strip(QRectF(w - ring, radius, ring, h - 2 * radius));
        arc(right, top, 45, -45);
        arc(right, bottom, 315, 45);
        strip(QRectF(0, radius, ring, h - 2 * radius));
        arc(left, top, 135, 45);
        arc(left, bottom, 180, 45);
        strip(QRectF(radius, 0, w - 2 * radius, ring));
        arc(left, top, 135, -45);
        arc(right, top, 45, 45);
    }
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

namespace {

class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(StatusLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const StatusLine*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* statusLineAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("tolvan::StatusLine") && object && object->isWidgetType())
        return new StatusLineAccessible(static_cast<StatusLine*>(object));
    return nullptr;
}

} // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(statusLineAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    const TextStyle style = MessagePanel::textStyle();
    setFont(fontOf(style));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, style.color);
    setPalette(p);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void StatusLine::setStatus(const QString& text)
{
    if (text == this->text())
        return;
    // QLabel tells accessibility tools of the change of name, which screen readers announce for a
    // status bar.
    setText(text);
    setVisible(!text.isEmpty());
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

    auto* text = new LinkText(panelSpec.message, textStyle(), linkStyle(), this);
    text->setObjectName(QStringLiteral("messageText"));
    connect(text, &LinkText::linkActivated, this,
            [&launcher](const QString& target) { launchLink(target, launcher); });
    column->addWidget(text, 1);
    m_text = text;

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    if (panelSpec.showCancel) {
        auto* cancel = new ActionButton(panelSpec.cancelLabel, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel, &QPushButton::clicked, this, &MessagePanel::cancelRequested);
        row->addWidget(cancel);
    }
    row->addStretch(1);
    auto* proceed = new ActionButton(panelSpec.proceedLabel, this);
    proceed->setObjectName(QStringLiteral("proceedButton"));
    connect(proceed, &QPushButton::clicked, this, &MessagePanel::proceedRequested);
    row->addWidget(proceed);
    column->addLayout(row);
    m_primary = proceed;
}

void MessagePanel::setStatus(const QString& text)
{
    if (!m_status) {
        if (text.isEmpty())
            return;
        m_status = new StatusLine(this);
        m_status->setObjectName(QStringLiteral("statusLine"));
        // Right under the message, a blank line below its last one; the free space goes below.
        m_status->setContentsMargins(0, 19, 0, 0);
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->setStretchFactor(m_text, 0);
        column->insertWidget(1, m_status);
        column->insertStretch(2, 1);
    }
    m_status->setStatus(text);
}

} // namespace tolvan
