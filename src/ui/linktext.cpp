#include "linktext.h"

#include "platform/error.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace tolvan {

QList<TextRun> splitLinkRuns(const QString& text)
{
    // [^\n\r\x{2028}\x{2029}] stands for '.' without Qt's wider reading of it.
    static const QRegularExpression link(
        QStringLiteral("\\[([^\\n\\r\\x{2028}\\x{2029}]*?)\\]\\(([^\\n\\r\\x{2028}\\x{2029}]*?)\\)"));
    QList<TextRun> runs;
    qsizetype position = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        runs.append(TextRun{text.mid(position, m.capturedStart() - position), false, {}});
        runs.append(TextRun{m.captured(1), true, m.captured(2)});
        position = m.capturedEnd();
    }
    if (position < text.size())
        runs.append(TextRun{text.mid(position), false, {}});
    return runs;
}

namespace {

QTextCharFormat formatOf(const TextStyle& style)
{
    QTextCharFormat f;
    QFont font;
    if (!style.family.isEmpty())
        font.setFamilies({style.family});
    font.setPixelSize(style.pixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setUnderline(style.underline);
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    f.setForeground(style.color);
    return f;
}

} // namespace

LinkText::LinkText(const QString& text, const TextStyle& textStyle, const TextStyle& linkStyle,
                   std::function<void(const QString&)> onLinkTap, QWidget* parent)
    : QWidget(parent), m_runs(splitLinkRuns(text)), m_onLinkTap(std::move(onLinkTap))
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_document.setDocumentMargin(0);
    m_document.setDefaultFont(formatOf(textStyle).font());
    QTextCursor cursor(&m_document);
    const QTextCharFormat plain = formatOf(textStyle);
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        const TextRun& run = m_runs[i];
        if (run.isLink) {
            QTextCharFormat f = formatOf(linkStyle);
            f.setAnchor(true);
            // The anchor names the run, never the target itself: a tap maps back to the run.
            f.setAnchorHref(QString::number(i));
            cursor.insertText(run.text, f);
        } else {
            cursor.insertText(run.text, plain);
        }
    }
    m_document.setTextWidth(width());
}

QSize LinkText::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

int LinkText::heightForWidth(int w) const
{
    std::unique_ptr<QTextDocument> clone(m_document.clone());
    clone->setTextWidth(w);
    return int(std::ceil(clone->size().height()));
}

void LinkText::resizeEvent(QResizeEvent* event)
{
    m_document.setTextWidth(width());
    QWidget::resizeEvent(event);
}

void LinkText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = rect();
    context.palette.setColor(QPalette::Text, Qt::white);
    m_document.documentLayout()->draw(&painter, context);
}

int LinkText::linkAt(const QPoint& pos) const
{
    if (!rect().contains(pos))
        return -1;
    const QString href = m_document.documentLayout()->anchorAt(pos);
    bool ok = false;
    const int index = href.toInt(&ok);
    return ok && index >= 0 && index < m_runs.size() && m_runs[index].isLink ? index : -1;
}

QPoint LinkText::pointInLink(int linkNumber) const
{
    for (int y = 0; y < height(); y += 2) {
        int seen = -1;
        int last = -1;
        for (int x = 0; x < width(); x += 2) {
            const int at = linkAt(QPoint(x, y));
            if (at >= 0 && at != last) {
                int count = 0;
                for (int i = 0; i <= at; ++i)
                    count += m_runs[i].isLink ? 1 : 0;
                seen = count - 1;
                if (seen == linkNumber)
                    return QPoint(x + 2, y);
            }
            last = at;
        }
    }
    return QPoint(-1, -1);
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
    if (event->button() == Qt::LeftButton && pressed >= 0 && linkAt(event->position().toPoint()) == pressed &&
        m_onLinkTap)
        m_onLinkTap(m_runs[pressed].target);
    QWidget::mouseReleaseEvent(event);
}

QCoro::Task<void> openLink(QString target, platform::UrlLauncher& launcher)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        throw Error(url.errorString());
    const bool opened = co_await launcher.openUrl(url);
    if (!opened)
        throw Error(QStringLiteral("Could not launch ") + url.toString());
}

namespace {
QCoro::Task<void> openAndReport(QString target, platform::UrlLauncher* launcher)
{
    try {
        co_await openLink(std::move(target), *launcher);
    } catch (const Error& e) {
        qWarning().noquote() << e.message();
    }
}
} // namespace

void launchLink(const QString& target, platform::UrlLauncher& launcher)
{
    openAndReport(target, &launcher);
}

} // namespace tolvan
