#include "app/appshell.h"
#include "app/fontname.h"
#include "app/startup.h"
#include "app/window.h"
#include "assets/assetpack.h"
#include "platform/error.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "taskwait.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPushButton>
#include <QtEndian>
#include <QProcess>
#include <QStyle>
#include <QtTest>

using namespace tolvan;

Q_DECLARE_METATYPE(tolvan::Display)
Q_DECLARE_METATYPE(QList<tolvan::Display>)

namespace {

// Records every request in order; answers from a set state; can fail at one request.
class WindowDouble : public WindowFacility {
public:
    bool fullScreen = false, maximized = false, minimized = false;
    QRect geometry{10, 10, 300, 200};
    QString failAt;
    QStringList log;

    QCoro::Task<void> note(const QString& entry)
    {
        log.append(entry);
        if (entry.startsWith(failAt) && !failAt.isEmpty())
            throw Error(QStringLiteral("request refused: ") + entry);
        co_return;
    }
    QCoro::Task<bool> ask(const QString& entry, bool answer)
    {
        co_await note(entry);
        co_return bool(answer);
    }
    QCoro::Task<void> initialise() override { return note(QStringLiteral("initialise")); }
    QCoro::Task<void> waitUntilReadyToShow() override { return note(QStringLiteral("waitUntilReadyToShow")); }
    QCoro::Task<void> setTitleBarStyle(TitleBarStyle style, bool visible) override
    {
        return note(
            QStringLiteral("setTitleBarStyle %1 %2")
                .arg(style == TitleBarStyle::normal ? QStringLiteral("normal") : QStringLiteral("hidden"))
                .arg(visible));
    }
    QCoro::Task<bool> isFullScreen() override { return ask(QStringLiteral("isFullScreen"), fullScreen); }
    QCoro::Task<bool> isMaximized() override { return ask(QStringLiteral("isMaximized"), maximized); }
    QCoro::Task<bool> isMinimized() override { return ask(QStringLiteral("isMinimized"), minimized); }
    QCoro::Task<void> setFullScreen(bool on) override
    {
        return note(QStringLiteral("setFullScreen %1").arg(on));
    }
    QCoro::Task<void> unmaximize() override { return note(QStringLiteral("unmaximize")); }
    QCoro::Task<void> restore() override { return note(QStringLiteral("restore")); }
    QCoro::Task<QRect> bounds() override
    {
        co_await note(QStringLiteral("bounds"));
        co_return QRect(geometry);
    }
    QCoro::Task<void> setBounds(std::optional<int> x, std::optional<int> y, std::optional<int> w,
                                std::optional<int> h, bool animate, qreal dpr) override
    {
        auto v = [](std::optional<int> o) { return o ? QString::number(*o) : QStringLiteral("-"); };
        if (w)
            geometry.setWidth(*w);
        if (h)
            geometry.setHeight(*h);
        return note(QStringLiteral("setBounds %1 %2 %3 %4 animate=%5 dpr=%6")
                        .arg(v(x), v(y), v(w), v(h))
                        .arg(animate)
                        .arg(dpr));
    }
    QCoro::Task<void> setMinimumSize(QSize s, qreal) override
    {
        return note(QStringLiteral("setMinimumSize %1x%2").arg(s.width()).arg(s.height()));
    }
    QCoro::Task<void> setMaximumSize(QSize s, qreal) override
    {
        return note(QStringLiteral("setMaximumSize %1x%2").arg(s.width()).arg(s.height()));
    }
    QCoro::Task<void> setBackgroundColor(QColor c) override
    {
        return note(QStringLiteral("setBackgroundColor %1,%2,%3,%4")
                        .arg(c.alpha())
                        .arg(c.red())
                        .arg(c.green())
                        .arg(c.blue()));
    }
    QCoro::Task<void> setSkipTaskbar(bool skip) override
    {
        return note(QStringLiteral("setSkipTaskbar %1").arg(skip));
    }
    QCoro::Task<void> setTitle(QString title) override { return note(QStringLiteral("setTitle ") + title); }
    QCoro::Task<void> show(bool inactive) override
    {
        return note(QStringLiteral("show inactive=%1").arg(inactive));
    }
    QCoro::Task<void> focus() override { return note(QStringLiteral("focus")); }
    QCoro::Task<void> close() override { return note(QStringLiteral("close")); }
};

class ScreensDouble : public ScreenFacility {
public:
    QPoint pointer;
    QList<tolvan::Display> all;
    tolvan::Display primary;
    QCoro::Task<QPoint> cursorPosition() override { co_return QPoint(pointer); }
    QCoro::Task<QList<tolvan::Display>> displays() override { co_return QList<tolvan::Display>(all); }
    QCoro::Task<tolvan::Display> primaryDisplay() override { co_return tolvan::Display(primary); }
};

const tolvan::Display kLeft{QSize(1920, 1080), QPoint(0, 0), QSize(1920, 1040)};
const tolvan::Display kRight{QSize(2560, 1440), QPoint(1920, 0), QSize(2560, 1400)};

QStringList expectedSetUp(const QStringList& restore, int x, int y)
{
    QStringList out{"waitUntilReadyToShow", "setTitleBarStyle normal 1", "isFullScreen"};
    if (restore.contains("fullscreen"))
        out << "setFullScreen 0";
    out << "isMaximized";
    if (restore.contains("maximized"))
        out << "unmaximize";
    out << "isMinimized";
    if (restore.contains("minimized"))
        out << "restore";
    out << "setBounds - - 800 694 animate=0 dpr=1"
        << "bounds" << QStringLiteral("setBounds %1 %2 - - animate=0 dpr=1").arg(x).arg(y)
        << "setMinimumSize 800x694"
        << "setMaximumSize 800x694"
        << "setBackgroundColor 0,0,0,0"
        << "setSkipTaskbar 0"
        << "setTitle TOLVAN Uninstall Utility";
    return out;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void centring_data();
    void centring();
    void setUpSequence_data();
    void setUpSequence();
    void failingRequestEndsTheSetUp();
    void windowReady();
    void realWindow();
    void fontsResolveToThePackedFaces();
    void renamingAFont();
    void englishAndDarkWhateverTheSystem();
    void startUpShowsTheWindow();
    void programStartsAndKeepsRunning();
    void programWithoutItsPackShowsNothing();
    void realProgramOverAtSpi();
};

void TestApp::centring_data()
{
    QTest::addColumn<QList<tolvan::Display>>("displays");
    QTest::addColumn<tolvan::Display>("primary");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("expected");
    const QList<tolvan::Display> two{kLeft, kRight};
    QTest::newRow("pointer on the first display") << two << kLeft << QPoint(100, 100) << QPoint(560, 173);
    QTest::newRow("pointer on the second display")
        << two << kLeft << QPoint(2000, 500) << QPoint(1920 + 880, 353);
    QTest::newRow("pointer outside every display")
        << two << kRight << QPoint(-50, -50) << QPoint(1920 + 880, 353);
    QTest::newRow("display without a work area")
        << QList<tolvan::Display>{tolvan::Display{QSize(1600, 900), std::nullopt, std::nullopt}} << kLeft
        << QPoint(5, 5) << QPoint(400, 103);
    QTest::newRow("rectangle starts at the work area")
        << QList<tolvan::Display>{tolvan::Display{QSize(1000, 800), QPoint(500, 0), QSize(1000, 760)}, kLeft}
        << kLeft << QPoint(400, 10) << QPoint(560, 173);
}

void TestApp::centring()
{
    QFETCH(QList<tolvan::Display>, displays);
    QFETCH(tolvan::Display, primary);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, expected);
    QCOMPARE(centredPosition(QSize(800, 694), displays, primary, pointer), expected);
}

