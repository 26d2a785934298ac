// Renders the window in each of its phases, the confirm phase while it works and two panels on
// their own (pictures.h) to PNG files, so that they can be looked at: tolvan-screenshots OUTDIR
#include "assets/assetpack.h"
#include "pictures.h"
#include "base/error.h"
#include "startup.h"
#include "theme.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

using namespace tolvan;

namespace {

class NoLauncher : public platform::UrlLauncher {
public:
    bool openUrl(const QUrl&) override { return false; }
};

void save(const QImage& picture, const QString& dir, const QString& name)
{
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull())
        throw Error(QStringLiteral("%1: the window did not come on screen").arg(name));
    if (!picture.save(file))
        throw Error(QStringLiteral("%1 cannot be written").arg(file));
    std::printf("%s\n", qPrintable(file));
}

int render(const QString& dir)
{
    try {
        AssetPack pack = loadPack();
        registerFonts([&pack](const QString& n) { return pack.lookupAsset(n); });
        NoLauncher launcher;
        const PictureAssets assets{pack.lookupAsset(QStringLiteral("logo_tolvan_white.svg")),
                                   pack.lookupAsset(QStringLiteral("logo_qm_horizontal_white.svg")),
                                   &launcher};
        applyApplicationSettings(*qApp);
        // At the screen's own ratio, as a grab of the window would be.
        const qreal dpr = qApp->devicePixelRatio();
        for (const auto& [phase, name] : kPicturedPhases)
            save(phasePicture(phase, dpr, assets), dir, QStringLiteral("phase-") + QLatin1String(name));
        save(workingPicture(dpr, assets), dir, QStringLiteral("phase-confirm-working"));
        for (const auto& [phase, name] : kPicturedPanels)
            save(panelPicture(phase, dpr, assets), dir, QStringLiteral("panel-") + QLatin1String(name));
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvan-screenshots OUTDIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    return render(dir);
}
