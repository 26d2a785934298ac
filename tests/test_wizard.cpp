/*
 * Runs a WizardPage through its phases under QtTest and checks phase, focus, status line,
 * accessibility tree, wording and geometry. Services supplies the page's check and uninstall
 * coroutines, and a test scripts it to fail, throw or wait before it builds or shows the page. A
 * closed Gate freezes the page in the middle of its work; releasing it and calling settle() lets
 * the coroutine and the page's reaction run to the next stop. Because the page calls back into
 * Services, each test declares Services before the page, so that the page is destroyed first.
 */
#include "doubles.h"
#include "taskwait.h"
#include "ui/fonts.h"
#include "ui/linktext.h"
#include "ui/localizations.h"
#include "ui/logoimage.h"
#include "ui/wizardpage.h"

// The data tables have WizardPhase columns, and QTest's addColumn and QFETCH carry their values
// through QMetaType, so the type must be declared before it is used there.
Q_DECLARE_METATYPE(tolvan::WizardPhase)

#include <QAccessible>
#include <QLabel>
#include <QSessionManager>
#include <QtTest>

#include <qcoro/qcorosignal.h>

using namespace tolvan;

namespace {

// Holds a coroutine until released.
class Gate : public QObject {
    Q_OBJECT
public:
    // Opens the gate for good: later calls of pass() go straight through.
    void release()
    {
        // Set before the signal, because a coroutine resumed by it may reach pass() again at once
        // and must then find the gate open.
        open = true;
        Q_EMIT released();
    }
    // Completes without suspending when the gate is open, otherwise waits for the next released().
    // A signal leaves no trace for those who come later, so the flag is what covers a release()
    // that happened before pass().
    QCoro::Task<void> pass()
    {
        if (!open)
            co_await qCoro(this, &Gate::released);
    }
    // Closed unless told otherwise; the gates that hold single steps rely on this default.
    bool open = false;
Q_SIGNALS:
    void released();
};

// An SVG of the pack as the program's sources hold it.
QByteArray packFile(const char* name)
{
    // TOLVAN_SOURCE_DIR is joined to the path as adjacent string literals, so the build has to
    // define it as a quoted string. A file that cannot be opened gives an empty array and no error
    // here.
    QFile f(QStringLiteral(TOLVAN_SOURCE_DIR "/assets/pack/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The scripted back end of one page. The coroutines read these fields while they run, not when
// make() is called, so a test may still change them after the page exists.
struct Services {
    bool installed = true;
    int checkFailures = 0; // how many checks fail, without an answer, before one answers
    bool uninstallThrows = false;
    StepResult result{true};
    Gate checkGate; // holds each check that does not fail before it answers
    Gate uninstallGate;
    std::vector<UninstallStep> steps;   // told by the procedure, in order
    std::vector<Gate*> stepGates;       // what holds the procedure after each step
    int checkCalls = 0, uninstallCalls = 0;
    LauncherDouble launcher;

    // Gates start closed, so both are opened here: by default a check and a procedure run through
    // without waiting, and a test closes only the gate it is about.
    Services()
    {
        checkGate.open = true;
        uninstallGate.open = true;
    }
    QCoro::Task<bool> check()
    {
        // Counted before the comparison, so calls are numbered from 1. With checkFailures = 1,
        // call 1 throws (1 <= 1) and call 2 goes on (2 <= 1 is false).
        ++checkCalls;
        if (checkCalls <= checkFailures)
            throw Error(QStringLiteral("Unable to get application documents directory"));
        co_await checkGate.pass();
        // Read after the gate, so the answer is the value of `installed` at the moment of release.
        co_return bool(installed);
    }
    // The observer is taken by value, so it lives in the coroutine's frame and can still be called
    // after a suspension.
    QCoro::Task<StepResult> uninstall(UninstallObserver observer)
    {
        ++uninstallCalls;
        // Each step told, then held until its gate opens.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            observer(steps[i]);
            // There may be fewer gates than steps. With one step and no step gate, the step is
            // told and the procedure goes straight on to uninstallGate.
            if (i < stepGates.size())
                co_await stepGates[i]->pass();
        }
        co_await uninstallGate.pass();
        // Thrown only after the steps and the gate, so a test can watch the page at work before
        // the error arrives. It wins over `result`, whatever that holds.
        if (uninstallThrows)
            throw Error(QStringLiteral("boom"));
        co_return StepResult(result);
    }
    WizardServices make()
    {
        WizardServices s;
        // These lambdas are not coroutines themselves; they call members that are. The coroutine
        // frames therefore refer to this object and not to the lambda's captures, which could be
        // gone by the time a frame resumes.
        s.check = [this] { return check(); };
        s.uninstall = [this](UninstallObserver observer) { return uninstall(std::move(observer)); };
        s.productLogo = packFile("logo_tolvan_white.svg");
        s.makerLogo = packFile("logo_qm_horizontal_white.svg");
        // Only the address is handed over; the launcher stays a member here, where tests read what
        // was opened.
        s.launcher = &launcher;
        return s;
    }
};

// Counts the requests to close that reach a window: the page's own, the system's and the test's.
class CloseRequests : public QObject {
public:
    // The filter sees a request before the window decides on it, so refused requests count as well
    // as accepted ones.
    explicit CloseRequests(QWidget& window) { window.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++count;
        // False passes the event on; returning true would swallow the request and the window could
        // never close.
        return false;
    }
};

// A button of the panel on screen (the page keeps the panels of earlier phases, hidden).
QPushButton* current(WizardPage& page, const char* name)
{
    // Several panels may hold a button of the same name, so visibility decides. Nothing in a
    // closed window is visible, so the result is null there too, as it is when the current phase
    // has no such button.
    for (QPushButton* b : page.findChildren<QPushButton*>(QString::fromLatin1(name)))
        if (b->isVisible())
            return b;
    return nullptr;
}

// Handling one event often posts another, such as a resumed coroutine that changes the phase and
// so asks for a repaint; several passes let such a chain run out. processEvents() does not wait
// for timers, so anything that takes time needs QTRY_COMPARE or a qWait function instead.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Clicks a button of the current panel and lets the page react.
void press(WizardPage& page, const char* name)
{
    // The named button must be on screen, since current() otherwise gives null and mouseClick()
    // needs a widget.
    QTest::mouseClick(current(page, name), Qt::LeftButton);
    settle();
}

// The visible message with its links reduced to their text, or an empty string when no message is
// on screen.
QString shownMessage(WizardPage& page)
{
    for (LinkText* t : page.findChildren<LinkText*>(QStringLiteral("messageText")))
        if (t->isVisible())
            return t->plainText();
    return {};
}

} // namespace

namespace tolvan {
// The phase's name in a failed comparison.
char* toString(WizardPhase phase)
{
    // Indexed by the enumerator's value, so the order must match WizardPhase; a phase added there
    // needs its name at the same place here.
    static const char* const names[] = {"welcome", "confirm", "success", "protectedFolders", "notInstalled"};
    // QtTest frees the returned string with delete[], so it has to be a fresh copy and not the
    // literal.
    return qstrdup(names[static_cast<int>(phase)]);
}
} // namespace tolvan

// QtTest runs the private slots in the order of declaration, and before a test calls the slot of
// the same name ending in _data to build its rows. The class has no fields: each test builds its
// own services and page, so none depends on what an earlier one left.
class TestWizard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingInstalled();
    void installedStaysOnWelcome();
    void checkStartsOnceThePageIsDrawn_data();
    void checkStartsOnceThePageIsDrawn();
    void cancelClosesAtOnce();
    void outcomeOfTheProcedure_data();
    void outcomeOfTheProcedure();
    void nextDuringTheCheckIsHeld();
    void nextDuringACheckThatFindsNothing();
    void pressesIgnoredWhileUninstalling();
    void statusLineNamesEachStep();
    void busyWhileWorking_data();
    void busyWhileWorking();
    void closeRequestsDuringTheRun();
    void outcomeLogNamedForAccessibility();
    void failedCheckIsRunAgainBeforeUninstalling();
    void failedCheckThatStillFailsEndsProtected();
    void panelsKept();
    void focusOnThePrimaryButton();
    void outcomeComesToTheFront();
    void focusWhenTheCheckFindsNothing();
    void heldKeyPassesOnePhase_data();
    void heldKeyPassesOnePhase();
    void accessibilityTreeInEveryPhase_data();
    void accessibilityTreeInEveryPhase();
    void texts();
    void layout();
    void logosForAccessibility();
};

void TestWizard::nothingInstalled()
{
    Services s;
    s.installed = false;
    WizardPage page(s.make());
    CloseRequests closes(page);
    // The check starts only once the page is shown, so until then the page is on welcome even with
    // nothing installed.
    QCOMPARE(page.phase(), WizardPhase::welcome);
    page.show();
    settle();
    QCOMPARE(page.phase(), WizardPhase::notInstalled);
    // With nothing to uninstall there is nothing to cancel, and CLOSE is the one way on.
    QVERIFY(!current(page, "cancelButton"));
    QPushButton* close = current(page, "proceedButton");
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("CLOSE"));
    QTest::mouseClick(close, Qt::LeftButton);
    // No settle() is needed: mouseClick() delivers the event directly and the page asks for the
    // close while handling it.
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());
}