void TestApp::setUpSequence_data()
{
    QTest::addColumn<QStringList>("startState");
    QTest::newRow("normal window") << QStringList{};
    QTest::newRow("maximised") << QStringList{"maximized"};
    QTest::newRow("minimised") << QStringList{"minimized"};
    QTest::newRow("full screen") << QStringList{"fullscreen"};
    QTest::newRow("all at once") << QStringList{"fullscreen", "maximized", "minimized"};
}

void TestApp::setUpSequence()
{
    QFETCH(QStringList, startState);
    WindowDouble window;
    window.fullScreen = startState.contains("fullscreen");
    window.maximized = startState.contains("maximized");
    window.minimized = startState.contains("minimized");
    ScreensDouble screens;
    screens.all = {kLeft, kRight};
    screens.primary = kLeft;
    screens.pointer = QPoint(3000, 700);
    int ready = 0;
    WindowSetup setup;
    setup.title = QStringLiteral("TOLVAN Uninstall Utility");
    testing::await(setUpWindow(window, screens, setup, [&] { ++ready; }));
    QCOMPARE(window.log, expectedSetUp(startState, 1920 + 880, 353));
    QCOMPARE(ready, 1);
}

void TestApp::failingRequestEndsTheSetUp()
{
    WindowDouble window;
    window.failAt = QStringLiteral("setMinimumSize");
    ScreensDouble screens;
    screens.primary = kLeft;
    int ready = 0;
    QVERIFY_THROWS_EXCEPTION(Error,
                             testing::await(setUpWindow(window, screens, WindowSetup{}, [&] { ++ready; })));
    QCOMPARE(window.log.last(), QStringLiteral("setMinimumSize 800x694"));
    QCOMPARE(ready, 0);
}

