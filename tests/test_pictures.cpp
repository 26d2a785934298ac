// The window's five phases, the confirm phase while it works and two panels, rendered offscreen by
// the screenshot tool's renderer (app/pictures.h) at device pixel ratio 1 and 2 (the phases also at
// the laptops' 1.5, the welcome phase at 1.75) and compared pixel by pixel with the references in
// tests/references.
//
// Tolerance: a pixel matches when each of its channels is within 8 of the reference (anti-aliasing
// of a glyph edge); a picture matches when at most 1 pixel in 10,000 does not. On a difference the
// new picture and a difference picture (differing pixels red over the faded reference) are written
// to <build>/tests/pictures/ for a person to look at.
//
// `make references` writes the references anew (TOLVAN_WRITE_REFERENCES=1), on purpose only.

#include "app/pictures.h"
#include "app/startup.h"
#include "app/theme.h"
#include "assets/assetpack.h"
#include "doubles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    PictureAssets m_assets;
};

void TestPictures::initTestCase()
{
    // What start-up does before the shell is built.
    applyApplicationSettings(*qApp);
    m_pack = loadPack();
    registerFonts([this](const QString& n) { return m_pack.lookupAsset(n); });
    m_assets = PictureAssets{m_pack.lookupAsset(QStringLiteral("logo_tolvan_white.svg")),
                             m_pack.lookupAsset(QStringLiteral("logo_qm_horizontal_white.svg")), &m_launcher};
    if (expectLookalikes()) {
        // The sandbox must really offer the same-named fonts, or this run would prove nothing.
        const QStringList families = QFontDatabase::families();
        for (const char* family : {"Nunito", "Nunito Sans", "Montserrat", "Montserrat SemiBold"})
            QVERIFY2(families.contains(QString::fromLatin1(family)), family);
    }
}

void TestPictures::phases_data()
{
    // 1.5 is the scale Windows sets on most laptops; the welcome phase also at 1.75, with which the
    // Windows build's pictures at that scale are compared.
    QTest::addColumn<WizardPhase>("phase");
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 1.5, 2.0})
        for (const auto& [phase, name] : kPicturedPhases)
            QTest::addRow("phase-%s@%sx", name, qPrintable(QString::number(dpr))) << phase << dpr;
    QTest::addRow("phase-welcome@1.75x") << WizardPhase::welcome << 1.75;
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
    const QImage picture = workingPicture(dpr, m_assets);
    QVERIFY2(!picture.isNull(), "the window did not come on screen");
    const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), picture);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPictures::phases()
{
    QFETCH(WizardPhase, phase);
    QFETCH(qreal, dpr);
    const QImage picture = phasePicture(phase, dpr, m_assets);
    QVERIFY2(!picture.isNull(), "the window did not come on screen");
    const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), picture);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPictures::panels_data()
{
    QTest::addColumn<WizardPhase>("panel");
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 2.0})
        for (const auto& [phase, name] : kPicturedPanels)
            QTest::addRow("panel-%s@%dx", name, int(dpr)) << phase << dpr;
}

void TestPictures::panels()
{
    QFETCH(WizardPhase, panel);
    QFETCH(qreal, dpr);
    const QImage picture = panelPicture(panel, dpr, m_assets);
    QVERIFY2(!picture.isNull(), "the panel did not come on screen");
    const QString problem = compare(QString::fromLatin1(QTest::currentDataTag()), picture);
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