void TestWizard::installedStaysOnWelcome()
{
    Services s;
    WizardPage page(s.make());
    page.show();
    settle();
    QCOMPARE(s.checkCalls, 1);
    QCOMPARE(page.phase(), WizardPhase::welcome);
    press(page, "proceedButton");
    QCOMPARE(page.phase(), WizardPhase::confirm);
    QCOMPARE(current(page, "proceedButton")->text(), QStringLiteral("UNINSTALL TOLVAN"));
    // Reaching the confirm phase must not start anything; the uninstallation needs a second press.
    QCOMPARE(s.uninstallCalls, 0);
}

// Counts the paint events that reach a widget, and holds them back from it when asked to: the
// widget is then shown but never drawn.
class Paints : public QObject {
public:
    // With holdBack the filter eats the paint events, otherwise it only counts them.
    explicit Paints(bool holdBack) : m_holdBack(holdBack) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Everything but painting passes, so the page is shown, laid out and activated as usual
        // even when its paint events are held back.
        if (event->type() != QEvent::Paint)
            return false;
        ++count;
        return m_holdBack;
    }
    int count = 0;

private:
    bool m_holdBack;
};

void TestWizard::checkStartsOnceThePageIsDrawn_data()
{
    QTest::addColumn<bool>("drawn");
    QTest::newRow("drawn") << true;
    QTest::newRow("shown but never drawn") << false;
}

