/*
 * Exercises the message panel, its text with links, the splitting of that text into runs, and the
 * opening of link addresses. Most tests build a panel or a bare text widget, show it, send it
 * mouse, key or accessibility actions, and compare signals, recorded addresses or grabbed images.
 * A launcher double stands where the desktop would be asked to open an address: it keeps the
 * addresses in order, and its answer can be set to a refusal. Links are located through the
 * accessibility tree, so a widget has to be shown before a test can click on one. Pointer tests
 * wait for an exposed window, while focus and key tests wait for an active one.
 */
#include "doubles.h"
#include "base/detached.h"
#include "ui/linktext.h"
#include "base/logging.h"
#include "ui/messagepanel.h"

#include <QAccessible>
#include <QApplication>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif
#include <QtTest>

using namespace tolvan;

// Lets a list of runs be a column of the splitting table, stored there and read back by QFETCH.
Q_DECLARE_METATYPE(QList<TextRun>)

namespace {

// The target of a plain run stays empty, which matches the runs that the pattern-based split
// builds.
TextRun plainRun(const QString& t)
{
    return TextRun{t, false, {}};
}
TextRun plainRun(const char* t)
{
    return plainRun(QString::fromUtf8(t));
}
// The flag alone makes a run a link, so a link with an empty target still differs from a plain run
// with the same text.
TextRun linkRun(const QString& t, const QString& target)
{
    return TextRun{t, true, target};
}
TextRun linkRun(const char* t, const char* target)
{
    return linkRun(QString::fromUtf8(t), QString::fromUtf8(target));
}

// The address holds no bracket or parenthesis, so it can be both the text and the target of a link
// without ending either early.
const QString kDownloads = QStringLiteral("https://www.quellmark.com/en/downloads/");

// The n-th link as accessibility tools see it.
QAccessibleInterface* linkNode(LinkText& text, int n)
{
    // Links are counted from 0. The result is null when the text has no accessible interface.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&text);
    return a ? a->child(n) : nullptr;
}

// A point inside the n-th link, in the text's coordinates, from where accessibility tools are told
// it is drawn.
QPoint pointInLink(LinkText& text, int n)
{
    // The accessible rectangle is in screen coordinates and has to be mapped back into the widget
    // before a mouse event can use it. It depends on the layout, so the widget should have its
    // size and be shown first. A missing link gives (-1, -1), which a caller can tell from a real
    // point by its negative x.
    QAccessibleInterface* link = linkNode(text, n);
    return link ? text.mapFromGlobal(link->rect().center()) : QPoint(-1, -1);
}

// The targets that a text's links were activated with, in order.
QStringList targets(const QSignalSpy& activated)
{
    // Each entry of the spy holds the arguments of one emission, and the target is the first of
    // them. An activation with an empty target still adds an entry, so the length of the list is
    // the number of activations.
    QStringList out;
    for (const QList<QVariant>& arguments : activated)
        out.append(arguments.at(0).toString());
    return out;
}

// Notes what the panel's buttons ask for, in order: "proceed" or "cancel" for each press.
void recordRequests(MessagePanel& panel, QStringList& requests)
{
    // The panel is also the context object, so the connections end with it. The list is held by
    // reference and must exist for as long as a button can be pressed.
    QObject::connect(&panel, &MessagePanel::proceedRequested, &panel,
                     [&requests] { requests.append(QStringLiteral("proceed")); });
    QObject::connect(&panel, &MessagePanel::cancelRequested, &panel,
                     [&requests] { requests.append(QStringLiteral("cancel")); });
}

// Captures what is written to standard error (the file descriptor) while it lives.
class StderrCapture {
public:
    // The order matters: text still buffered is flushed to the real standard error first, then
    // that descriptor is duplicated, and only then does descriptor 2 point at the temporary file.
    // Redirecting the descriptor rather than the stream also catches output that does not go
    // through stdio.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file.open();
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { release(); }
    // Ends the capture before reading, so that buffered text gets into the file and later output
    // goes to the real standard error again. A second call writes nothing new and reads the same
    // text.
    QString text()
    {
        release();
        // The writes went through a duplicate of the file's descriptor, which shares its position,
        // so reading has to go back to the start.
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    // Runs from both text() and the destructor. The saved descriptor is set to -1 after the first
    // run, so the second does nothing and no descriptor is closed twice.
    void release()
    {
        if (m_saved < 0)
            return;
        // Flushed while descriptor 2 still points at the file; after the switch the buffered rest
        // would appear on the real standard error and be missing from the captured text.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // The duplicate of the real standard error, owned here until release() closes it; -1 means
    // there is nothing to put back.
    int m_saved = -1;
};

// Relative luminance, from 0 for black to 1 for white. Each sRGB channel is first made linear,
// then weighted by how bright it looks; the weights add up to 1. A channel at 0.5 becomes about
// 0.214, so a mid grey counts as much darker than half of white.
double luminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two colours, the same in either order because the lighter one goes on top.
// It runs from 1 for equal colours to 21 for white on black: (1 + 0.05) / (0 + 0.05).
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of the button's middle row: its face.
// Counts the paint events that reach a widget.
struct PaintWatch : QObject {
    // The filter sees events before the widget does, so a paint is counted as it arrives, not when
    // it is finished. Qt drops the filter when this object is destroyed.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints itself.
        return false;
    }
    int count = 0;
};

// Draws the button in its present state and returns the commonest colour along the middle row. The
// label crosses that row too, but its strokes cover fewer pixels than the face. Ten pixels are
// left out at each end to keep the edges out of the count: an image 200 pixels wide gives 180
// samples, x from 10 to 189. An image of 20 pixels or less gives none, and the result is then
// black.
QColor faceColour(QWidget& button)
{
    const QImage image = button.grab().toImage();
    QHash<QRgb, int> counts;
    const int y = image.height() / 2;
    for (int x = 10; x < image.width() - 10; ++x)
        ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // A colour that was never counted has the value 0, so the first entry always replaces the
    // starting value.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(best))
            best = it.key();
    return QColor(best);
}

} // namespace

namespace tolvan {
// How a run prints in a failed comparison.
char* toString(const TextRun& run)
{
    // Being in the namespace of TextRun lets QCOMPARE find this overload by argument lookup. The
    // text and target go into one arg() call, so a "%2" inside the text is not taken for a
    // placeholder. The returned string is allocated, and the test framework frees it.
    return QTest::toString(run.isLink ? QStringLiteral("link(%1 -> %2)").arg(run.text, run.target)
                                      : QStringLiteral("plain(%1)").arg(run.text));
}
} // namespace tolvan

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is no test itself: it fills the table for the slot of the same name, which then runs once
// for each row.
class TestPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitting_data();
    void splitting();
    void splittingAgreesWithThePattern();
    void charactersDrawnAsTheyStand();
    void oneButtonAtTheRightEnd();
    void twoButtonsAtTheEnds();
    void keyboardPressesTheFocusedButton();
    void tapOnALinkGivesItsTarget_data();
    void tapOnALinkGivesItsTarget();
    void pointingHandOnlyOverLinks();
    void openLinkOpensTheAddress();
    void refusedLaunchIsReportedAndChangesNothing();
    void malformedTargetIsReported();
    void refusedLaunchReachesStandardError();
    void linkFiresOnReleaseOverIt();
    void measuringOtherWidthsLeavesTheTextAsDrawn();
    void tabReachesLinksAndButtons();
    void accessibleTextAndLinks();
    void labelContrastInEveryState();
};

