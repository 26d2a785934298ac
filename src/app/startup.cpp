#include "startup.h"

#include "assets/assetpack.h"
#include "fontname.h"
#include "install/discovery.h"
#include "platform/error.h"
#include "ui/detached.h"
#include "ui/fonts.h"
#include "uninstall/uninstall.h"

#include <QApplication>
#include <QFontDatabase>
#include <QVBoxLayout>

namespace tolvan {

QCoro::Task<void> registerFonts(std::function<QByteArray(const QString&)> lookup)
{
    struct Face {
        QString family;
        QString entry;
    };
    const QList<Face> faces{{titleFontFamily(), QStringLiteral("MONTSERRAT-BOLD.TTF")},
                            {textFontFamily(), QStringLiteral("NUNITOSANS-SEMIBOLD.TTF")}};
    for (const Face& face : faces) {
        const QByteArray bytes = withFamilyName(lookup(face.entry), face.family);
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id < 0)
            throw Error(QStringLiteral("The font %1 could not be loaded").arg(face.entry));
        if (QFontDatabase::applicationFontFamilies(id) != QStringList{face.family})
            throw Error(QStringLiteral("The font %1 did not load as %2").arg(face.entry, face.family));
    }
    co_return;
}

void applyApplicationSettings(QApplication& app)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(darkPalette());
    QGuiApplication::setApplicationDisplayName(AppLocalizations{}.title());
}

namespace {
void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

Program::Program() : m_window(std::make_unique<QWidget>()), m_facility(m_window.get())
{
    m_window->setObjectName(QStringLiteral("mainWindow"));
}

Program::~Program() = default;

QCoro::Task<void> Program::start()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyApplicationSettings(*app);
    co_await loadPack();
    co_await registerFonts([](const QString& name) { return lookupAsset(name); });
    co_await m_facility.initialise();

    WindowSetup setup;
    setup.title = AppLocalizations{}.title();
    setup.devicePixelRatio = m_window->devicePixelRatioF();
    // Started, not waited for: its requests go on while the shell is built, and it ends by showing
    // and focusing the window.
    startDetached("window set-up", setUpWindow(m_facility, m_screens, setup, [this] {
                      startDetached("window set-up", onWindowReady(m_facility));
                  }));

    qInstallMessageHandler(discardMessage);

    WizardServices services;
    services.initialise = [] { return installationState().initialise(); };
    services.refresh = [] { return refresh(); };
    services.uninstall = [] { return uninstallProduct(); };
    services.closeWindow = [this] { return m_facility.close(); };
    services.lookupAsset = [](const QString& name) { return lookupAsset(name); };
    services.launcher = &platform::nativeUrlLauncher();
    auto* shell = new AppShell(std::move(services), m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell);
}

} // namespace tolvan
