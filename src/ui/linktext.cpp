#include "linktext.h"

#include "base/detached.h"
#include "base/error.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace tolvan {

namespace {

bool isLineTerminator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

struct LinkMatch {
    qsizetype end = -1; // one past the closing ")"; -1: no link starts here
    qsizetype closeBracket = 0;
};

// The link "[text](target)" that starts with the "[" at start, neither part crossing a line:
// the shortest text after which "](" opens a target that a ")" closes on the same line, and
// the shortest such target.
LinkMatch linkAt(const QString& text, qsizetype start)
{
    for (qsizetype close = start + 1; close < text.size() && !isLineTerminator(text[close]); ++close) {
        if (text[close] != u']' || close + 1 >= text.size() || text[close + 1] != u'(')
            continue;
        for (qsizetype end = close + 2; end < text.size() && !isLineTerminator(text[end]); ++end) {
            if (text[end] == u')')
                return LinkMatch{end + 1, close};
        }
    }
    return {};
}

} // namespace

QList<TextRun> splitLinkRuns(const QString& text)
{
    // A plain scan rather than a regular expression: the welcome page splits its text before the
    // window shows, and PCRE2's compiler and JIT would add half a megabyte to the first window.
    QList<TextRun> runs;
    qsizetype position = 0;
    for (qsizetype start = text.indexOf(u'['); start >= 0; start = text.indexOf(u'[', start + 1)) {
        const LinkMatch link = linkAt(text, start);
        if (link.end < 0)
            continue;
        runs.append(TextRun{text.mid(position, start - position), false, {}});
        runs.append(TextRun{text.mid(start + 1, link.closeBracket - start - 1), true,
                            text.mid(link.closeBracket + 2, link.end - link.closeBracket - 3)});
        position = link.end;
        start = link.end - 1;
    }
    if (position < text.size())
        runs.append(TextRun{text.mid(position), false, {}});
    return runs;
}

QFont fontOf(const TextStyle& style)
{
    QFont font;
    if (!style.family.isEmpty())
        font.setFamilies({style.family});
    font.setPixelSize(style.pixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setUnderline(style.underline);
    return font;
}

namespace {

QTextCharFormat formatOf(const TextStyle& style)
{
    QTextCharFormat f;
    f.setFont(fontOf(style), QTextCharFormat::FontPropertiesAll);
    f.setForeground(style.color);
    return f;
}

QColor focusRingColor()
{
    return QColor(0x9C, 0xCB, 0xFF);
}

// What accessibility tools see of a link: a leaf of role Link under its text.
class LinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    LinkAccessible(LinkText* text, int link) : m_text(text), m_link(link) {}

    bool isValid() const override { return m_text && m_link < m_text->linkCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_text ? m_text->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_text ? QAccessible::queryAccessibleInterface(m_text.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_text->linkText(m_link) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QRect box;
        for (const QRect& r : m_text->linkRects(m_link))
            box |= r;
        return box.isEmpty() ? QRect() : QRect(m_text->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        st.focusable = true;
        st.linked = true;
        st.focused = m_text->focusedLink() == m_link;
        st.invisible = !m_text->isVisible() || m_text->linkRects(m_link).isEmpty();
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return name == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (!isValid())
            return;
        if (name == pressAction())
            m_text->activateLink(m_link);
        else if (name == setFocusAction())
            m_text->focusLink(m_link);
    }

private:
    QPointer<LinkText> m_text;
    int m_link;
};

// The text as a whole: its characters as name, its links as children.
class LinkTextAccessible : public QAccessibleWidget {
public:
    explicit LinkTextAccessible(LinkText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}
    ~LinkTextAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    LinkText* linkText() const { return static_cast<LinkText*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description && !linkText()->accessibleDescription().isEmpty())
            return linkText()->accessibleDescription();
        if (t == QAccessible::Name || t == QAccessible::Description)
            return linkText()->plainText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return linkText()->linkCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        while (m_children.size() <= index)
            m_children.append(QAccessible::registerAccessibleInterface(
                new LinkAccessible(linkText(), int(m_children.size()))));
        return QAccessible::accessibleInterface(m_children[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const int focused = linkText()->focusedLink();
        return focused >= 0 ? child(focused) : nullptr;
    }

private:
    mutable QList<QAccessible::Id> m_children;
};

QAccessibleInterface* linkTextAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("tolvan::LinkText") && object && object->isWidgetType())
        return new LinkTextAccessible(static_cast<LinkText*>(object));
    return nullptr;
}

} // namespace

LinkText::LinkText(const QString& text, const TextStyle& textStyle, const TextStyle& linkStyle,
                   QWidget* parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(linkTextAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_document.setDocumentMargin(0);
    m_document.setDefaultFont(formatOf(textStyle).font());
    QTextCursor cursor(&m_document);
    const QTextCharFormat plain = formatOf(textStyle);
    for (const TextRun& run : splitLinkRuns(text)) {
        if (run.isLink) {
            QTextCharFormat f = formatOf(linkStyle);
            f.setAnchor(true);
            // The anchor names the link, never the target itself: a tap maps back to the link.
            f.setAnchorHref(QString::number(m_links.size()));
            const int from = cursor.position();
            cursor.insertText(run.text, f);
            m_links.append(Link{run.text, run.target, from, cursor.position()});
        } else {
            cursor.insertText(run.text, plain);
        }
    }
    m_document.setTextWidth(width());
    setFocusPolicy(m_links.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    setAccessibleName(plainText());
}

QString LinkText::linkText(int link) const
{
    return link >= 0 && link < m_links.size() ? m_links[link].text : QString();
}

QList<QRect> LinkText::linkRects(int link) const
{
    QList<QRect> out;
    if (link < 0 || link >= m_links.size())
        return out;
    const Link& l = m_links[link];
    const QTextDocument& document = laidOut();
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.findBlock(l.from); block.isValid() && block.position() < l.to;
         block = block.next()) {
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const QTextLayout* lines = block.layout();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const int start = block.position() + line.textStart();
            const int from = std::max(l.from, start);
            const int to = std::min(l.to, start + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(from - block.position());
            const qreal x2 = line.cursorToX(to - block.position());
            const QRectF r(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                           line.height());
            const QRect clipped = r.toAlignedRect() & rect();
            if (!clipped.isEmpty())
                out.append(clipped);
        }
    }
    return out;
}

void LinkText::focusLink(int link)
{
    if (link < 0 || link >= m_links.size())
        return;
    m_focusedLink = link;
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    update();
    announceFocus();
}

void LinkText::activateLink(int link)
{
    if (link >= 0 && link < m_links.size())
        Q_EMIT linkActivated(m_links[link].target);
}

void LinkText::announceFocus()
{
    if (!hasFocus() || m_focusedLink < 0 || !QAccessible::isActive())
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(m_focusedLink);
    QAccessible::updateAccessibility(&event);
}

QSize LinkText::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

int LinkText::heightForWidth(int w) const
{
    // The text is laid out once for each width asked: it never changes after construction, and a
    // layout asks for the same few widths again and again while it settles.
    if (const auto known = m_heights.constFind(w); known != m_heights.cend())
        return *known;
    // The text itself is measured: it keeps its shaped glyphs from one width to the next, so a
    // new width costs only the line breaking, and the widget's own width comes back when needed.
    m_document.setTextWidth(w);
    const int height = int(std::ceil(m_document.size().height()));
    m_heights.insert(w, height);
    return height;
}

const QTextDocument& LinkText::laidOut() const
{
    if (m_document.textWidth() != qreal(width()))
        m_document.setTextWidth(width());
    return m_document;
}

void LinkText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = rect();
    context.palette.setColor(QPalette::Text, Qt::white);
    laidOut().documentLayout()->draw(&painter, context);
    if (focusedLink() >= 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(focusRingColor(), 2));
        painter.setBrush(Qt::NoBrush);
        for (const QRect& r : linkRects(m_focusedLink))
            painter.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 3, 3);
    }
}