// The expected lists show the rule for plain runs: one stands before every link, even if it is
// empty, but one follows the last link only if text remains. So "[one](1)[two](2)" gives four
// runs: empty, one, empty, two.
void TestPanel::splitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TextRun>>("runs");
    QTest::newRow("no link") << "Just text.\n\nTwo paragraphs."
                             << QList<TextRun>{plainRun("Just text.\n\nTwo paragraphs.")};
    // An empty text gives no runs at all, not one empty run.
    QTest::newRow("empty text") << "" << QList<TextRun>{};
    QTest::newRow("link at the start")
        << "[a](x) and more" << QList<TextRun>{plainRun(""), linkRun("a", "x"), plainRun(" and more")};
    QTest::newRow("link at the end") << "see [a](x)" << QList<TextRun>{plainRun("see "), linkRun("a", "x")};
    QTest::newRow("two links") << "A [one](1) b [two](2) c"
                               << QList<TextRun>{plainRun("A "), linkRun("one", "1"), plainRun(" b "),
                                                 linkRun("two", "2"), plainRun(" c")};
    QTest::newRow("adjacent links") << "[one](1)[two](2)"
                                    << QList<TextRun>{plainRun(""), linkRun("one", "1"), plainRun(""),
                                                      linkRun("two", "2")};
    // A closing bracket ends the link text only when an opening parenthesis follows it directly,
    // so the first one here belongs to the text.
    QTest::newRow("] inside the link text")
        << "[a]b](t)" << QList<TextRun>{plainRun(""), linkRun("a]b", "t")};
    QTest::newRow("empty target") << "[text]()" << QList<TextRun>{plainRun(""), linkRun("text", "")};
    // From here on, a line break of any of four kinds, in the text or in the target, leaves the
    // whole input as one plain run.
    QTest::newRow("link across a line break") << "[a\nb](t)" << QList<TextRun>{plainRun("[a\nb](t)")};
    QTest::newRow("target across a line break") << "[a](t\nu)" << QList<TextRun>{plainRun("[a](t\nu)")};
    QTest::newRow("CR inside the brackets") << "[a\rb](t)" << QList<TextRun>{plainRun("[a\rb](t)")};
    QTest::newRow("U+2028 inside the brackets")
        << QStringLiteral("[a\u2028b](t)") << QList<TextRun>{plainRun(QStringLiteral("[a\u2028b](t)"))};
    QTest::newRow("U+2029 in the target")
        << QStringLiteral("[a](t\u2029)") << QList<TextRun>{plainRun(QStringLiteral("[a](t\u2029)"))};
    // The target ends at the first closing parenthesis, and what follows it, "y)", is plain text
    // again.
    QTest::newRow("lazy target") << "[a](x)y)"
                                 << QList<TextRun>{plainRun(""), linkRun("a", "x"), plainRun("y)")};
    QTest::newRow("unmatched bracket") << "[a] (x)" << QList<TextRun>{plainRun("[a] (x)")};
    QTest::newRow("downloads message")
        << "Use the link below.\n\n[" + kDownloads + "](" + kDownloads + ")"
        << QList<TextRun>{plainRun("Use the link below.\n\n"), linkRun(kDownloads, kDownloads)};
}

