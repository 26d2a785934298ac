#include "doubles.h"
#include "taskwait.h"
#include "ui/linktext.h"
#include "ui/messagepanel.h"

#include <QApplication>
#include <QtTest>

using namespace tolvan;

Q_DECLARE_METATYPE(QList<TextRun>)

namespace {

TextRun plainRun(const QString& t)
{
    return TextRun{t, false, {}};
}
TextRun plainRun(const char* t)
{
    return plainRun(QString::fromUtf8(t));
}
TextRun linkRun(const QString& t, const QString& target)
{
    return TextRun{t, true, target};
}
TextRun linkRun(const char* t, const char* target)
{
    return linkRun(QString::fromUtf8(t), QString::fromUtf8(target));
}

const QString kDownloads = QStringLiteral("https://www.quellmark.com/en/downloads/");

} // namespace

namespace tolvan {
// How a run prints in a failed comparison.
char* toString(const TextRun& run)
{
    return QTest::toString(run.isLink ? QStringLiteral("link(%1 -> %2)").arg(run.text, run.target)
                                      : QStringLiteral("plain(%1)").arg(run.text));
}
} // namespace tolvan

class TestPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitting_data();
    void splitting();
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
};

void TestPanel::splitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TextRun>>("runs");
    QTest::newRow("no link") << "Just text.\n\nTwo paragraphs."
                             << QList<TextRun>{plainRun("Just text.\n\nTwo paragraphs.")};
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
    QTest::newRow("] inside the link text")
        << "[a]b](t)" << QList<TextRun>{plainRun(""), linkRun("a]b", "t")};
    QTest::newRow("empty target") << "[text]()" << QList<TextRun>{plainRun(""), linkRun("text", "")};
    QTest::newRow("link across a line break") << "[a\nb](t)" << QList<TextRun>{plainRun("[a\nb](t)")};
    QTest::newRow("target across a line break") << "[a](t\nu)" << QList<TextRun>{plainRun("[a](t\nu)")};
    QTest::newRow("CR inside the brackets") << "[a\rb](t)" << QList<TextRun>{plainRun("[a\rb](t)")};
    QTest::newRow("U+2028 inside the brackets")
        << QStringLiteral("[a\u2028b](t)") << QList<TextRun>{plainRun(QStringLiteral("[a\u2028b](t)"))};
    QTest::newRow("U+2029 in the target")
        << QStringLiteral("[a](t\u2029)") << QList<TextRun>{plainRun(QStringLiteral("[a](t\u2029)"))};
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

void TestPanel::charactersDrawnAsTheyStand()
{
    const QString text = QStringLiteral("<b>bold?</b> &amp; **not** _markdown_ [<i>x</i> & y](t)");
    LinkText widget(text, MessagePanel::textStyle(), MessagePanel::linkStyle(), {});
    QCOMPARE(widget.drawnText(), QStringLiteral("<b>bold?</b> &amp; **not** _markdown_ <i>x</i> & y"));
    LinkText paragraphs(QStringLiteral("One.\n\nTwo."), MessagePanel::textStyle(), MessagePanel::linkStyle(),
                        {});
    QCOMPARE(paragraphs.drawnText(), QStringLiteral("One.\n\nTwo."));
}

void TestPanel::oneButtonAtTheRightEnd()
{
    QList<PageAction> actions;
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("Done."), false, QStringLiteral("Close"),
                                 QStringLiteral("Cancel"), [&](PageAction a) { actions.append(a); }},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(!panel.findChild<QPushButton*>(QStringLiteral("cancelButton")));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    QVERIFY(proceed);
    QCOMPARE(panel.findChildren<QPushButton*>().size(), 1);
    QCOMPARE(proceed->text(), QStringLiteral("CLOSE"));
    QCOMPARE(proceed->size(), QSize(200, 40));
    QCOMPARE(proceed->geometry().right(), panel.width() - 1);
    QCOMPARE(proceed->geometry().bottom(), panel.height() - 1);
    QTest::mouseClick(proceed, Qt::LeftButton);
    QVERIFY(actions == QList<PageAction>{PageAction::proceed});
    QCOMPARE(enumText(PageAction::proceed), QStringLiteral("PageAction.proceed"));
}

