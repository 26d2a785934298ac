#include "assets/fontname.h"
#include "app/startup.h"
#include "app/theme.h"
#include "app/window.h"
#include "assets/assetpack.h"
#include "base/error.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "ui/fonts.h"
#include "base/logging.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPluginLoader>
#include <QPushButton>
#include <QtEndian>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace tolvan;

namespace {

struct NoLauncher : platform::UrlLauncher {
    bool openUrl(const QUrl&) override { return true; }
};

// Services that answer at once: the product is installed, and its uninstallation succeeds.
WizardServices answeringServices(platform::UrlLauncher& launcher)
{
    WizardServices services;
    services.check = []() -> QCoro::Task<bool> { co_return true; };
    services.uninstall = [](UninstallObserver) -> QCoro::Task<StepResult> { co_return StepResult{true}; };
    services.launcher = &launcher;
    return services;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void centring_data();
    void centring();
    void placement_data();
    void placement();
    void realWindow();
    void windowFitsTheScreenItIsOn();
    void fontsResolveToThePackedFaces_data();
    void fontsResolveToThePackedFaces();
    void renamingAFont();
    void englishAndDarkWhateverTheSystem();
    void startUpShowsTheWindow();
    void windowKeepsItsOutcome();
    void programStartsAndKeepsRunning();
    void programWritesOnlyItsOwnMessages();
    void programLoadsNoPlantedPlugin_data();
    void programLoadsNoPlantedPlugin();
    void programWithoutItsPackShowsNothing();
    void realProgramOverAtSpi();
};

void TestApp::centring_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("work area of the first screen")
        << QSize(800, 694) << QRect(0, 0, 1920, 1040) << QPoint(560, 173);
    QTest::newRow("screen right of the first") << QSize(800, 694) << QRect(1920, 0, 2560, 1400)
                                               << QPoint(1920 + 880, 353);
    QTest::newRow("task bar on the left") << QSize(800, 694) << QRect(48, 0, 1872, 1080) << QPoint(584, 193);
    QTest::newRow("frame with a title bar") << QSize(816, 733) << QRect(0, 0, 1920, 1040) << QPoint(552, 153);
    QTest::newRow("odd halves round down") << QSize(801, 695) << QRect(0, 0, 1600, 900) << QPoint(399, 102);
    QTest::newRow("area smaller than the frame")
        << QSize(800, 694) << QRect(0, 0, 640, 480) << QPoint(-80, -107);
}

void TestApp::centring()
{
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    QCOMPARE(centredPosition(frame, available), expected);
}

void TestApp::placement_data()
{
    // The program's window (800 x 694, its layout needing 482) with a frame such as Windows draws
    // around it: 8 on the sides and the bottom, 31 with the title bar.
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");
    const QMargins windows(8, 31, 8, 8);
    QTest::newRow("room to spare: its own size, centred")
        << windows << QRect(0, 0, 1920, 1040) << QSize(800, 694) << QPoint(552, 153);
    QTest::newRow("exactly enough room") << windows << QRect(0, 0, 1366, 733) << QSize(800, 694) << QPoint(275, 0);
    // 1920 x 1080 at 150 % with the task bar: the height gives way by what is missing (61), in
    // steps of 4.
    QTest::newRow("a laptop at 150 %") << windows << QRect(0, 0, 1280, 672) << QSize(800, 630) << QPoint(232, 1);
    QTest::newRow("a whole step missing")
        << windows << QRect(0, 0, 1280, 733 - 8) << QSize(800, 686) << QPoint(232, 0);
    QTest::newRow("task bar at the top") << windows << QRect(0, 48, 1280, 624) << QSize(800, 582) << QPoint(232, 49);
    QTest::newRow("second screen, right of the first")
        << windows << QRect(1920, 0, 1280, 672) << QSize(800, 630) << QPoint(1920 + 232, 1);
    // X without a window manager: no frame.
    QTest::newRow("no frame") << QMargins() << QRect(0, 0, 853, 600) << QSize(800, 598) << QPoint(26, 1);
    // Where even the least height does not fit, the title bar stays on the work area.
    QTest::newRow("smaller than the least height: at the top")
        << windows << QRect(0, 20, 1024, 480) << QSize(800, 482) << QPoint(104, 20);
    QTest::newRow("narrower than the window: at the left edge")
        << windows << QRect(100, 20, 700, 900) << QSize(800, 694) << QPoint(100, 103);
}

