// The window's five phases and two panels, rendered offscreen at device pixel ratio 1 and 2 and
// compared pixel by pixel with the references in tests/references.
//
// Tolerance: a pixel matches when each of its channels is within 8 of the reference (anti-aliasing
// of a glyph edge); a picture matches when at most 1 pixel in 10,000 does not. On a difference the
// new picture and a difference picture (differing pixels red over the faded reference) are written
// to <build>/tests/pictures/ for a person to look at.
//
// `make references` writes the references anew (TOLVAN_WRITE_REFERENCES=1), on purpose only.

#include "app/startup.h"
#include "app/theme.h"
#include "assets/assetpack.h"
#include "doubles.h"
#include "taskwait.h"
#include "ui/messagepanel.h"
#include "ui/wizardpage.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorosignal.h>

using namespace tolvan;

Q_DECLARE_METATYPE(tolvan::WizardPhase)

namespace {

constexpr int kChannelTolerance = 8;
constexpr double kDifferingShare = 1e-4;

bool writingReferences()
{
    return qEnvironmentVariableIsSet("TOLVAN_WRITE_REFERENCES");
}

bool expectLookalikes()
{
    return qEnvironmentVariableIsSet("TOLVAN_EXPECT_LOOKALIKES");
}

QString referencePath(const QString& name)
{
    return QStringLiteral(TOLVAN_SOURCE_DIR "/tests/references/") + name + QStringLiteral(".png");
}

QString outputDir()
{
    return QCoreApplication::applicationDirPath() +
           (expectLookalikes() ? QStringLiteral("/pictures/lookalike-fonts") : QStringLiteral("/pictures"));
}

QImage render(QWidget& widget, qreal dpr)
{
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        widget.render(&painter);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// Compares with the reference; on a difference writes the picture and the difference picture.
// Returns an empty text when they match, else what differs.
QString compare(const QString& name, const QImage& actual)
{
    if (writingReferences()) {
        QImage out = actual;
        out.setDevicePixelRatio(1);
        return out.save(referencePath(name), "PNG", 0) ? QString() : QStringLiteral("cannot write ") + referencePath(name);
    }
    QImage reference(referencePath(name));
    QString problem;
    QImage diff;
    if (reference.isNull()) {
        problem = QStringLiteral("no reference %1 (make references)").arg(referencePath(name));
    } else if (reference.size() != actual.size()) {
        problem = QStringLiteral("size %1x%2, reference %3x%4")
                      .arg(actual.width())
                      .arg(actual.height())
                      .arg(reference.width())
                      .arg(reference.height());
    } else {
        reference = reference.convertToFormat(QImage::Format_RGB32);
        diff = QImage(actual.size(), QImage::Format_RGB32);
        qsizetype differing = 0;
        for (int y = 0; y < actual.height(); ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
            const QRgb* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
            QRgb* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
            for (int x = 0; x < actual.width(); ++x) {
                const int delta = std::max({std::abs(qRed(a[x]) - qRed(r[x])), std::abs(qGreen(a[x]) - qGreen(r[x])),
                                            std::abs(qBlue(a[x]) - qBlue(r[x]))});
                if (delta > kChannelTolerance) {
                    ++differing;
                    d[x] = qRgb(255, 0, 0);
                } else {
                    const int g = qGray(r[x]) / 3;
                    d[x] = qRgb(g, g, g);
                }
            }
        }
        const qsizetype allowed = qsizetype(kDifferingShare * actual.width() * actual.height());
        if (differing > allowed)
            problem = QStringLiteral("%1 pixels differ (at most %2 may)").arg(differing).arg(allowed);
    }
    if (problem.isEmpty())
        return {};
    QDir().mkpath(outputDir());
    QImage out = actual;
    out.setDevicePixelRatio(1);
    out.save(outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    if (!diff.isNull())
        diff.save(outputDir() + QLatin1Char('/') + name + QStringLiteral("-diff.png"));
    return QStringLiteral("%1: %2; see %3/%1.png").arg(name, problem, outputDir());
}

QCoro::Task<void> nothing()
{
    co_return;
}
QCoro::Task<bool> installed()
{
    co_return true;
}
QCoro::Task<StepResult> succeeded(UninstallObserver)
{
    co_return StepResult{true};
}

// An uninstallation that tells its first step and then waits until it is let go.
class Working : public QObject {
    Q_OBJECT
public:
    QCoro::Task<StepResult> run(UninstallObserver observer)
    {
        observer(UninstallStep::runningUninstaller);
        if (!released)
            co_await qCoro(this, &Working::letGo);
        co_return StepResult{true};
    }
    void release()
    {
        released = true;
        Q_EMIT letGo();
    }
    bool released = false;
Q_SIGNALS:
    void letGo();
};

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void phases_data();
    void phases();
    void working_data();
    void working();
    void panels_data();
    void panels();
    void lookalikeFontsChangeNothing();

private:
    AssetPack m_pack;
    LauncherDouble m_launcher;
};

void TestPictures::initTestCase()
{
    // What start-up does before the shell is built.
    applyApplicationSettings(*qApp);
    m_pack = loadPack();
    testing::await(registerFonts([this](const QString& n) { return m_pack.lookupAsset(n); }));
    if (expectLookalikes()) {
        // The sandbox must really offer the same-named fonts, or this run would prove nothing.
        const QStringList families = QFontDatabase::families();
        for (const char* family : {"Nunito", "Nunito Sans", "Montserrat", "Montserrat SemiBold"})
            QVERIFY2(families.contains(QString::fromLatin1(family)), family);
    }
}

void TestPictures::phases_data()
{
    QTest::addColumn<WizardPhase>("phase");
    QTest::addColumn<qreal>("dpr");
    const std::pair<WizardPhase, const char*> phases[] = {{WizardPhase::welcome, "welcome"},
                                                          {WizardPhase::confirm, "confirm"},
                                                          {WizardPhase::success, "success"},
                                                          {WizardPhase::protectedFolders, "protected-folders"},
                                                          {WizardPhase::notInstalled, "not-installed"}};
    for (qreal dpr : {1.0, 2.0})
        for (const auto& [phase, name] : phases)
            QTest::addRow("phase-%s@%dx", name, int(dpr)) << phase << dpr;
}

void TestPictures::working_data()
{
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 2.0})
        QTest::addRow("phase-confirm-working@%dx", int(dpr)) << dpr;
}