void TestPanel::splitting()
{
    QFETCH(QString, text);
    QFETCH(QList<TextRun>, runs);
    QCOMPARE(splitLinkRuns(text), runs);
}

// Every text of up to seven characters from the ones that matter, split by the scanner and by the
// regular expression that states the rule, "[" then the shortest text, "](" and the shortest target
// then ")", neither crossing a line.
void TestPanel::splittingAgreesWithThePattern()
{
    // Both groups are lazy and shut out the four line breaks. The object is static, so the pattern
    // is built once although it is matched against many thousands of texts.
    static const QRegularExpression link(
        QStringLiteral("\\[([^\\n\\r\\x{2028}\\x{2029}]*?)\\]\\(([^\\n\\r\\x{2028}\\x{2029}]*?)\\)"));
    // The position is the end of the last link found. Each match adds the text before it, empty or
    // not, and then the link; the rest is added only if there is any. For "[a](x)y)" the match
    // ends at 6, so the runs are an empty one, the link from a to x, and "y)".
    const auto byPattern = [](const QString& text) {
        QList<TextRun> runs;
        qsizetype position = 0;
        for (auto it = link.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            runs.append(TextRun{text.mid(position, m.capturedStart() - position), false, {}});
            runs.append(TextRun{m.captured(1), true, m.captured(2)});
            position = m.capturedEnd();
        }
        if (position < text.size())
            runs.append(TextRun{text.mid(position), false, {}});
        return runs;
    };
    // Four characters of link syntax, one ordinary letter and two line breaks. Carriage return and
    // U+2029 are left to the table of the splitting test. Seven characters in texts of up to seven
    // make 960,800 texts with the empty one, and each further character or length multiplies the
    // running time.
    const QString alphabet = QStringLiteral("[]()a\n") + QChar(0x2028);
    QList<QString> texts{QString()};
    for (int length = 1; length <= 7; ++length) {
        QList<QString> longer;
        for (const QString& text : std::as_const(texts)) {
            // The list holds all shorter texts too, and only those of the length before are
            // extended, so no text is made twice. The new ones are gathered apart because the list
            // must not grow while it is walked.
            if (text.size() == length - 1) {
                for (const QChar c : alphabet)
                    longer.append(text + c);
            }
        }
        texts.append(longer);
    }
    for (const QString& text : std::as_const(texts)) {
        // The first difference ends the test. Percent encoding keeps line breaks and U+2028
        // readable in the message.
        if (splitLinkRuns(text) != byPattern(text))
            QFAIL(qPrintable(QStringLiteral("the split of %1 differs").arg(QString::fromLatin1(text.toUtf8().toPercentEncoding()))));
    }
}

