#pragma once

#include "platform/platform.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QHash>
#include <QTextDocument>
#include <QWidget>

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

// The font of a style: its family (the toolkit's default when empty), size, weight and underline.
QFont fontOf(const TextStyle& style);

// A message drawn as one block of runs, left-aligned, wrapped at its width and clipped. Every
// character is drawn as it stands; links show the pointing hand and, when clicked (press and
// release on the same link), emit linkActivated with their target. Opening it is up to whoever
// shows the text.
//
// Keyboard: Tab and Backtab move through the links (a text without links takes no focus); the
// focused link shows a focus ring, and Enter or Space opens it. Accessibility tools see the whole
// text as the element's name and each link as a child of role Link, named by its visible text,
// whose press action opens it.
class LinkText : public QWidget {
    Q_OBJECT
public:
    LinkText(const QString& text, const TextStyle& textStyle, const TextStyle& linkStyle,
             QWidget* parent = nullptr);

    // The characters as drawn: the text with each link written as its link text.
    QString plainText() const { return m_document.toPlainText(); }
    int linkCount() const { return int(m_links.size()); }
    QString linkText(int link) const;
    // Where the link is drawn, in widget coordinates: one rectangle per line it covers, clipped to
    // the widget (empty when it lies outside).
    QList<QRect> linkRects(int link) const;
    // The link that has the keyboard focus, or -1.
    int focusedLink() const { return hasFocus() ? m_focusedLink : -1; }
    void focusLink(int link);
    // Emits linkActivated with the link's target, as a click on it does.
    void activateLink(int link);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void linkActivated(const QString& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Link {
        QString text;
        QString target;
        int from = 0; // character positions in the document
        int to = 0;
    };
    int linkAt(const QPoint& pos) const;
    void announceFocus();

    QList<Link> m_links;
    // The text, laid out at the last width measured; laidOut() lays it out at the widget's own
    // when it is asked for, so a resize lays nothing out: the layout has most often just measured
    // the new width (heightForWidth), which the document then already has.
    const QTextDocument& laidOut() const;
    mutable QTextDocument m_document;
    mutable QHash<int, int> m_heights; // heightForWidth's answers by width
    int m_pressedLink = -1;
    int m_focusedLink = -1;
};

// Opens a link's target: parsed strictly as an address (RFC 3986), then handed to the launcher.
// Throws the parser's error, or "Could not launch <address>" when the launcher answers false.
void openLink(const QString& target, platform::UrlLauncher& launcher);

// openLink for a link the user activated: a failure goes to standard error only, reported as a
// detached task's is (reportUncaught), and nothing else changes.
void launchLink(const QString& target, platform::UrlLauncher& launcher);

} // namespace tolvan
