#include "startup.h"

#include "assets/assetpack.h"
#include "install/discovery.h"
#include "platform/error.h"
#include "uninstall/uninstall.h"

#include <QFont>
#include <QFontDatabase>
#include <QVBoxLayout>

namespace tolvan {

QCoro::Task<void> registerFonts(std::function<QByteArray(const QString&)> lookup)
{
    struct Face {
        QString family;
        QString entry;
    };
    const QList<Face> faces{{QStringLiteral("Montserrat"), QStringLiteral("MONTSERRAT-BOLD.TTF")},
                            {QStringLiteral("Nunito"), QStringLiteral("NUNITOSANS-SEMIBOLD.TTF")}};
    for (const Face& face : faces) {
        const QByteArray bytes = lookup(face.entry);
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id < 0)
            throw Error(QStringLiteral("The font %1 could not be loaded").arg(face.entry));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            throw Error(QStringLiteral("The font %1 names no family").arg(face.entry));
        // The file's own family ("Nunito Sans") answers to the name the screens use ("Nunito").
        if (!families.contains(face.family))
            QFont::insertSubstitution(face.family, families.first());
    }
    co_return;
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
    co_await loadPack();
    co_await registerFonts([](const QString& name) { return lookupAsset(name); });
    co_await m_facility.initialise();

    WindowSetup setup;
    setup.title = AppLocalizations{}.title();
    setup.devicePixelRatio = m_window->devicePixelRatioF();
    // Started, not waited for: it ends by showing the window.
    setUpWindow(m_facility, m_screens, setup, [this] { onWindowReady(m_facility); });

    qInstallMessageHandler(discardMessage);

    WizardServices services;
    services.initialise = [] { return installationState().initialise(); };
    services.refresh = [] { return refresh(); };
    services.uninstall = [] { return uninstallProduct(); };
    services.closeWindow = [this] { return m_facility.close(); };
    services.lookupAsset = [](const QString& name) { return lookupAsset(name); };
    services.launcher = &platform::nativeUrlLauncher();
    m_shell = new AppShell(std::move(services), m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
    m_shell->show();
}

} // namespace tolvan