void TestPanel::charactersDrawnAsTheyStand()
{
    // Tags, entities and emphasis marks have to come through untouched, even inside a link. Only
    // the link's own brackets and its target disappear from the plain text.
    const QString text = QStringLiteral("<b>bold?</b> &amp; **not** _markdown_ [<i>x</i> & y](t)");
    LinkText widget(text, MessagePanel::textStyle(), MessagePanel::linkStyle());
    QCOMPARE(widget.plainText(), QStringLiteral("<b>bold?</b> &amp; **not** _markdown_ <i>x</i> & y"));
    LinkText paragraphs(QStringLiteral("One.\n\nTwo."), MessagePanel::textStyle(), MessagePanel::linkStyle());
    QCOMPARE(paragraphs.plainText(), QStringLiteral("One.\n\nTwo."));
}

void TestPanel::oneButtonAtTheRightEnd()
{
    LauncherDouble launcher;
    // A cancel label is given although the flag asks for no cancel button: the flag decides, not
    // the label.
    MessagePanel panel(
        PanelSpec{QStringLiteral("Done."), false, QStringLiteral("Close"), QStringLiteral("Cancel")},
        launcher);
    QStringList requests;
    recordRequests(panel, requests);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(!panel.findChild<QPushButton*>(QStringLiteral("cancelButton")));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    QVERIFY(proceed);
    QCOMPARE(panel.findChildren<QPushButton*>().size(), 1);
    QCOMPARE(proceed->text(), QStringLiteral("CLOSE"));
    QCOMPARE(proceed->size(), QSize(200, 40));
    // QRect::right() is the last column inside the rectangle, left + width - 1. In a panel 740
    // wide, the button of 200 starts at 540 and ends at 739.
    QCOMPARE(proceed->geometry().right(), panel.width() - 1);
    QCOMPARE(proceed->geometry().bottom(), panel.height() - 1);
    QTest::mouseClick(proceed, Qt::LeftButton);
    QCOMPARE(requests, QStringList{QStringLiteral("proceed")});
}

void TestPanel::twoButtonsAtTheEnds()
{
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("Sure?"), true, QStringLiteral("Uninstall Tolvan"),
                                 QStringLiteral("cancel")},
                       launcher);
    QStringList requests;
    recordRequests(panel, requests);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    QVERIFY(cancel && proceed);
    QCOMPARE(cancel->text(), QStringLiteral("CANCEL"));
    QCOMPARE(proceed->text(), QStringLiteral("UNINSTALL TOLVAN"));
    // The capitals are for the eye only; accessibility tools get the label as it was given.
    QCOMPARE(cancel->accessibleName(), QStringLiteral("cancel"));
    QCOMPARE(cancel->geometry().left(), 0);
    QCOMPARE(proceed->geometry().right(), panel.width() - 1);
    QCOMPARE(cancel->y(), proceed->y());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::mouseClick(proceed, Qt::LeftButton);
    // A press that is released outside the button is no press.
    QTest::mousePress(proceed, Qt::LeftButton);
    // The point is relative to the button, so it lies above and to the left of it. The list below
    // still holds just the two clicks made before.
    QTest::mouseRelease(proceed, Qt::LeftButton, {}, QPoint(-20, -20));
    QCOMPARE(requests, (QStringList{QStringLiteral("cancel"), QStringLiteral("proceed")}));
}

