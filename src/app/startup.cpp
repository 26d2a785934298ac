#include "startup.h"

#include "assets/fontname.h"
#include "cli/options.h"
#include "base/error.h"
#include "platform/platform.h"
#include "theme.h"
#include "ui/fonts.h"
#include "base/logging.h"
#include "window.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <exception>
#include <utility>

namespace tolvan {
namespace {

struct Face {
    QString family;
    QString entry;
};

// The packed fonts, in the order they are registered.
QList<Face> packedFaces()
{
    return {{titleFontFamily(), QStringLiteral("MONTSERRAT-BOLD.TTF")},
            {textFontFamily(), QStringLiteral("NUNITOSANS-SEMIBOLD.TTF")}};
}

} // namespace

// A thread of its own rather than QThread::create(), which needs std::async (not there in every
// Windows tool chain).
class PackReader::Reading : public QThread {
public:
    AssetPack pack;
    std::exception_ptr error;

protected:
    void run() override
    {
        try {
            // First, since the window's first widget waits for it: without a session bus the D-Bus
            // library's attempt to start one takes milliseconds, spent mostly waiting.
            platform::connectAccessibilityBus();
            pack = loadPack();
            // Unpacked here rather than at their registration, which then finds them ready. A
            // missing font is left for the registration to report.
            const QStringList names = pack.names();
            for (const Face& face : packedFaces()) {
                if (names.contains(face.entry))
                    pack.lookupAsset(face.entry);
            }
            // The fonts' registration is the toolkit's first use of the system's font set-up.
            platform::loadFontConfiguration();
            // Decrypting and reading the configuration freed more than they keep.
            platform::releaseFreedMemory();
        } catch (...) {
            error = std::current_exception();
        }
    }
};

PackReader::PackReader() : m_reading(std::make_unique<Reading>())
{
    m_reading->start();
}

PackReader::PackReader(PackReader&&) noexcept = default;

PackReader::~PackReader()
{
    if (m_reading)
        m_reading->wait();
}

AssetPack PackReader::take()
{
    m_reading->wait();
    if (m_reading->error)
        std::rethrow_exception(std::exchange(m_reading->error, nullptr));
    return std::move(m_reading->pack);
}

void registerFonts(const std::function<QByteArray(const QString&)>& lookup)
{
    for (const Face& face : packedFaces()) {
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
}

Program::Program(PackReader pack, const platform::FileSystemProbe& fileSystem,
                 platform::DocumentsLookup& documents, platform::UrlLauncher& launcher)
    : m_reader(std::move(pack)), m_fileSystem(&fileSystem), m_documents(&documents), m_launcher(&launcher)
{
}

Program::~Program() = default;

void Program::start()
{
    qInstallMessageHandler(writeOwnMessages);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyApplicationSettings(*app);
    m_core = std::make_unique<Core>(m_reader.take(), *m_fileSystem, *m_documents);
    AssetPack& pack = m_core->pack();
    registerFonts([&pack](const QString& name) { return pack.lookupAsset(name); });

    WizardServices services;
    services.check = [this] { return m_core->check(); };
    services.uninstall = [this](UninstallObserver observer) { return uninstall(std::move(observer)); };
    services.productLogo = pack.lookupAsset(QStringLiteral("logo_tolvan_white.svg"));
    services.makerLogo = pack.lookupAsset(QStringLiteral("logo_qm_horizontal_white.svg"));
    services.launcher = m_launcher;
    services.outcomeLog = QDir::toNativeSeparators(outcomeLogPath());
    m_window = std::make_unique<WizardPage>(std::move(services));
    m_window->setObjectName(QStringLiteral("mainWindow"));
    showWindow(*m_window, AppLocalizations{}.title());
}

QString Program::outcomeLogPath()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tolvan-uninstall.log"));
}

QCoro::Task<StepResult> Program::uninstall(UninstallObserver observer)
{
    UninstallReport report;
    {
        // Another uninstallation on this machine (a --quiet run, say) is waited for.
        const HeldLock held = co_await m_core->lockWhenFree();
        // The uninstaller's elevation prompt belongs to the window, which has the foreground.
        UninstallOptions options;
        options.ownerWindow = m_window->winId();
        report = co_await m_core->uninstall(std::move(observer), options);
    }
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    RunLog log(&text);
    log.line(QStringLiteral("%1: uninstallation of TOLVAN through its window").arg(cli::programName()));
    logOutcome(log, report);
    // The last run's outcome only. The name is removed first and made anew, never opened as it is:
    // in a temporary folder that others can write to, it may be somebody's link to another file.
    QFile file(outcomeLogPath());
    if (file.exists() || QFileInfo(file.fileName()).isSymLink())
        file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text.data()) != text.size())
        qCWarning(lcTolvan, "The outcome could not be written to %s: %s", qUtf8Printable(file.fileName()),
                  qUtf8Printable(file.errorString()));
    co_return report.outcome;
}

} // namespace tolvan