void TestApp::windowReady()
{
    WindowDouble window;
    window.minimized = true;
    testing::await(onWindowReady(window));
    QCOMPARE(window.log, (QStringList{"isMinimized", "restore", "show inactive=0", "focus"}));
    WindowDouble normal;
    testing::await(onWindowReady(normal));
    QCOMPARE(normal.log, (QStringList{"isMinimized", "show inactive=0", "focus"}));
}

void TestApp::realWindow()
{
    QWidget widget;
    widget.setWindowFlags(Qt::Tool);
    widget.showMaximized();
    WidgetWindowFacility window(&widget);
    QtScreenFacility screens;
    WindowSetup setup;
    setup.title = QStringLiteral("TOLVAN Uninstall Utility");
    testing::await(window.initialise());
    testing::await(setUpWindow(window, screens, setup, [] {}));
    testing::await(onWindowReady(window));
    QVERIFY(widget.isVisible());
    QVERIFY(!widget.isMaximized());
    QCOMPARE(widget.size(), QSize(800, 694));
    QCOMPARE(widget.minimumSize(), QSize(800, 694));
    QCOMPARE(widget.maximumSize(), QSize(800, 694));
    QCOMPARE(widget.windowTitle(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(widget.windowFlags() & Qt::WindowType_Mask, Qt::Window); // a taskbar button
    QVERIFY(widget.windowFlags().testFlag(Qt::WindowTitleHint));
    QVERIFY(widget.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!widget.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(0, 0, 0, 0));
    testing::await(window.close());
    QVERIFY(!widget.isVisible());
}

void TestApp::fontsResolveToThePackedFaces()
{
    testing::await(loadPack());
    testing::await(registerFonts([](const QString& n) { return lookupAsset(n); }));
    struct Case {
        QString family;
        QFont::Weight asked;
        int weight; // of the packed file
    };
    for (const Case& c : {Case{titleFontFamily(), QFont::DemiBold, QFont::Bold},
                          Case{textFontFamily(), QFont::Normal, QFont::DemiBold},
                          Case{textFontFamily(), QFont::DemiBold, QFont::DemiBold}}) {
        QFont font;
        font.setFamilies({c.family});
        font.setWeight(c.asked);
        const QFontInfo info(font);
        QCOMPARE(info.family(), c.family);
        const QStringList styles = QFontDatabase::styles(c.family);
        QCOMPARE(styles.size(), 1); // exactly the one file
        QCOMPARE(QFontDatabase::weight(c.family, styles.first()), c.weight);
    }
    // The names the packed files carry themselves are not what the screens ask for.
    QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Nunito Sans")));

    QString error;
    try {
        testing::await(registerFonts([](const QString& n) -> QByteArray { throwAssetNotFound(n); }));
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Asset MONTSERRAT-BOLD.TTF not found in pack"));
    QFontDatabase::removeAllApplicationFonts(); // start-up below registers them itself
}

void TestApp::renamingAFont()
{
    testing::await(loadPack());
    const QByteArray original = lookupAsset(QStringLiteral("NUNITOSANS-SEMIBOLD.TTF"));
    const QByteArray renamed = withFamilyName(original, QStringLiteral("Some Other Name"));
    const int id = QFontDatabase::addApplicationFontFromData(renamed);
    QVERIFY(id >= 0);
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Some Other Name")});
    // The same glyphs: a line drawn with either file looks the same.
    const int originalId = QFontDatabase::addApplicationFontFromData(original);
    const QString originalFamily = QFontDatabase::applicationFontFamilies(originalId).value(0);
    auto draw = [](const QString& family) {
        QImage image(300, 40, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        QFont f;
        f.setFamilies({family});
        f.setPixelSize(20);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(5, 30, QStringLiteral("Uninstall TOLVAN 123"));
        return image;
    };
    QCOMPARE(draw(QStringLiteral("Some Other Name")), draw(originalFamily));
    QFontDatabase::removeApplicationFont(id);
    QFontDatabase::removeApplicationFont(originalId);
    // Whole-file checksum as the format wants it: the sum of all 32-bit words is 0xB1B0AFBA.
    quint32 sum = 0;
    QByteArray padded = renamed + QByteArray((4 - renamed.size() % 4) % 4, '\0');
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += qFromBigEndian<quint32>(padded.constData() + i);
    QCOMPARE(sum, 0xB1B0AFBAu);

    QVERIFY_THROWS_EXCEPTION(FormatError, withFamilyName(QByteArray("not a font at all"), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(FormatError, withFamilyName(original.left(200), QStringLiteral("x")));
}

void TestApp::englishAndDarkWhateverTheSystem()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QApplication::setPalette(light);
    QApplication::setStyle(QStringLiteral("Windows"));
    struct NoLauncher : platform::UrlLauncher {
        QCoro::Task<bool> openUrl(const QUrl&) override { co_return true; }
    } launcher;
    WizardServices services;
    services.initialise = []() -> QCoro::Task<void> { co_return; };
    services.refresh = []() -> QCoro::Task<bool> { co_return true; };
    services.uninstall = []() -> QCoro::Task<StepResult> { co_return StepResult{true, false}; };
    services.closeWindow = []() -> QCoro::Task<void> { co_return; };
    services.lookupAsset = [](const QString&) { return QByteArray(); };
    services.launcher = &launcher;
    {
        // Building the shell leaves the process-wide settings alone: they are start-up's.
        AppShell shell(services);
        QCOMPARE(QLocale().language(), QLocale::German);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
        // Its own frame is English and dark already.
        QCOMPARE(shell.locale().language(), QLocale::English);
        QCOMPARE(shell.palette().color(QPalette::Window), QColor(0x1A, 0x1A, 0x1D));
    }
    applyApplicationSettings(*qApp);
    AppShell shell(services);
    QCOMPARE(shell.title(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(QLocale().language(), QLocale::English);
    QCOMPARE(shell.locale().language(), QLocale::English);
    QCOMPARE(QLocale().toString(1234.5), QStringLiteral("1,234.5"));
    QVERIFY(hasActiveLocalizations());
    QCOMPARE(activeLocalizations().nextLabel(), QStringLiteral("Next"));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x1A, 0x1A, 0x1D));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0x0A, 0x84, 0xFF));
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

namespace {
// Notes what holds at the moments that matter during start-up: when the shell joins the window and
// when the window is first shown.
class StartUpWatcher : public QObject {
public:
    bool shellAdded = false, visibleAtShell = true, silencedAtShell = false, fontsAtShell = false;
    bool shown = false, shellAtShow = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        // The shell is the window's one child widget (still being constructed at this moment).
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType() &&
            !shellAdded) {
            shellAdded = true;
            visibleAtShell = window->isVisible();
            const QtMessageHandler current = qInstallMessageHandler(nullptr);
            qInstallMessageHandler(current);
            silencedAtShell = current != nullptr;
            const QStringList families = QFontDatabase::families();
            fontsAtShell = families.contains(titleFontFamily()) && families.contains(textFontFamily());
        } else if (event->type() == QEvent::Show && !shown) {
            shown = true;
            shellAtShow = window->findChild<AppShell*>() && window->findChild<WizardPage*>();
        }
        return false;
    }
};
} // namespace

void TestApp::startUpShowsTheWindow()
{
    // The real start-up and the real services, on an empty Wine prefix: the check finds nothing.
    QVERIFY(preparePowerShell());
    WineSandbox prefix;
    QFontDatabase::removeAllApplicationFonts(); // as in a fresh process
    Program program;
    StartUpWatcher watcher;
    program.window().installEventFilter(&watcher);
    testing::await(program.start());
    QVERIFY(watcher.shellAdded);
    QVERIFY(watcher.fontsAtShell);        // fonts registered before the shell is built
    QVERIFY(watcher.silencedAtShell);     // debug printer replaced before the shell
    QVERIFY(!watcher.visibleAtShell);     // the set-up is still going on meanwhile
    QTRY_VERIFY(program.window().isVisible());
    QVERIFY(watcher.shellAtShow);         // shown only once the shell is there
    QWidget& window = program.window();
    QCOMPARE(window.size(), QSize(800, 694));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.windowTitle(), QStringLiteral("TOLVAN Uninstall Utility"));
    auto* page = window.findChild<WizardPage*>();
    QVERIFY(page);
    QCOMPARE(page->geometry(), QRect(0, 0, 800, 694));
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto focused = [] {
        auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget());
        return b ? b->text() : QString();
    };
    QCOMPARE(focused(), QStringLiteral("NEXT"));
    QTRY_COMPARE_WITH_TIMEOUT(page->phase(), WizardPhase::notInstalled, 60000);
    QCOMPARE(focused(), QStringLiteral("CLOSE"));
    // Enter on the focused CLOSE closes the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!window.isVisible());
    // Start-up silenced the toolkit's debug output; give it back to the test runner.
    qInstallMessageHandler(nullptr);
}