// The start-up check's process starts after the page's first picture, which it would otherwise hold
// back; a page that is shown but never drawn starts it all the same.
void TestWizard::checkStartsOnceThePageIsDrawn()
{
    QFETCH(bool, drawn);
    Services s;
    Paints paints(!drawn);
    // Below any real count, so a check that never ran cannot be taken for one that ran after zero
    // paints.
    int paintsBeforeCheck = -1;
    WizardServices services = s.make();
    // Wraps the service to note how many paints had arrived when the check began. The captured
    // locals are declared before the page, so they outlive it.
    services.check = [&s, &paints, &paintsBeforeCheck] {
        paintsBeforeCheck = paints.count;
        return s.check();
    };
    WizardPage page(std::move(services));
    // Installed before show(), or the first paint could slip past the count.
    page.installEventFilter(&paints);
    page.show();
    // Polls instead of using settle(): without a paint event to set it off, the check may start
    // later than a few passes of the event loop reach.
    QTRY_COMPARE(s.checkCalls, 1);
    if (drawn)
        QVERIFY2(paintsBeforeCheck >= 1, "the check started before the page was drawn");
    QTRY_COMPARE(page.phase(), WizardPhase::welcome);
    QVERIFY(!page.isBusy());
}

void TestWizard::cancelClosesAtOnce()
{
    Services s;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    settle();
    QTest::mouseClick(current(page, "cancelButton"), Qt::LeftButton);
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());
    // Cancelling closes the window but leaves the phase alone, which is what lets the page go on
    // when it is shown again.
    QCOMPARE(page.phase(), WizardPhase::welcome);
    page.show(); // shown again, the page goes on where it was, without a second check
    settle();
    press(page, "proceedButton");
    QTest::mouseClick(current(page, "cancelButton"), Qt::LeftButton);
    QCOMPARE(closes.count, 2);
    QVERIFY(!page.isVisible());
    QCOMPARE(s.checkCalls, 1);
    QCOMPARE(s.uninstallCalls, 0);

    // The page closes the window it is in.
    Services inner;
    // Here the page is a child, so closing only itself would leave an empty window behind. The
    // window owns the page and is destroyed before `inner`.
    QWidget window;
    auto* embedded = new WizardPage(inner.make(), &window);
    window.show();
    settle();
    QTest::mouseClick(current(*embedded, "cancelButton"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

void TestWizard::outcomeOfTheProcedure_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<WizardPhase>("phase");
    QTest::newRow("success") << true << false << WizardPhase::success;
    QTest::newRow("failure") << false << false << WizardPhase::protectedFolders;
    // `success` is true on purpose: if the page overlooked the exception, this row would end in
    // the success phase and fail.
    QTest::newRow("error") << true << true << WizardPhase::protectedFolders;
}

void TestWizard::outcomeOfTheProcedure()
{
    QFETCH(bool, success);
    QFETCH(bool, throws);
    QFETCH(WizardPhase, phase);
    Services s;
    s.result = StepResult{success};
    s.uninstallThrows = throws;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    settle();
    // The first press goes from welcome to confirm, the second starts the procedure. Both gates
    // are open, so the outcome is on screen when the second press() returns.
    press(page, "proceedButton");
    press(page, "proceedButton");
    QCOMPARE(s.uninstallCalls, 1);
    QCOMPARE(s.checkCalls, 1); // the start-up check answered: confirming does not check again
    QCOMPARE(page.phase(), phase);
    QVERIFY(!current(page, "cancelButton"));
    QTest::mouseClick(current(page, "proceedButton"), Qt::LeftButton);
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());
}

void TestWizard::nextDuringTheCheckIsHeld()
{
    Services s;
    // Closed before show(), since the check would otherwise be answered during the first settle().
    s.checkGate.open = false;
    WizardPage page(s.make());
    page.show();
    settle();
    QCOMPARE(s.checkCalls, 1); // the check waits for its answer
    press(page, "proceedButton");
    // The press is remembered, not acted on: the page cannot go to confirm before it knows that
    // there is something to uninstall. The release below then moves it on without another press.
    QCOMPARE(page.phase(), WizardPhase::welcome);
    s.checkGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::confirm);
}

void TestWizard::nextDuringACheckThatFindsNothing()
{
    Services s;
    s.installed = false;
    s.checkGate.open = false;
    WizardPage page(s.make());
    page.show();
    settle();
    QTest::mouseClick(current(page, "proceedButton"), Qt::LeftButton);
    s.checkGate.release();
    settle();
    // The press that was held is dropped here: it must neither lead to the confirm phase nor act
    // on the CLOSE button that takes the place of NEXT.
    QCOMPARE(page.phase(), WizardPhase::notInstalled);
}

void TestWizard::pressesIgnoredWhileUninstalling()
{
    Services s;
    s.uninstallGate.open = false;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    settle();
    press(page, "proceedButton");
    press(page, "proceedButton");
    QCOMPARE(s.uninstallCalls, 1); // the procedure waits
    // The same button that started the run must not start a second one, and CANCEL must not close
    // the window, since the procedure cannot be stopped halfway.
    QTest::mouseClick(current(page, "proceedButton"), Qt::LeftButton);
    press(page, "cancelButton");
    QCOMPARE(s.uninstallCalls, 1);
    QCOMPARE(closes.count, 0);
    QVERIFY(page.isVisible());
    QCOMPARE(page.phase(), WizardPhase::confirm);
    s.uninstallGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::success);
}

