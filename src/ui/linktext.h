#pragma once

#include "platform/platform.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tolvan {

// One piece of a message: plain text, or a link with its target.
struct TextRun {
    QString text;
    bool isLink = false;
    QString target;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Splits a message at its Markdown inline links "[text](target)": the pattern \[(.*?)\]\((.*?)\),
// case-sensitive, lazy, '.' matching anything but a line terminator (LF, CR, U+2028, U+2029).
// Each link is preceded by a plain run (empty when nothing stands before it); a plain run follows
// the last link only when text remains.
QList<TextRun> splitLinkRuns(const QString& text);

struct TextStyle {
    QString family; // empty: the toolkit's default family
    int pixelSize = 14;
    int weight = 400;
    QColor color = Qt::white;
    bool underline = false;
};

// A message drawn as one block of runs, left-aligned, wrapped at its width and clipped. Every
// character is drawn as it stands; links show the pointing hand and call onLinkTap with their
// target when clicked.
class LinkText : public QWidget {
    Q_OBJECT
public:
    LinkText(const QString& text, const TextStyle& textStyle, const TextStyle& linkStyle,
             std::function<void(const QString&)> onLinkTap, QWidget* parent = nullptr);

    const QList<TextRun>& runs() const { return m_runs; }
    // The characters as drawn.
    QString drawnText() const { return m_document.toPlainText(); }
    // The index (in runs()) of the link at a point of the widget, or -1.
    int linkAt(const QPoint& pos) const;
    // A point inside the n-th link (counting links only), or (-1,-1) when it is not drawn.
    QPoint pointInLink(int linkNumber) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QList<TextRun> m_runs;
    QTextDocument m_document;
    std::function<void(const QString&)> m_onLinkTap;
    int m_pressedLink = -1;
};

// Opens a link's target: parsed strictly as an address (RFC 3986), then handed to the launcher.
// Throws the parser's error, or "Could not launch <address>" when the launcher answers false.
QCoro::Task<void> openLink(QString target, platform::UrlLauncher& launcher);

// Starts openLink without waiting for it; a failure goes to the diagnostic output only.
void launchLink(const QString& target, platform::UrlLauncher& launcher);

} // namespace tolvan
