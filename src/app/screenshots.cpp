// Renders the window in each of its five phases, and two panels on their own, to PNG files so that
// they can be looked at: tolvan-screenshots OUTDIR
#include "assets/assetpack.h"
#include "platform/error.h"
#include "startup.h"
#include "theme.h"
#include "ui/messagepanel.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace tolvan;

namespace {

class NoLauncher : public platform::UrlLauncher {
public:
    QCoro::Task<bool> openUrl(const QUrl&) override { co_return false; }
};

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

QCoro::Task<void> render(QString dir, int* status)
{
    try {
        static AssetPack pack;
        pack = loadPack();
        co_await registerFonts([](const QString& n) { return pack.lookupAsset(n); });
        static NoLauncher launcher;
        WizardServices services{
            nothing, installed, succeeded, nothing, [](const QString& n) { return pack.lookupAsset(n); },
            &launcher, {}};
        applyApplicationSettings(*qApp);
        WizardPage window(services);
        window.show();
        QCoreApplication::processEvents();
        const std::pair<WizardPhase, const char*> phases[] = {
            {WizardPhase::welcome, "welcome"},
            {WizardPhase::confirm, "confirm"},
            {WizardPhase::success, "success"},
            {WizardPhase::protectedFolders, "protected-folders"},
            {WizardPhase::notInstalled, "not-installed"}};
        for (const auto& [phase, name] : phases) {
            window.setPhase(phase);
            QCoreApplication::processEvents();
            const QString file =
                dir + QStringLiteral("/phase-") + QString::fromLatin1(name) + QStringLiteral(".png");
            if (!window.grab().save(file))
                throw Error(QStringLiteral("%1 cannot be written").arg(file));
            std::printf("%s\n", qPrintable(file));
        }
        const AppLocalizations texts;
        const PanelSpec panels[] = {
            {texts.successMessage(), false, texts.closeLabel(), texts.cancelLabel(), [](PageAction) {}},
            {texts.confirmMessage(), true, texts.uninstallLabel(), texts.cancelLabel(), [](PageAction) {}}};
        int n = 0;
        for (const PanelSpec& panelSpec : panels) {
            MessagePanel panel(panelSpec, launcher);
            panel.setPalette(darkPalette());
            panel.setAutoFillBackground(true);
            panel.resize(740, 382);
            panel.show();
            QCoreApplication::processEvents();
            const QString file = dir + QStringLiteral("/panel-%1.png").arg(++n);
            if (!panel.grab().save(file))
                throw Error(QStringLiteral("%1 cannot be written").arg(file));
            std::printf("%s\n", qPrintable(file));
        }
        *status = 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        *status = 1;
    }
    QCoreApplication::exit(*status);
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
    int status = 1;
    QTimer::singleShot(0, &app, [&] { render(dir, &status); });
    app.exec();
    return status;
}