namespace {

// The status line on screen, or null.
QLabel* statusLine(WizardPage& page)
{
    // Visibility is what counts: the label still exists after the run, hidden, and must then not
    // be found.
    for (QLabel* l : page.findChildren<QLabel*>(QStringLiteral("statusLine")))
        if (l->isVisible())
            return l;
    return nullptr;
}

// Reads the busy flag the way a screen reader does, through the accessible interface and not
// through isBusy().
bool pageBusy(WizardPage& page)
{
    return QAccessible::queryAccessibleInterface(&page)->state().busy;
}

// With no override cursor set, Qt returns null; that is reported as the arrow, so callers can
// compare shapes without a null check.
Qt::CursorShape shownCursor()
{
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

// A logoff's request to commit data. Only Qt can make a QSessionManager; the page never looks at
// the one it is given, so the signal is sent with room for one through Qt's own call path.
void sessionEnds()
{
    // The signal takes its argument by reference, so only this address travels. The buffer has the
    // size and alignment of a QSessionManager, but no object is ever built in it.
    alignas(std::max_align_t) static char manager[sizeof(QSessionManager)] = {};
    // The direct connection runs the receivers before invoke() returns, so the next close request
    // already meets their effect. A failing QVERIFY leaves only this helper; the test is marked as
    // failed but its caller goes on.
    QVERIFY(QMetaMethod::fromSignal(&QGuiApplication::commitDataRequest)
                .invoke(qApp, Qt::DirectConnection, QGenericArgument("QSessionManager&", manager)));
}

} // namespace

void TestWizard::statusLineNamesEachStep()
{
    const AppLocalizations t;
    Services s;
    // `checking` comes twice, so the line must follow each report and not just the first of its
    // kind.
    s.steps = {UninstallStep::runningUninstaller, UninstallStep::checking, UninstallStep::removing,
               UninstallStep::checking};
    // Held by address in stepGates, since a Gate is a QObject and cannot be copied. They are
    // declared before the page and so outlive the coroutine it runs.
    std::array<Gate, 4> gates;
    for (Gate& g : gates)
        s.stepGates.push_back(&g);
    WizardPage page(s.make());
    page.show();
    settle();
    press(page, "proceedButton");
    QVERIFY(!statusLine(page)); // none before the run
    press(page, "proceedButton");
    const QString shown[] = {t.runningUninstallerStatus(), t.checkingStatus(), t.removingStatus(),
                             t.checkingStatus()};
    QCOMPARE(shown[0], QStringLiteral("Running TOLVAN's uninstaller\u2026"));
    // At the top of round i the procedure has told step i and waits at gate i. Releasing that gate
    // lets it tell step i + 1; after gate 3 nothing holds it, as uninstallGate is open, and it
    // finishes.
    for (std::size_t i = 0; i < gates.size(); ++i) {
        QLabel* line = statusLine(page);
        QVERIFY(line);
        QCOMPARE(line->text(), shown[i]);
        // Below the confirm text, in the panel's text style.
        LinkText* text = line->parentWidget()->findChild<LinkText*>(QStringLiteral("messageText"));
        QCOMPARE(text->plainText(), t.confirmMessage());
        QVERIFY(line->geometry().top() >= text->geometry().bottom());
        QCOMPARE(line->font().pixelSize(), 14);
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(Qt::white));
        // A status for accessibility tools.
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(line);
        QCOMPARE(node->role(), QAccessible::StatusBar);
        QCOMPARE(node->text(QAccessible::Name), shown[i]);
        gates[i].release();
        settle();
    }
    QCOMPARE(page.phase(), WizardPhase::success);
    QVERIFY(!statusLine(page));
    // findChild() finds hidden widgets too. The panel is kept for later, so an old status left in
    // the label could reappear with it.
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text(), QString());
}

void TestWizard::busyWhileWorking_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<WizardPhase>("after");
    QTest::newRow("start-up check") << "check" << WizardPhase::welcome;
    QTest::newRow("start-up check that fails") << "failing check" << WizardPhase::welcome;
    QTest::newRow("uninstallation") << "uninstall" << WizardPhase::success;
    QTest::newRow("uninstallation that throws") << "throwing uninstall" << WizardPhase::protectedFolders;
}

void TestWizard::busyWhileWorking()
{
    QFETCH(QString, work);
    QFETCH(WizardPhase, after);
    Services s;
    // True for both "check" and "failing check", which share the gate and need no presses.
    const bool check = work.endsWith(QLatin1String("check"));
    Gate& gate = check ? s.checkGate : s.uninstallGate;
    if (work == QLatin1String("failing check"))
        s.checkFailures = 1; // fails before its answer: nothing waits at the gate
    s.uninstallThrows = work == QLatin1String("throwing uninstall");
    WizardPage page(s.make());
    // The page exists already, but its check starts only with show(), so closing the gate here is
    // early enough.
    if (check)
        gate.open = false;
    page.show();
    settle();
    // Going from welcome to confirm is not work: neither the cursor nor the busy flag may change
    // before the second press.
    if (!check) {
        press(page, "proceedButton");
        QCOMPARE(shownCursor(), Qt::ArrowCursor);
        QVERIFY(!pageBusy(page));
        gate.open = false;
        press(page, "proceedButton");
    }
    // A failing check throws before it reaches the gate, so its work is over by the end of the
    // first settle() and there is no busy moment to look at; only the state afterwards is checked.
    if (work != QLatin1String("failing check")) {
        QCOMPARE(shownCursor(), Qt::BusyCursor);
        QVERIFY(pageBusy(page));
        gate.release();
        settle();
    }
    QCOMPARE(page.phase(), after);
    // Null means that Qt's stack of override cursors is empty, so each one set was also restored.
    // The stack belongs to the application, and a leftover would show up in later tests.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(!pageBusy(page));
}