void TestPanel::keyboardPressesTheFocusedButton()
{
    LauncherDouble launcher;
    MessagePanel panel(
        PanelSpec{QStringLiteral("Welcome."), true, QStringLiteral("Next"), QStringLiteral("Cancel")},
        launcher);
    QStringList requests;
    recordRequests(panel, requests);
    panel.show();
    // Focus works only in an active window, so being exposed would not be enough here.
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    cancel->setFocus();
    // Sent to the panel itself, Tab moves on from the child that has the focus.
    QTest::keyClick(&panel, Qt::Key_Tab);
    QVERIFY(proceed->hasFocus());
    // Space and Return each press the focused button once, which accounts for the two "proceed"
    // entries in a row; Enter then does the same for cancel.
    QTest::keyClick(proceed, Qt::Key_Space);
    QTest::keyClick(proceed, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_Backtab);
    QVERIFY(cancel->hasFocus());
    QTest::keyClick(cancel, Qt::Key_Enter);
    QCOMPARE(requests,
             (QStringList{QStringLiteral("proceed"), QStringLiteral("proceed"), QStringLiteral("cancel")}));
}

// The link number counts from 0. The targets include quotes, spaces, angle brackets and an
// ampersand, which must arrive exactly as written, with nothing escaped or cut.
void TestPanel::tapOnALinkGivesItsTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("linkNumber");
    QTest::addColumn<QString>("target");
    QTest::newRow("downloads page") << "Get it here:\n\n[" + kDownloads + "](" + kDownloads + ")" << 0
                                    << kDownloads;
    QTest::newRow("quotes and spaces") << "Go [there](a \"b\" 'c' <d>&e) now" << 0 << "a \"b\" 'c' <d>&e";
    QTest::newRow("second of two") << "[first](1) and [second link](two)" << 1 << "two";
    QTest::newRow("empty target") << "Tap [me]() please" << 0 << "";
}

void TestPanel::tapOnALinkGivesItsTarget()
{
    QFETCH(QString, text);
    QFETCH(int, linkNumber);
    QFETCH(QString, target);
    LinkText widget(text, MessagePanel::textStyle(), MessagePanel::linkStyle());
    QSignalSpy tapped(&widget, &LinkText::linkActivated);
    widget.resize(700, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QPoint p = pointInLink(widget, linkNumber);
    // Stops here if the link was not found, so that no click is sent to a point outside the
    // widget.
    QVERIFY(p.x() >= 0);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, p);
    // The list must have one entry even where the target is empty, which tells a link that fires
    // with an empty string from one that does not fire.
    QCOMPARE(targets(tapped), QStringList{target});
    // Plain text is not a link.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(1, widget.height() - 2));
    QCOMPARE(tapped.size(), 1);
}

void TestPanel::pointingHandOnlyOverLinks()
{
    LinkText widget(QStringLiteral("Plain words here [a link](t)"), MessagePanel::textStyle(),
                    MessagePanel::linkStyle());
    widget.resize(600, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTest::mouseMove(&widget, pointInLink(widget, 0));
    QCOMPARE(widget.cursor().shape(), Qt::PointingHandCursor);
    // Moving off comes second, so this checks that the arrow returns and not merely that it was
    // there at the start.
    QTest::mouseMove(&widget, QPoint(3, 5));
    QCOMPARE(widget.cursor().shape(), Qt::ArrowCursor);
}

void TestPanel::openLinkOpensTheAddress()
{
    LauncherDouble launcher;
    openLink(kDownloads, launcher);
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl(kDownloads)});
}