void TestApp::placement()
{
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    const WindowPlacement placed = fittedPlacement(QSize(800, 694), 482, frame, available);
    QCOMPARE(placed.size, size);
    QCOMPARE(placed.framePosition, position);
}

void TestApp::realWindow()
{
    // A widget that starts maximised is brought back to its fixed size, titled, shown and
    // activated.
    QWidget widget;
    widget.setFixedSize(800, 694);
    widget.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.isMaximized());
    showWindow(widget, QStringLiteral("TOLVAN Uninstall Utility"));
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    QVERIFY(widget.isVisible());
    QVERIFY(!widget.isMaximized());
    QCOMPARE(widget.size(), QSize(800, 694));
    QCOMPARE(widget.minimumSize(), QSize(800, 694));
    QCOMPARE(widget.maximumSize(), QSize(800, 694));
    QCOMPARE(widget.windowTitle(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(widget.windowFlags() & Qt::WindowType_Mask, Qt::Window); // a taskbar button
    QVERIFY(widget.windowFlags().testFlag(Qt::WindowTitleHint));
    QVERIFY(widget.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!widget.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(availableGeometryUnderPointer(), QGuiApplication::primaryScreen()->availableGeometry());

    // A new window, as the program makes it, opens centred by its frame (smaller than the test's
    // screen, which keeps windows inside it).
    QWidget fresh;
    fresh.setFixedSize(400, 300);
    showWindow(fresh, QStringLiteral("TOLVAN Uninstall Utility"));
    QVERIFY(QTest::qWaitForWindowActive(&fresh));
    QCOMPARE(fresh.frameGeometry().topLeft(),
             centredPosition(fresh.frameGeometry().size(), availableGeometryUnderPointer()));
}

void TestApp::windowFitsTheScreenItIsOn()
{
    // Three screens side by side, as the offscreen platform offers them (their sizes are in the
    // toolkit's own pixels): a laptop at 150 % less its task bar, a desk screen, and one too low
    // for the window's least height. Run in a process of its own that has them.
    if (!qEnvironmentVariableIsSet("TOLVAN_FIT_SCREENS")) {
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("screens.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"screens": [
            {"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 672, "logicalDpi": 96, "dpr": 1.5},
            {"name": "desk", "x": 1280, "y": 0, "width": 1920, "height": 1040, "logicalDpi": 96, "dpr": 1},
            {"name": "low", "x": 3200, "y": 0, "width": 1024, "height": 400, "logicalDpi": 96, "dpr": 2}]})");
        config.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
        env.insert(QStringLiteral("TOLVAN_FIT_SCREENS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("windowFitsTheScreenItIsOn")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }
    QCOMPARE(QGuiApplication::screens().size(), 3);
    AssetPack pack = loadPack();
    registerFonts([&](const QString& n) { return pack.lookupAsset(n); });
    applyApplicationSettings(*qApp);
    NoLauncher launcher;
    WizardServices services = answeringServices(launcher);
    services.productLogo = pack.lookupAsset(QStringLiteral("logo_tolvan_white.svg"));
    services.makerLogo = pack.lookupAsset(QStringLiteral("logo_qm_horizontal_white.svg"));
    WizardPage page(services);
    auto* body = page.findChild<QWidget*>(QStringLiteral("body"));
    auto* maker = page.findChild<QWidget*>(QStringLiteral("makerLogo"));
    auto* title = page.findChild<QWidget*>(QStringLiteral("pageTitle"));
    QVERIFY(body && maker && title);

    // The pointer is on the laptop: the window opens there, its height given up to the work area.
    QCursor::setPos(100, 100);
    QCOMPARE(QGuiApplication::screenAt(QCursor::pos())->name(), QStringLiteral("laptop"));
    showWindow(page, QStringLiteral("TOLVAN Uninstall Utility"));
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const auto frameHeight = [&page] { return page.frameGeometry().height() - page.height(); };
    QCOMPARE(page.width(), 800);
    QVERIFY2(page.frameGeometry().top() >= 0 && page.frameGeometry().bottom() < 672, "not on the work area");
    QVERIFY(672 - frameHeight() - page.height() < 4); // what is missing, in steps of 4
    QCOMPARE((694 - page.height()) % 4, 0);
    QCOMPARE(page.frameGeometry().center().x(), 640 - 1);
    // What gave way is the space between the header and the body: the body still ends the margin
    // above the bottom, the header is where it was.
    const auto bodyEndsAtTheMargin = [&] { return body->geometry().bottom() == page.height() - 30 - 1; };
    QTRY_VERIFY(bodyEndsAtTheMargin());
    QCOMPARE(body->height(), 382);
    const QRect titleOnTheLaptop = title->geometry();

    // Moved to the desk screen, it has room again; moved to the low one, it keeps what its content
    // needs: the body touching the header. The header stays where it is throughout.
    page.move(1280 + 200, 100);
    QTRY_COMPARE(page.screen()->name(), QStringLiteral("desk"));
    QTRY_COMPARE(page.size(), QSize(800, 694));
    QTRY_VERIFY(bodyEndsAtTheMargin());
    QCOMPARE(title->geometry(), titleOnTheLaptop);
    page.move(3200 + 100, 0);
    QTRY_COMPARE(page.screen()->name(), QStringLiteral("low"));
    QTRY_COMPARE(page.height(), page.minimumSizeHint().height());
    QTRY_VERIFY(bodyEndsAtTheMargin());
    QCOMPARE(body->geometry().top(), maker->geometry().bottom() + 1);
    QCOMPARE(body->geometry().top(), 30 + 40);
    QCOMPARE(title->geometry(), titleOnTheLaptop);
}

void TestApp::fontsResolveToThePackedFaces_data()
{
    QTest::addColumn<bool>("fromPack");
    QTest::newRow("renamed by the pack tool") << true;
    // A pack built by another tool may carry the font files as they come: start-up renames them.
    QTest::newRow("under their own names") << false;
}

void TestApp::fontsResolveToThePackedFaces()
{
    QFETCH(bool, fromPack);
    AssetPack pack = loadPack();
    registerFonts([&](const QString& n) {
        if (fromPack)
            return pack.lookupAsset(n);
        QFile file(QStringLiteral(TOLVAN_SOURCE_DIR "/assets/pack/") + n);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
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
        registerFonts([](const QString& n) -> QByteArray { throwAssetNotFound(n); });
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Asset MONTSERRAT-BOLD.TTF not found in pack"));
    QFontDatabase::removeAllApplicationFonts(); // start-up below registers them itself
}

void TestApp::renamingAFont()
{
    AssetPack pack = loadPack();
    const QByteArray original = pack.lookupAsset(QStringLiteral("NUNITOSANS-SEMIBOLD.TTF"));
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
    NoLauncher launcher;
    const WizardServices services = answeringServices(launcher);
    applyApplicationSettings(*qApp);
    WizardPage window(services);
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(QLocale().language(), QLocale::English);
    QCOMPARE(window.locale().language(), QLocale::English);
    QCOMPARE(QLocale().toString(1234.5), QStringLiteral("1,234.5"));
    QCOMPARE(window.palette().color(QPalette::Window), QColor(0x1A, 0x1A, 0x1D));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x1A, 0x1A, 0x1D));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(0x0A, 0x84, 0xFF));
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

namespace {
// Notes what holds when the program's window is first shown.
class StartUpWatcher : public QObject {
public:
    bool shown = false, silenced = false, fonts = false;
    QSize size;
    QString title;
    QPoint frame, placed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<WizardPage*>(watched);
        if (event->type() == QEvent::Show && window && window->isWindow() && !shown) {
            shown = true;
            const QtMessageHandler current = qInstallMessageHandler(nullptr);
            qInstallMessageHandler(current);
            silenced = current == writeOwnMessages;
            const QStringList families = QFontDatabase::families();
            fonts = families.contains(titleFontFamily()) && families.contains(textFontFamily());
            size = window->size();
            title = window->windowTitle();
            frame = window->frameGeometry().topLeft();
            const QRect inner = window->geometry(), outer = window->frameGeometry();
            const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(),
                                   outer.right() - inner.right(), outer.bottom() - inner.bottom());
            placed = fittedPlacement(QSize(800, 694), window->minimumSizeHint().height(), margins,
                                     availableGeometryUnderPointer())
                         .framePosition;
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
    Program program(PackReader(), platform::nativeFileSystem(), platform::nativeDocuments(),
                    platform::nativeUrlLauncher());
    QVERIFY(!program.window());
    StartUpWatcher watcher;
    qApp->installEventFilter(&watcher);
    program.start();
    qApp->removeEventFilter(&watcher);
    QVERIFY(watcher.shown);
    QVERIFY(watcher.fonts);    // fonts registered before the window is built
    QVERIFY(watcher.silenced); // Qt's messages discarded, ours written, before the window
    // Shown only once it has its size, title and place.
    QCOMPARE(watcher.size, QSize(800, 694));
    QCOMPARE(watcher.title, QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(watcher.frame, watcher.placed);
    QVERIFY(program.window());
    WizardPage& window = *program.window();
    QVERIFY(window.isWindow());
    QVERIFY(window.isVisible());
    QCOMPARE(window.minimumSize(), window.maximumSize());
    WizardPage* page = &window;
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
    // Start-up installed the program's message handler; give the test runner its own back.
    qInstallMessageHandler(nullptr);
}

void TestApp::windowKeepsItsOutcome()
{
    // The real program's services on an empty prefix: confirming finds nothing to remove and ends
    // in success, and its outcome is written to tolvan-uninstall.log in the temporary folder. The
    // name is somebody else's link to another file there: the log takes the link's place.
    QVERIFY(preparePowerShell());
    WineSandbox prefix;
    QTemporaryDir temp, elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("precious.txt"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString logPath = temp.filePath(QStringLiteral("tolvan-uninstall.log"));
    QVERIFY(QFile::link(victim, logPath));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", oldTemp);
        qInstallMessageHandler(nullptr);
    });
    QCOMPARE(QDir(Program::outcomeLogPath()), QDir(logPath));

    Program program(PackReader(), platform::nativeFileSystem(), platform::nativeDocuments(),
                    platform::nativeUrlLauncher());
    program.start();
    WizardPage& page = *program.window();
    QTRY_COMPARE_WITH_TIMEOUT(page.phase(), WizardPhase::notInstalled, 60000);
    page.setPhase(WizardPhase::confirm);
    QPushButton* uninstall = nullptr;
    for (QPushButton* b : page.findChildren<QPushButton*>(QStringLiteral("proceedButton")))
        if (b->isVisible())
            uninstall = b;
    QVERIFY(uninstall);
    QTest::mouseClick(uninstall, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page.phase(), WizardPhase::success, 60000);

    QVERIFY(!QFileInfo(logPath).isSymLink());
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    QVERIFY2(written.contains("tolvan-uninstall: uninstallation of TOLVAN through its window\n"), written.constData());
    QVERIFY2(written.endsWith("  verdict: TOLVAN was removed (exit status 0)\n"), written.constData());
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
    page.close();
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

namespace {

// The real program with the variables of `settings` on top of its environment (the offscreen
// platform unless they name another) and a file for its temporary folder, so that its start-up check
// cannot write its script and says so on standard error once the toolkit and its platform are up;
// what it wrote there by then (60 s at most), after which it is ended.
QByteArray errorsUntilTheCheckFails(const QTemporaryDir& dir, const QProcessEnvironment& settings)
{
    const QString file = dir.filePath(QStringLiteral("not-a-folder"));
    QFile placeholder(file);
    if (!placeholder.open(QIODevice::WriteOnly))
        return "cannot make " + file.toUtf8();
    placeholder.close();
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("WINEPREFIX"), dir.filePath(QStringLiteral("no-prefix")));
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
        env.insert(QString::fromLatin1(name), file);
    env.insert(settings);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TOLVAN_APP_BINARY));
    if (!app.waitForStarted())
        return "cannot start the program: " + app.errorString().toUtf8();
    QByteArray written;
    QDeadlineTimer deadline(60000);
    while (!written.contains("start-up check: ") && app.state() == QProcess::Running && !deadline.hasExpired()) {
        app.waitForReadyRead(1000);
        written += app.readAllStandardError();
    }
    app.kill();
    app.waitForFinished();
    return written + app.readAllStandardError();
}

} // namespace

void TestApp::programWritesOnlyItsOwnMessages()
{
    // The real program with Qt's debug output switched on and a file for its temporary folder, so
    // that the start-up check cannot write its script: that failure reaches standard error, one
    // line, while Qt's own lines from the start-up on (its font database announces the packed
    // faces as they are registered) do not.
    QTemporaryDir dir;
    QProcessEnvironment debug;
    debug.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.*.debug=true"));
    const QByteArray written = errorsUntilTheCheckFails(dir, debug);
    const QByteArray report("start-up check: The script file ");
    const QList<QByteArray> lines = written.split('\n');
    const auto reports = std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.startsWith(report); });
    QVERIFY2(reports == 1, written.constData());
    for (const QString& family : {titleFontFamily(), textFontFamily()})
        QVERIFY2(!written.contains(family.toUtf8()), written.constData());
}

void TestApp::programLoadsNoPlantedPlugin_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("folder"); // what it names, under the row's folder
    QTest::newRow("QT_PLUGIN_PATH") << QStringLiteral("QT_PLUGIN_PATH") << QString();
    QTest::newRow("QT_QPA_PLATFORM_PLUGIN_PATH") << QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH")
                                                 << QStringLiteral("platforms");
}