void TestWizard::closeRequestsDuringTheRun()
{
    const QString notice = AppLocalizations().pleaseWaitNotice();
    QCOMPARE(notice, QStringLiteral("Please wait: the uninstallation cannot be stopped now."));
    Services s;
    s.steps = {UninstallStep::runningUninstaller};
    s.uninstallGate.open = false;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    // The key press below goes to QApplication::focusWidget(), which is null while no window of
    // the program is active.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    settle();
    press(page, "proceedButton");
    press(page, "proceedButton");
    QCOMPARE(statusLine(page)->text(), AppLocalizations().runningUninstallerStatus());

    // The title bar's button and Alt+F4 reach the window as a close request of its native window.
    QVERIFY(!page.windowHandle()->close());
    QVERIFY(!page.close());
    QCOMPARE(closes.count, 2);
    QVERIFY(page.isVisible());
    // Two requests were refused, yet the notice stands there once: it is added to the current
    // step's text and does not pile up.
    QCOMPARE(statusLine(page)->text(), AppLocalizations().runningUninstallerStatus() + QLatin1Char(' ') + notice);
    // Neither a press nor Return again does anything but say so.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QCOMPARE(s.uninstallCalls, 1);
    QCOMPARE(closes.count, 2); // the page asked for no close of its own
    QCOMPARE(page.phase(), WizardPhase::confirm);

    s.uninstallGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::success);
    QVERIFY(page.close()); // afterwards closing works as before
    QVERIFY(!page.isVisible());

    // The end of the user's session closes the window even during the run.
    Services ending;
    ending.uninstallGate.open = false;
    WizardPage second(ending.make());
    second.show();
    QVERIFY(QTest::qWaitForWindowActive(&second));
    settle();
    press(second, "proceedButton");
    press(second, "proceedButton");
    // Shows that the run is still protected, so the accepted close after sessionEnds() can only be
    // the session's doing.
    QVERIFY(!second.close());
    sessionEnds();
    QVERIFY(second.close());
    // The coroutine is still suspended when its window closes; letting it finish now checks that
    // the page copes with an outcome that arrives after closing.
    ending.uninstallGate.release();
    settle();
}

void TestWizard::outcomeLogNamedForAccessibility()
{
    Services s;
    s.result = StepResult{false};
    WizardServices services = s.make();
    // The page is only told this path; the test needs no such file.
    services.outcomeLog = QStringLiteral("C:\\Users\\Ann\\AppData\\Local\\Temp\\tolvan-uninstall.log");
    WizardPage page(std::move(services));
    page.show();
    settle();
    press(page, "proceedButton");
    press(page, "proceedButton");
    QCOMPARE(page.phase(), WizardPhase::protectedFolders);
    LinkText* text = nullptr;
    for (LinkText* t : page.findChildren<LinkText*>(QStringLiteral("messageText")))
        if (t->isVisible())
            text = t;
    QVERIFY(text);
    QCOMPARE(text->plainText(), AppLocalizations().protectedFoldersMessage()); // what is shown stays
    const QString description = QAccessible::queryAccessibleInterface(text)->text(QAccessible::Description);
    QVERIFY2(description.contains(QStringLiteral("C:\\Users\\Ann\\AppData\\Local\\Temp\\tolvan-uninstall.log")),
             qPrintable(description));
}

void TestWizard::failedCheckIsRunAgainBeforeUninstalling()
{
    Services s;
    s.checkFailures = 1;
    WizardPage page(s.make());
    page.show();
    settle();
    QCOMPARE(s.checkCalls, 1);
    QCOMPARE(page.phase(), WizardPhase::welcome); // a failed check shows nothing
    press(page, "proceedButton");
    // Going to confirm does not repeat the failed check. That happens on the press that would
    // uninstall, just before the procedure, so call 2 answers and the uninstallation follows.
    QCOMPARE(s.checkCalls, 1);
    press(page, "proceedButton");
    QCOMPARE(s.checkCalls, 2);
    QCOMPARE(s.uninstallCalls, 1);
    QCOMPARE(page.phase(), WizardPhase::success);
}

void TestWizard::failedCheckThatStillFailsEndsProtected()
{
    Services s;
    // More failures than there can be calls, so the repeated check fails like the first.
    s.checkFailures = 99;
    WizardPage page(s.make());
    page.show();
    settle();
    press(page, "proceedButton");
    press(page, "proceedButton");
    QCOMPARE(s.checkCalls, 2);
    QCOMPARE(s.uninstallCalls, 0); // nothing was removed, so no success can be claimed
    QCOMPARE(page.phase(), WizardPhase::protectedFolders);
}

void TestWizard::panelsKept()
{
    Services s;
    WizardPage page(s.make());
    page.show();
    settle();
    // The welcome panel was shown before and after the check: one panel, built once.
    QCOMPARE(page.findChildren<MessagePanel*>().size(), 1);
    MessagePanel* welcome = page.findChild<MessagePanel*>();
    QPushButton* next = current(page, "proceedButton");
    // Set twice in a row: the second call must not build another confirm panel, so the count below
    // is 2, welcome and confirm.
    page.setPhase(WizardPhase::confirm);
    page.setPhase(WizardPhase::confirm);
    page.repaint();
    QCOMPARE(page.findChildren<MessagePanel*>().size(), 2);
    QVERIFY(!welcome->isVisible());
    page.setPhase(WizardPhase::welcome);
    QCOMPARE(page.findChildren<MessagePanel*>().size(), 2);
    QVERIFY(welcome->isVisible());
    // Compares pointers, so a new button with the same name and text would fail.
    QCOMPARE(current(page, "proceedButton"), next); // the same widgets, not new ones
}