int LinkText::linkAt(const QPoint& pos) const
{
    if (!rect().contains(pos))
        return -1;
    const QString href = laidOut().documentLayout()->anchorAt(pos);
    bool ok = false;
    const int index = href.toInt(&ok);
    return ok && index >= 0 && index < m_links.size() ? index : -1;
}

void LinkText::mouseMoveEvent(QMouseEvent* event)
{
    if (linkAt(event->position().toPoint()) >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void LinkText::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

void LinkText::mousePressEvent(QMouseEvent* event)
{
    m_pressedLink = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : -1;
    QWidget::mousePressEvent(event);
}

void LinkText::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = std::exchange(m_pressedLink, -1);
    if (event->button() == Qt::LeftButton && pressed >= 0 && linkAt(event->position().toPoint()) == pressed)
        activateLink(pressed);
    QWidget::mouseReleaseEvent(event);
}

void LinkText::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (focusedLink() >= 0 && event->modifiers() == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        activateLink(m_focusedLink);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LinkText::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::BacktabFocusReason)
        m_focusedLink = int(m_links.size()) - 1;
    else if (event->reason() == Qt::TabFocusReason || m_focusedLink < 0)
        m_focusedLink = m_links.isEmpty() ? -1 : 0;
    update();
    QWidget::focusInEvent(event);
    announceFocus();
}

void LinkText::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

bool LinkText::focusNextPrevChild(bool next)
{
    if (hasFocus() && m_focusedLink >= 0) {
        const int to = m_focusedLink + (next ? 1 : -1);
        if (to >= 0 && to < m_links.size()) {
            m_focusedLink = to;
            update();
            announceFocus();
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void openLink(const QString& target, platform::UrlLauncher& launcher)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        throw Error(url.errorString());
    if (!launcher.openUrl(url))
        throw Error(QStringLiteral("Could not launch ") + url.toString());
}

void launchLink(const QString& target, platform::UrlLauncher& launcher)
{
    try {
        openLink(target, launcher);
    } catch (...) {
        reportUncaught("link launch", std::current_exception());
    }
}

} // namespace tolvan