void TestApp::programLoadsNoPlantedPlugin()
{
#ifndef TOLVAN_PLANTED_PLUGIN
    QSKIP("The Windows tier shows this with the program from the zip (tests/e2e/run_windows.py)");
#else
    // The real program takes Qt's plug-ins from Qt's own folder and its own only: a file that Qt's
    // loader takes for a platform plug-in (tests/probes/plantedplugin.c), planted where the row's
    // variable sends Qt and asked for by name, is never loaded, and the program starts on the
    // platform named after it.
    QFETCH(QString, variable);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("platforms")));
    const QString planted = dir.filePath(QStringLiteral("platforms/libqplanted.so"));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_PLANTED_PLUGIN), planted));
    const QString marker = planted + QStringLiteral(".loaded");
    // A platform plug-in to Qt, read from the file without loading it.
    QPluginLoader reader(planted);
    QCOMPARE(reader.metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3"));
    QVERIFY(reader.metaData().value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray().contains(
        QStringLiteral("planted")));
    QVERIFY(!QFileInfo::exists(marker));
    // The start-up check's failure shows that the toolkit and its platform are up.
    QProcessEnvironment planting;
    planting.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("planted;offscreen"));
    planting.insert(variable, folder.isEmpty() ? dir.path() : dir.filePath(folder));
    const QByteArray written = errorsUntilTheCheckFails(dir, planting);
    QVERIFY2(written.contains("start-up check: "), written.constData());
    QVERIFY2(!QFileInfo::exists(marker), "the planted plug-in was loaded");
#endif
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
    // Its reason, on standard error.
    const QByteArray written = app.readAllStandardError();
    QVERIFY2(written.startsWith("start-up: ") || written.contains("\nstart-up: "), written.constData());
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