void TestWizard::focusOnThePrimaryButton()
{
    Services s;
    // Keeps the check open so that the focus can be looked at before and after its answer.
    s.checkGate.open = false;
    s.installed = true;
    s.uninstallGate.open = false;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // At launch, while the check runs, and after it: Enter acts on NEXT.
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
    QCOMPARE(current(page, "proceedButton")->text(), QStringLiteral("NEXT"));
    s.checkGate.release();
    settle();
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
    // A user who moved the focus keeps it when the check ends without changing the phase.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QCOMPARE(page.phase(), WizardPhase::confirm);
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
    QCOMPARE(current(page, "proceedButton")->text(), QStringLiteral("UNINSTALL TOLVAN"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), current(page, "cancelButton")); // no links here
    // With just two buttons to visit, the second Tab wraps round to the primary button, and Return
    // there starts the run. Had the focus stayed on CANCEL, uninstallCalls would be 0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QCOMPARE(s.uninstallCalls, 1);
    s.uninstallGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::success);
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
    QCOMPARE(current(page, "proceedButton")->text(), QStringLiteral("CLOSE"));
    // From the closing button, Tab reaches the downloads link; Enter there opens it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The text widget itself takes the focus and keeps track of which of its links is meant; index
    // 0 is the first.
    auto* link = qobject_cast<LinkText*>(QApplication::focusWidget());
    QVERIFY(link);
    QCOMPARE(link->focusedLink(), 0);
    QTest::keyClick(link, Qt::Key_Return);
    settle();
    QCOMPARE(s.launcher.opened, QList<QUrl>{QUrl(AppLocalizations::downloadsUrl())});
    // Past its only link the text gives the focus up, and it comes back to CLOSE, where Return
    // closes the window.
    QTest::keyClick(link, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());
}

void TestWizard::outcomeComesToTheFront()
{
    // The registered uninstaller is a program of its own, whose windows take the foreground while
    // it works; the outcome then comes back to the front, with the keyboard on its button.
    Services s;
    s.installed = true;
    s.uninstallGate.open = false;
    WizardPage page(s.make());
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    settle();
    press(page, "proceedButton");
    press(page, "proceedButton");
    QWidget uninstaller;
    uninstaller.show();
    uninstaller.activateWindow();
    // The other window must really be active first, or the page would pass the check below without
    // having done anything.
    QVERIFY(QTest::qWaitForWindowActive(&uninstaller));
    s.uninstallGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::success);
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
}

void TestWizard::focusWhenTheCheckFindsNothing()
{
    Services s;
    s.installed = false;
    s.checkGate.open = false;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // CANCEL goes away with the welcome panel, so the focus cannot simply stay; the page has to
    // put it on CLOSE.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // onto CANCEL
    s.checkGate.release();
    settle();
    QCOMPARE(page.phase(), WizardPhase::notInstalled);
    QCOMPARE(QApplication::focusWidget(), current(page, "proceedButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());
}

void TestWizard::heldKeyPassesOnePhase_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("repeats"); // flagged: presses with the repeat flag; unflagged:
                                          // presses without; pairs: release and press, one time stamp
    QTest::newRow("Return") << int(Qt::Key_Return) << "flagged";
    QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter) << "flagged";
    // Without the flag, a repeat can be told from a new press only by the missing release between
    // them. In the pairs row a release does come, and only its time stamp, equal to that of the
    // press after it, gives the repeat away.
    QTest::newRow("Return, repeats unflagged") << int(Qt::Key_Return) << "unflagged";
    QTest::newRow("Return, repeats as X pairs") << int(Qt::Key_Return) << "pairs";
    QTest::newRow("Space") << int(Qt::Key_Space) << "flagged";
    QTest::newRow("Space, repeats unflagged") << int(Qt::Key_Space) << "unflagged";
}