void TestApp::programStartsAndKeepsRunning()
{
    // The real program, in its own process: start-up succeeds and it lives on in its event loop
    // (a failed start-up would end it with status 1, as the next test shows).
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("WINEPREFIX"), QDir::tempPath() + QStringLiteral("/tolvan-no-prefix"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TOLVAN_APP_BINARY));
    QVERIFY(app.waitForStarted());
    QVERIFY2(!app.waitForFinished(3000), app.readAllStandardError().constData()); // still running
    app.kill();
    app.waitForFinished();
}

void TestApp::realProgramOverAtSpi()
{
    // The real program under Xvfb, read and driven through the accessibility bus in a private
    // session bus: the texts, the link, the focus on CLOSE, and CLOSE ending the program.
    QVERIFY(preparePowerShell());
    WineSandbox prefix;
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                 QStringLiteral(TOLVAN_SOURCE_DIR "/tests/atspi-check.py"), QStringLiteral(TOLVAN_APP_BINARY)});
    QVERIFY2(check.waitForStarted(), "dbus-run-session is missing: run scripts/install-deps");
    QVERIFY(check.waitForFinished(240000));
    const QByteArray output = check.readAll();
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 77)
        QSKIP(output.constData()); // the accessibility bus cannot start on this machine
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, output.constData());
    QVERIFY(output.contains("Close ended the program"));
}

void TestApp::programWithoutItsPackShowsNothing()
{
    // Start-up with a pack that will not decrypt: the program ends with a failure status.
    QTemporaryDir dir;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TOLVAN_BROKEN_APP_BINARY));
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