void TestPanel::refusedLaunchIsReportedAndChangesNothing()
{
    LauncherDouble launcher;
    launcher.answer = false;
    // Stays empty if nothing is thrown, and the comparison below then fails.
    QString error;
    try {
        openLink(kDownloads, launcher);
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Could not launch ") + kDownloads);
    // The double records an address even when it refuses it, so the direct call's entry has to go
    // before the taps on the panel are counted.
    launcher.opened.clear();

    // Through the panel: the message reaches the diagnostic output, the panel stays as it was and
    // the link can be tapped again.
    MessagePanel panel(PanelSpec{"Get it:\n\n[" + kDownloads + "](" + kDownloads + ")", false,
                                 QStringLiteral("Close"), QString()},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* text = panel.findChild<LinkText*>(QStringLiteral("messageText"));
    QVERIFY(text);
    const QImage before = panel.grab().toImage();
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(text, Qt::LeftButton, {}, pointInLink(*text, 0));
        // Lets work that the tap has queued run before the next tap and before the picture is
        // compared.
        QCoreApplication::processEvents();
    }
    QCOMPARE(launcher.opened.size(), 2);
    QCOMPARE(panel.grab().toImage(), before);
}

void TestPanel::refusedLaunchReachesStandardError()
{
    // Under the message handler that start-up installs, which discards Qt's own messages, the
    // failure reaches standard error.
    LauncherDouble launcher;
    launcher.answer = false;
    MessagePanel panel(PanelSpec{"Get it:\n\n[" + kDownloads + "](" + kDownloads + ")", false,
                                 QStringLiteral("Close"), QString()},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    auto* text = panel.findChild<LinkText*>(QStringLiteral("messageText"));
    // Kept so that it can be put back, since the handler applies to the whole process and not to
    // this test alone.
    const QtMessageHandler previous = qInstallMessageHandler(writeOwnMessages);
    QString written;
    {
        StderrCapture capture;
        QTest::mouseClick(text, Qt::LeftButton, {}, pointInLink(*text, 0));
        QCoreApplication::processEvents();
        // Reading also ends the capture, so a failure message from the comparisons below goes to
        // the real standard error and not into the file.
        written = capture.text();
    }
    QCOMPARE(launcher.opened.size(), 1);
    QVERIFY2(written.contains(QStringLiteral("Could not launch ") + kDownloads), qPrintable(written));

    // A task that nothing awaits reports what escapes it the same way, under its name.
    {
        StderrCapture capture;
        startDetached("some task", []() -> QCoro::Task<void> {
            throw Error(QStringLiteral("it broke"));
            // Never reached, yet needed: it makes the lambda a coroutine. Without it the exception
            // would leave the call itself, before startDetached had a task to watch.
            co_return;
        }());
        // No events are processed first: the task runs as soon as it is called, and its failure
        // has been written by the time startDetached returns.
        written = capture.text();
    }
    qInstallMessageHandler(previous);
    QCOMPARE(written, QStringLiteral("some task: it broke\n"));
}

void TestPanel::linkFiresOnReleaseOverIt()
{
    LinkText widget(QStringLiteral("Plain words here [a link](t) and more plain words"),
                    MessagePanel::textStyle(), MessagePanel::linkStyle());
    QSignalSpy tapped(&widget, &LinkText::linkActivated);
    widget.resize(600, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QPoint on = pointInLink(widget, 0);
    QTest::mousePress(&widget, Qt::LeftButton, {}, on);
    QVERIFY(tapped.isEmpty()); // nothing on press
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, on);
    QCOMPARE(targets(tapped), QStringList{QStringLiteral("t")});
    // Pressed on the link, released off it: no tap; pressed off it, released on it: no tap.
    QTest::mousePress(&widget, Qt::LeftButton, {}, on);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(2, 5));
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(2, 5));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, on);
    // The count is still that of the first full click. A press and a release both have to be on
    // the link, so neither mixed pair adds a tap.
    QCOMPARE(tapped.size(), 1);
}

void TestPanel::measuringOtherWidthsLeavesTheTextAsDrawn()
{
    LinkText widget(
        QStringLiteral("Plain words here and there, then [a link](t) and more plain words after it"),
        MessagePanel::textStyle(), MessagePanel::linkStyle());
    QSignalSpy tapped(&widget, &LinkText::linkActivated);
    widget.resize(600, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage drawn = widget.grab().toImage();
    // The link's boxes at the widget's own width, kept to be compared and clicked after other
    // widths have been measured.
    const QList<QRect> rects = widget.linkRects(0);
    const int ownHeight = widget.heightForWidth(600);
    // A layout asks for other widths while it settles; a narrow one wraps the text onto more lines.
    // The text is drawn, and its link found, at the widget's own width all the same.
    QCOMPARE(widget.heightForWidth(2000), ownHeight);
    QVERIFY(widget.heightForWidth(120) > ownHeight);
    QCOMPARE(widget.grab().toImage(), drawn);
    // A second narrow width is measured right before the boxes are read. The grab above may have
    // laid the text out again, which would hide a layout left over from the first measurement.
    QVERIFY(widget.heightForWidth(140) > ownHeight);
    QCOMPARE(widget.linkRects(0), rects);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, rects.first().center());
    QCOMPARE(targets(tapped), QStringList{QStringLiteral("t")});
}