// A key held down arrives as one fresh press, repeated presses and one release. Each hold chooses
// once: the repeats that reach the next phase's focused button activate nothing.
void TestWizard::heldKeyPassesOnePhase()
{
    QFETCH(int, key);
    QFETCH(QString, repeats);
    Services s;
    WizardPage page(s.make());
    CloseRequests closes(page);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    settle();
    QCOMPARE(page.phase(), WizardPhase::welcome);
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    // Milliseconds, set by hand so that the result does not depend on how fast the test runs.
    quint64 time = 1000;
    // One hold, with the first as example: press at 1000, six repeats from 1030 to 1180, release
    // at 1210. The next hold then begins at 1410.
    auto hold = [&] {
        auto send = [&](QEvent::Type type, bool repeated) {
            // Only repeats in the "flagged" rows carry the auto-repeat flag; the first press and
            // the last release never do.
            QKeyEvent event(type, key, Qt::NoModifier, text, repeated && repeats == QLatin1String("flagged"));
            event.setTimestamp(time);
            // Once the window has closed, what is left of the hold may reach nothing.
            if (QWidget* focused = QApplication::focusWidget())
                QApplication::sendEvent(focused, &event);
            settle(); // the page moves on between repeats, as it does on screen
        };
        send(QEvent::KeyPress, false);
        for (int i = 0; i < 6; ++i) {
            time += 30;
            // Sent at the same `time` as the press below, which marks the two as a pair.
            if (repeats == QLatin1String("pairs"))
                send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        time += 30;
        send(QEvent::KeyRelease, false);
        time += 200; // a person's next press comes later
    };

    hold();
    // Seven presses arrived but only the first counts. If one repeat got through, the page would
    // already be uninstalling and uninstallCalls would not be 0.
    QCOMPARE(page.phase(), WizardPhase::confirm);
    QCOMPARE(s.uninstallCalls, 0);
    hold();
    QCOMPARE(page.phase(), WizardPhase::success);
    QCOMPARE(s.uninstallCalls, 1);
    QCOMPARE(closes.count, 0);
    hold();
    QCOMPARE(closes.count, 1);
    QVERIFY(!page.isVisible());

    // The mouse is unchanged: one click, one action.
    Services m;
    // No time stamps or repeats here: two separate clicks must still be two steps, so the guard
    // against held keys must not swallow quick clicks.
    WizardPage clicked(m.make());
    clicked.show();
    QVERIFY(QTest::qWaitForWindowActive(&clicked));
    settle();
    press(clicked, "proceedButton");
    QCOMPARE(clicked.phase(), WizardPhase::confirm);
    press(clicked, "proceedButton");
    QCOMPARE(clicked.phase(), WizardPhase::success);
}

void TestWizard::accessibilityTreeInEveryPhase_data()
{
    QTest::addColumn<WizardPhase>("phase");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("links");
    // Listed in tree order with the primary button last; the test takes buttons.last() as the one
    // that must have the focus. The spoken names are in mixed case, unlike the capitals drawn on
    // the buttons.
    const QStringList two{QStringLiteral("Cancel"), QStringLiteral("Next")};
    QTest::newRow("welcome") << WizardPhase::welcome << two << 0;
    QTest::newRow("confirm") << WizardPhase::confirm
                             << QStringList{QStringLiteral("Cancel"), QStringLiteral("Uninstall Tolvan")} << 0;
    QTest::newRow("success") << WizardPhase::success << QStringList{QStringLiteral("Close")} << 1;
    QTest::newRow("protectedFolders") << WizardPhase::protectedFolders << QStringList{QStringLiteral("Close")}
                                      << 0;
    QTest::newRow("notInstalled") << WizardPhase::notInstalled << QStringList{QStringLiteral("Close")} << 1;
}

namespace {
// Every node under `node` that accessibility tools are told is on screen, depth first.
void shownNodes(QAccessibleInterface* node, QList<QAccessibleInterface*>& out)
{
    // Leaves out the whole branch, not just the node, so the contents of hidden panels are never
    // reached.
    if (node->state().invisible)
        return;
    out.append(node);
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* c = node->child(i))
            shownNodes(c, out);
}

QString expectedText(WizardPhase phase)
{
    const AppLocalizations t;
    QString text;
    // There is no default, so a compiler can warn when a phase is added without its message.
    switch (phase) {
    case WizardPhase::welcome: text = t.welcomeMessage(); break;
    case WizardPhase::confirm: text = t.confirmMessage(); break;
    case WizardPhase::success: text = t.successMessage(); break;
    case WizardPhase::protectedFolders: text = t.protectedFoldersMessage(); break;
    case WizardPhase::notInstalled: text = t.notInstalledMessage(); break;
    }
    // As drawn: the link syntax shows only the link text.
    return text.replace(AppLocalizations::downloadsLink(), AppLocalizations::downloadsUrl());
}
} // namespace

void TestWizard::accessibilityTreeInEveryPhase()
{
    QFETCH(WizardPhase, phase);
    QFETCH(QStringList, buttons);
    QFETCH(int, links);
    Services s;
    WizardPage page(s.make());
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Lets the start-up check answer first, so that its result cannot arrive after the phases set
    // by hand below.
    settle();
    // Through the phases in the order the wizard takes them, so panels of earlier ones exist too.
    if (phase != WizardPhase::welcome && phase != WizardPhase::notInstalled)
        page.setPhase(WizardPhase::confirm);
    // setPhase() goes to the phase directly, without running the procedure, so every panel can be
    // looked at with the same default services.
    page.setPhase(phase);
    QList<QAccessibleInterface*> nodes;
    shownNodes(QAccessible::queryAccessibleInterface(&page), nodes);

    QStringList texts, shownButtons, linkNames;
    for (QAccessibleInterface* n : nodes) {
        switch (n->role()) {
        case QAccessible::StaticText:
            texts.append(n->text(QAccessible::Name));
            break;
        case QAccessible::Button:
            shownButtons.append(n->text(QAccessible::Name));
            // This catches focus on the wrong button but says nothing when no button has it; the
            // checks at the end of the test cover that case.
            if (n->state().focused)
                QCOMPARE(n->text(QAccessible::Name), buttons.last()); // the primary button
            break;
        case QAccessible::Link: {
            linkNames.append(n->text(QAccessible::Name));
            QVERIFY(n->actionInterface());
            // Presses the link as an accessibility tool would; the launcher must then have been
            // asked once for each link found.
            n->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            break;
        }
        default:
            break;
        }
    }
    // The header's title and the phase's whole message, nothing of the hidden panels.
    QCOMPARE(texts, (QStringList{QStringLiteral("Uninstall Utility"), expectedText(phase)}));
    QCOMPARE(shownButtons, buttons);
    // This constructor repeats the value `links` times, so 0 gives an empty list and the phases
    // without a link need no case of their own.
    QCOMPARE(linkNames, QStringList(links, AppLocalizations::downloadsUrl()));
    settle();
    QCOMPARE(s.launcher.opened, QList<QUrl>(links, QUrl(AppLocalizations::downloadsUrl())));
    QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    QVERIFY(focus);
    QCOMPARE(focus->text(QAccessible::Name), buttons.last());
}