void TestPanel::twoButtonsAtTheEnds()
{
    QList<PageAction> actions;
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("Sure?"), true, QStringLiteral("Uninstall Tolvan"),
                                 QStringLiteral("cancel"), [&](PageAction a) { actions.append(a); }},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    QVERIFY(cancel && proceed);
    QCOMPARE(cancel->text(), QStringLiteral("CANCEL"));
    QCOMPARE(proceed->text(), QStringLiteral("UNINSTALL TOLVAN"));
    QCOMPARE(cancel->accessibleName(), QStringLiteral("cancel"));
    QCOMPARE(cancel->geometry().left(), 0);
    QCOMPARE(proceed->geometry().right(), panel.width() - 1);
    QCOMPARE(cancel->y(), proceed->y());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::mouseClick(proceed, Qt::LeftButton);
    // A press that is released outside the button is no press.
    QTest::mousePress(proceed, Qt::LeftButton);
    QTest::mouseRelease(proceed, Qt::LeftButton, {}, QPoint(-20, -20));
    QVERIFY(actions == (QList<PageAction>{PageAction::cancel, PageAction::proceed}));
}

void TestPanel::keyboardPressesTheFocusedButton()
{
    QList<PageAction> actions;
    LauncherDouble launcher;
    MessagePanel panel(PanelSpec{QStringLiteral("Welcome."), true, QStringLiteral("Next"),
                                 QStringLiteral("Cancel"), [&](PageAction a) { actions.append(a); }},
                       launcher);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* proceed = panel.findChild<QPushButton*>(QStringLiteral("proceedButton"));
    cancel->setFocus();
    QTest::keyClick(&panel, Qt::Key_Tab);
    QVERIFY(proceed->hasFocus());
    QTest::keyClick(proceed, Qt::Key_Space);
    QTest::keyClick(proceed, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_Backtab);
    QVERIFY(cancel->hasFocus());
    QTest::keyClick(cancel, Qt::Key_Enter);
    QVERIFY(actions == (QList<PageAction>{PageAction::proceed, PageAction::proceed, PageAction::cancel}));
}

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
    QStringList tapped;
    LinkText widget(text, MessagePanel::textStyle(), MessagePanel::linkStyle(),
                    [&](const QString& t) { tapped.append(t); });
    widget.resize(700, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QPoint p = widget.pointInLink(linkNumber);
    QVERIFY(p.x() >= 0);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, p);
    QCOMPARE(tapped, QStringList{target});
    // Plain text is not a link.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(1, widget.height() - 2));
    QCOMPARE(tapped.size(), 1);
}

void TestPanel::pointingHandOnlyOverLinks()
{
    LinkText widget(QStringLiteral("Plain words here [a link](t)"), MessagePanel::textStyle(),
                    MessagePanel::linkStyle(), {});
    widget.resize(600, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTest::mouseMove(&widget, widget.pointInLink(0));
    QCOMPARE(widget.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(&widget, QPoint(3, 5));
    QCOMPARE(widget.cursor().shape(), Qt::ArrowCursor);
}

void TestPanel::openLinkOpensTheAddress()
{
    LauncherDouble launcher;
    testing::await(openLink(kDownloads, launcher));
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl(kDownloads)});
}

void TestPanel::refusedLaunchIsReportedAndChangesNothing()
{
    LauncherDouble launcher;
    launcher.answer = false;
    QString error;
    try {
        testing::await(openLink(kDownloads, launcher));
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Could not launch ") + kDownloads);
    launcher.opened.clear();

    // Through the panel: the message reaches the diagnostic output, the panel stays as it was and
    // the link can be tapped again.
    MessagePanel panel(PanelSpec{"Get it:\n\n[" + kDownloads + "](" + kDownloads + ")", false,
                                 QStringLiteral("Close"), QString(), [](PageAction) {}},
                       launcher);
    panel.resize(740, 382);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* text = panel.findChild<LinkText*>(QStringLiteral("messageText"));
    QVERIFY(text);
    const QImage before = panel.grab().toImage();
    for (int i = 0; i < 2; ++i) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Could not launch ") + kDownloads));
        QTest::mouseClick(text, Qt::LeftButton, {}, text->pointInLink(0));
        QCoreApplication::processEvents();
    }
    QCOMPARE(launcher.opened.size(), 2);
    QCOMPARE(panel.grab().toImage(), before);
}

void TestPanel::malformedTargetIsReported()
{
    LauncherDouble launcher;
    QVERIFY_THROWS_EXCEPTION(Error,
                             testing::await(openLink(QStringLiteral("http://exa mple.com/%zz"), launcher)));
    QVERIFY(launcher.opened.isEmpty());
}

QTEST_MAIN(TestPanel)
#include "test_panel.moc"