void TestPanel::tabReachesLinksAndButtons()
{
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("See [one](1) or [two](2)."), true, QStringLiteral("Next"),
                                 QStringLiteral("Cancel")},
                       launcher);
    QStringList requests;
    recordRequests(panel, requests);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* text = panel.findChild<LinkText*>(QStringLiteral("messageText"));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    QCOMPARE(panel.primaryButton(), proceed);
    proceed->setFocus();
    // The text without focus, the reference for the ring's arrival and for its complete removal
    // later.
    const QImage unfocused = text->grab().toImage();

    // Forward: proceed -> first link -> second link -> cancel -> proceed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), text);
    QCOMPARE(text->focusedLink(), 0);
    const QImage ringOnFirst = text->grab().toImage();
    QVERIFY(ringOnFirst != unfocused); // the focused link shows a ring
    // The ring lies around the link: some pixel next to the link's box changed.
    const QRect box = text->linkRects(0).first();
    // Looks along two rows at the top and two at the bottom of the link's box; one changed pixel
    // is enough. This ties the change to the link, where comparing whole pictures would accept a
    // change anywhere in the text.
    bool ringNearLink = false;
    for (int x = box.left(); x <= box.right() && !ringNearLink; ++x)
        for (int y : {box.top(), box.top() + 1, box.bottom(), box.bottom() - 1})
            ringNearLink |= ringOnFirst.pixel(x, y) != unfocused.pixel(x, y);
    QVERIFY(ringNearLink);
    QTest::keyClick(text, Qt::Key_Tab);
    QCOMPARE(text->focusedLink(), 1);
    QVERIFY(text->grab().toImage() != ringOnFirst);
    QTest::keyClick(text, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), cancel);
    QCOMPARE(text->grab().toImage(), unfocused); // no ring left behind
    QTest::keyClick(cancel, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), proceed);
    // Backwards: proceed -> cancel -> second link.
    QTest::keyClick(proceed, Qt::Key_Backtab);
    QTest::keyClick(cancel, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), text);
    // Focus that enters backwards lands on the last link, not on the first.
    QCOMPARE(text->focusedLink(), 1);

    // Enter and Space open the focused link, and press no button.
    QTest::keyClick(text, Qt::Key_Return);
    // Return has opened the second link; this steps back to the first, which Space and Enter then
    // open once each. That gives the order 2, 1, 1.
    QTest::keyClick(text, Qt::Key_Backtab);
    QTest::keyClick(text, Qt::Key_Space);
    QTest::keyClick(text, Qt::Key_Enter);
    QCoreApplication::processEvents();
    QCOMPARE(launcher.opened, (QList<QUrl>{QUrl(QStringLiteral("2")), QUrl(QStringLiteral("1")),
                                          QUrl(QStringLiteral("1"))}));
    // The text has to use up these keys itself, or one of them could press a button of the panel
    // as well.
    QVERIFY(requests.isEmpty());

    // A text without links takes no focus: Tab goes from button to button.
    MessagePanel plain(
        PanelSpec{QStringLiteral("No links."), true, QStringLiteral("Next"), QStringLiteral("Cancel")},
        launcher);
    plain.show();
    QVERIFY(QTest::qWaitForWindowActive(&plain));
    plain.primaryButton()->setFocus();
    QTest::keyClick(plain.primaryButton(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), plain.findChild<QPushButton*>(QStringLiteral("cancelButton")));
}