void TestWizard::texts()
{
    const AppLocalizations t;
    // The expected messages below are built from this value, so only its ending is pinned, by the
    // next check.
    const QString url = AppLocalizations::downloadsUrl();
    QVERIFY(url.endsWith(QStringLiteral("/en/downloads/")));
    QCOMPARE(t.title(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(t.pageTitle(), QStringLiteral("Uninstall Utility"));
    QCOMPARE(t.welcomeMessage(),
             QStringLiteral(
                 "Welcome to TOLVAN Uninstall Utility.\n\nThis utility will uninstall Quellmark's TOLVAN "
                 "software and permanently remove all related files and data from your system. Your presets, "
                 "impulse responses and captures located in your documents folder will not be affected.\n\n"
                 "You can cancel this process at any time before uninstallation begins.\n\nFor a successful "
                 "uninstallation, please ensure all instances of TOLVAN and any digital audio workstations "
                 "(DAWs) are closed."));
    QCOMPARE(t.confirmMessage(),
             QStringLiteral("You are about to uninstall TOLVAN from your system.\n\nPlease confirm "
                            "via the UNINSTALL TOLVAN button below to proceed with the uninstallation."));
    // The message holds its link as [text](target), with the address in both places; that is why
    // the shown text can end in the plain address.
    QCOMPARE(t.successMessage(),
             QStringLiteral(
                 "TOLVAN has been successfully uninstalled from your system and all related files have been "
                 "removed.\n\nTo perform a clean reinstallation of TOLVAN, download the latest version using "
                 "the link below.\n\n[") +
                 url + QStringLiteral("](") + url + QStringLiteral(")"));
    QCOMPARE(
        t.protectedFoldersMessage(),
        QStringLiteral(
            "TOLVAN could not be fully uninstalled because some files are located in protected system "
            "folders. To complete the uninstallation, close the TOLVAN Uninstall Utility, right-click "
            "the TOLVAN Uninstall Tool and select \u201CRun as administrator.\u201D Once reopened, please "
            "run the uninstallation again."));
    QCOMPARE(t.notInstalledMessage(),
             QStringLiteral(
                 "TOLVAN is not installed on your system.\n\nTo perform a clean reinstallation of TOLVAN, "
                 "download the latest version using the link below.\n\n[") +
                 url + QStringLiteral("](") + url + QStringLiteral(")"));

    // On screen the link shows as the address itself, and a tap opens it.
    Services s;
    s.installed = false;
    WizardPage page(s.make());
    page.resize(800, 694);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    settle();
    // Only the link's text may remain here; brackets or a second copy of the address would break
    // the ending.
    QVERIFY(shownMessage(page).endsWith(QStringLiteral("\n\n") + url));
    LinkText* text = nullptr;
    for (LinkText* t2 : page.findChildren<LinkText*>())
        if (t2->isVisible())
            text = t2;
    // The link is the first accessible child of the text. Its rectangle is in screen coordinates,
    // so its centre is mapped back into the widget before the click.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(text)->child(0);
    QTest::mouseClick(text, Qt::LeftButton, {}, text->mapFromGlobal(link->rect().center()));
    settle();
    QCOMPARE(s.launcher.opened, QList<QUrl>{QUrl(url)});
}

void TestWizard::layout()
{
    Services s;
    WizardPage page(s.make());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.size(), QSize(800, 694));
    auto* product = page.findChild<LogoImage*>(QStringLiteral("productLogo"));
    auto* maker = page.findChild<LogoImage*>(QStringLiteral("makerLogo"));
    auto* title = page.findChild<QLabel*>(QStringLiteral("pageTitle"));
    auto* body = page.findChild<QWidget*>(QStringLiteral("body"));
    QVERIFY(product && maker && title && body);
    QCOMPARE(title->text(), QStringLiteral("Uninstall Utility"));
    QCOMPARE(title->font().pixelSize(), 30);
    QCOMPARE(title->font().weight(), QFont::DemiBold);
    QCOMPARE(title->font().families(), QStringList{titleFontFamily()});
    // Logos: exactly as high as asked, as wide as their view boxes make them (174:30 and 270:40).
    QCOMPARE(product->height(), 22);
    QCOMPARE(product->width(), 128); // 22 x 174 / 30 = 127.6
    QCOMPARE(maker->height(), 40);
    QCOMPARE(maker->width(), 270);
    QCOMPARE(product->pos().x(), 30);
    // QRect::right() is the last pixel inside, hence the + 1. Left 30 and width 128 give right
    // 157, and 157 + 1 + 12 puts the title at 170.
    QCOMPARE(title->x(), product->geometry().right() + 1 + 12);
    // One pixel of slack, because the centres of an even and an odd height cannot meet exactly on
    // whole pixels.
    QVERIFY(qAbs(title->geometry().center().y() - product->geometry().center().y()) <= 1);
    // The last pixel inside a margin of 30 is 769; with a width of 270 the logo begins at 500.
    QCOMPARE(maker->geometry().right(), 800 - 30 - 1);
    QCOMPARE(maker->y(), 30);
    // The top comes to 282 and the width to 800 - 2 x 30 = 740, so the body keeps 30 pixels free
    // on the left, right and bottom.
    QCOMPARE(body->geometry(), QRect(30, 694 - 30 - 382, 740, 382)); // 0.55 x 694 = 381.7, whole pixels
    // Compared in rounded tenths, since 0.55 x 694 need not be exactly 381.7 in floating point.
    QCOMPARE(qRound(WizardPage::kBodyHeight * 10), 3817);
}

void TestWizard::logosForAccessibility()
{
    Services s;
    WizardPage page(s.make());
    page.show();
    // Both images give the same name, so a screen reader announces either one as the logo.
    for (const char* name : {"productLogo", "makerLogo"}) {
        auto* logo = page.findChild<LogoImage*>(QString::fromLatin1(name));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(logo);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Graphic);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Tolvan Logo"));
    }
}

// With Qt Widgets in use this creates a QApplication, which the pages need, and runs the slots.
// The moc file is included after it because Gate and TestWizard declare Q_OBJECT in a source file
// and not in a header.
QTEST_MAIN(TestWizard)
#include "test_wizard.moc"
