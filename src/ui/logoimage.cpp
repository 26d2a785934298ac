/*
 * Draws an SVG logo in a widget whose fixed size is worked out once from the picture's view box,
 * and registers its accessible image role with Qt.
 */
#include "logoimage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace tolvan {
namespace {

QAccessibleInterface* logoAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("tolvan::LogoImage") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic,
                                     QStringLiteral("Tolvan Logo"));
    // Null tells Qt that this factory does not handle the object, so others get their turn.
    return nullptr;
}

} // namespace

LogoImage::LogoImage(const QByteArray& svg, qreal height, QWidget* parent) : QWidget(parent), m_renderer(svg)
{
    static const bool installed = [] {
        QAccessible::installFactory(logoAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    const QRectF box = m_renderer.viewBoxF();
    // A view box without height counts as square, which avoids dividing by zero.
    const qreal aspect = box.height() > 0 ? box.width() / box.height() : 1.0;
    setFixedSize(int(std::ceil(height * aspect)), int(std::ceil(height)));
    setAccessibleName(QStringLiteral("Tolvan Logo"));
    setAttribute(Qt::WA_TranslucentBackground);
}

void LogoImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    const QRectF box = m_renderer.viewBoxF();
    if (box.isEmpty())
        return;
    // Rounding up can leave the widget slightly too wide: a 100 by 30 box at height 22 gives 74 by
    // 22, the drawing takes 73.33, and the rest is split between both sides.
    QSizeF fitted = box.size().scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    m_renderer.render(&painter, target);
}

} // namespace tolvan
