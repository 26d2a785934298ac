#include "startup.h"

#include "assets/fontname.h"
#include "install/discovery.h"
#include "platform/error.h"
#include "theme.h"
#include "ui/fonts.h"
#include "ui/logging.h"
#include "uninstall/uninstall.h"
#include "window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>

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
        // The pack tool renames the packed fonts, so the bytes are registered as they are; a font
        // that still carries another family name is renamed here and registered again.
        const QByteArray bytes = lookup(face.entry);
        int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id) != QStringList{face.family}) {
            QFontDatabase::removeApplicationFont(id);
            id = QFontDatabase::addApplicationFontFromData(withFamilyName(bytes, face.family));
        }
        if (id < 0)
            throw Error(QStringLiteral("The font %1 could not be loaded").arg(face.entry));
        if (QFontDatabase::applicationFontFamilies(id) != QStringList{face.family})
            throw Error(QStringLiteral("The font %1 did not load as %2").arg(face.entry, face.family));
    }
    co_return;
}

namespace {

QCoro::Task<void> closeWidget(QPointer<QWidget> window)
{
    if (window)
        window->close();
    co_return;
}

} // namespace

Program::Program(const platform::FileSystemProbe& fileSystem, platform::DocumentsLookup& documents,
                 platform::UrlLauncher& launcher)
    : m_runner(m_pack), m_state(fileSystem, documents), m_launcher(&launcher)
{
}

Program::~Program() = default;

QCoro::Task<void> Program::start()
{
    qInstallMessageHandler(writeOwnMessages);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyApplicationSettings(*app);
    m_pack = co_await loadPack();
    co_await registerFonts([this](const QString& name) { return m_pack.lookupAsset(name); });

    WizardServices services;
    services.initialise = [this] { return m_state.initialise(); };
    services.refresh = [this] { return refresh(m_state, m_runner); };
    services.uninstall = [this] { return uninstallProductWhenFree(m_lock, m_state, m_runner); };
    services.closeWindow = [this] { return closeWidget(m_window.get()); };
    services.lookupAsset = [this](const QString& name) { return m_pack.lookupAsset(name); };
    services.launcher = m_launcher;
    m_window = std::make_unique<WizardPage>(std::move(services));
    m_window->setObjectName(QStringLiteral("mainWindow"));
    showWindow(*m_window, AppLocalizations{}.title());
}

} // namespace tolvan