void TestPanel::accessibleTextAndLinks()
{
    LauncherDouble launcher;
    const QString message = "Read this.\n\nThen [the page](" + kDownloads + ") or [x](y).";
    MessagePanel panel(PanelSpec{message, true, QStringLiteral("Uninstall Tolvan"), QStringLiteral("Cancel")},
                       launcher);
    QStringList requests;
    recordRequests(panel, requests);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* text = panel.findChild<LinkText*>(QStringLiteral("messageText"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(text);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::StaticText);
    // The name is the text as it is read, with each link's markup replaced by its words and no
    // targets.
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Read this.\n\nThen the page or x."));
    QCOMPARE(a->childCount(), 2);
    const QStringList names{QStringLiteral("the page"), QStringLiteral("x")};
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* link = a->child(i);
        QVERIFY(link && link->isValid());
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), names[i]);
        QCOMPARE(link->parent(), a);
        QCOMPARE(a->indexOfChild(link), i);
        QCOMPARE(a->child(i), link); // the same node every time
        QVERIFY(link->state().focusable);
        QVERIFY(!link->state().invisible);
        // Where it is drawn: inside the text, and the link found there is this one.
        const QRect r = link->rect();
        QVERIFY(!r.isEmpty());
        // The link's rectangle is in screen coordinates, so the text's own area is mapped to the
        // screen before the two are compared.
        QVERIFY(QRect(text->mapToGlobal(QPoint(0, 0)), text->size()).contains(r));
        QCOMPARE(a->childAt(r.center().x(), r.center().y()), link);
        QAccessibleActionInterface* action = link->actionInterface();
        QVERIFY(action);
        QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    a->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Opening may be queued by the action, so events are processed before the recorded addresses
    // are read.
    QCoreApplication::processEvents();
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl(kDownloads)});
    a->child(1)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QVERIFY(a->child(1)->state().focused);
    QCOMPARE(a->focusChild(), a->child(1));
    QVERIFY(requests.isEmpty());

    // The buttons: named by their labels as written, pressed through their action.
    auto* proceed = QAccessible::queryAccessibleInterface(panel.primaryButton());
    QCOMPARE(proceed->role(), QAccessible::Button);
    QCOMPARE(proceed->text(QAccessible::Name), QStringLiteral("Uninstall Tolvan"));
    proceed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(requests, QStringList{QStringLiteral("proceed")}); // an animated click
}

void TestPanel::labelContrastInEveryState()
{
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("Sure?"), true, QStringLiteral("Uninstall Tolvan"),
                                 QStringLiteral("Cancel")},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.primaryButton();
    QMap<QString, QColor> faces;
    faces[QStringLiteral("normal")] = faceColour(*cancel);
    proceed->setFocus();
    faces[QStringLiteral("focused")] = faceColour(*proceed);
    // The face changes on screen as the pointer comes: the button is painted again.
    QCoreApplication::processEvents(); // the focus change painted
    // Created after the focus change has been painted, so that paint is not counted as an answer
    // to the pointer.
    PaintWatch painted(proceed);
    QTest::mouseMove(proceed, QPoint(100, 20));
    QTRY_VERIFY(proceed->underMouse());
    // Has to come before the next grab, because grabbing also sends the button a paint event and
    // would raise the count by itself.
    QTRY_VERIFY(painted.count > 0);
    faces[QStringLiteral("hovered")] = faceColour(*proceed);
    // Shows the pressed look without a click, so no request is sent. The pointer is still over the
    // button, which is why this face is compared with the hovered one.
    proceed->setDown(true);
    faces[QStringLiteral("pressed")] = faceColour(*proceed);
    proceed->setDown(false);
    QVERIFY(faces[QStringLiteral("hovered")] != faces[QStringLiteral("normal")]); // the states differ
    QVERIFY(faces[QStringLiteral("pressed")] != faces[QStringLiteral("hovered")]);
    for (auto it = faces.cbegin(); it != faces.cend(); ++it) {
        // White stands for the label. A ratio of 4.5 needs a face with a luminance of at most 1.05
        // / 4.5 - 0.05, about 0.183, so a lighter face in one state alone fails the test, and the
        // message names that state.
        const double ratio = contrast(Qt::white, it.value());
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 face %2: %3:1")
                                              .arg(it.key(), it.value().name())
                                              .arg(ratio, 0, 'f', 2)));
    }
}

void TestPanel::malformedTargetIsReported()
{
    LauncherDouble launcher;
    // A host cannot contain a space, and "%zz" is no percent escape. The error has to come before
    // the launcher is asked, so nothing is recorded.
    QVERIFY_THROWS_EXCEPTION(Error, openLink(QStringLiteral("http://exa mple.com/%zz"), launcher));
    QVERIFY(launcher.opened.isEmpty());
}

// Creates the application object that widgets need and then runs the slots. The include after it
// brings in the meta-object code, which is required because a class with Q_OBJECT is declared in a
// source file here and not in a header.
QTEST_MAIN(TestPanel)
#include "test_panel.moc"