void TestPictures::working()
{
    // The confirm phase while the registered uninstaller runs: its status line under the text.
    QFETCH(qreal, dpr);
    Working work;
    WizardServices services{nothing, installed,
                            [&work](UninstallObserver observer) { return work.run(std::move(observer)); },
                            nothing,
                            [this](const QString& n) { return m_pack.lookupAsset(n); },
                            &m_launcher,
                            {}};
    {
        WizardPage window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCoreApplication::processEvents();
        window.setPhase(WizardPhase::confirm);
        QCoreApplication::processEvents();
        QTest::mouseClick(window.findChildren<QPushButton*>(QStringLiteral("proceedButton")).last(), Qt::LeftButton);
        QCoreApplication::processEvents();
        const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), render(window, dpr));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    work.release();
    QCoreApplication::processEvents();
}

void TestPictures::phases()
{
    QFETCH(WizardPhase, phase);
    QFETCH(qreal, dpr);
    WizardServices services{nothing, installed, succeeded, nothing,
                            [this](const QString& n) { return m_pack.lookupAsset(n); }, &m_launcher, {}};
    WizardPage window(services);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents(); // the start-up check ends at once
    window.setPhase(phase);
    QCoreApplication::processEvents();
    const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), render(window, dpr));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPictures::panels_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 2.0})
        for (int panel : {1, 2})
            QTest::addRow("panel-%d@%dx", panel, int(dpr)) << panel << dpr;
}

void TestPictures::panels()
{
    QFETCH(int, panel);
    QFETCH(qreal, dpr);
    const AppLocalizations texts;
    const PanelSpec panelSpec =
        panel == 1 ? PanelSpec{texts.successMessage(), false, texts.closeLabel(), texts.cancelLabel(), [](PageAction) {}}
                   : PanelSpec{texts.confirmMessage(), true, texts.uninstallLabel(), texts.cancelLabel(),
                               [](PageAction) {}};
    MessagePanel widget(panelSpec, m_launcher);
    widget.setPalette(darkPalette());
    widget.setAutoFillBackground(true);
    widget.resize(740, 382);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), render(widget, dpr));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPictures::lookalikeFontsChangeNothing()
{
    if (writingReferences() || expectLookalikes())
        QSKIP("only in the ordinary run");
    // A user whose system has fonts named like the packed ones: a fontconfig configuration under a
    // temporary HOME and XDG_CONFIG_HOME adds them. The same pictures must come out.
    QTemporaryDir home;
    const QString fonts = home.filePath(QStringLiteral("fonts"));
    QProcess make;
    make.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(TOLVAN_SOURCE_DIR "/tests/lookalike-fonts.py"), fonts});
    QVERIFY(make.waitForFinished(60000));
    QVERIFY2(make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0,
             make.readAllStandardError().constData());
    QDir().mkpath(home.filePath(QStringLiteral("config/fontconfig")));
    QFile conf(home.filePath(QStringLiteral("config/fontconfig/fonts.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                              "<fontconfig>\n  <dir>%1</dir>\n</fontconfig>\n")
                   .arg(fonts)
                   .toUtf8());
    conf.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("FONTCONFIG_FILE"));
    env.insert(QStringLiteral("TOLVAN_EXPECT_LOOKALIKES"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("phases"),
                                                          QStringLiteral("panels")});
    QVERIFY(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
