#pragma once

#include <QByteArray>
#include <QSvgRenderer>
#include <QWidget>

namespace tolvan {

// An SVG drawn in a box of the given height and the width its aspect ratio gives: scaled to fit,
// centred, clipped, in its own colours. Accessibility tools see an image named "Tolvan Logo".
class LogoImage : public QWidget {
    Q_OBJECT
public:
    LogoImage(const QByteArray& svg, qreal height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer m_renderer;
};

} // namespace tolvan
