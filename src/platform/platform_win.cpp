// Windows: paths name themselves.
#include "error.h"
#include "platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace tolvan::platform {
namespace {

class WindowsFileSystem final : public FileSystemProbe {
public:
    bool directoryExists(const QString& windowsPath) const override
    {
        return directoryExistsAt(hostPath(windowsPath), windowsPath);
    }
};

class KnownFolderDocuments final : public DocumentsLookup {
public:
    QCoro::Task<QString> documentsFolder() override
    {
        // Qt reads the known folder FOLDERID_Documents of the current user.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty())
            throw Error(QStringLiteral("Unable to get application documents directory"));
        co_return QDir::toNativeSeparators(folder);
    }
};

class DesktopLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(const QUrl& url) override { co_return QDesktopServices::openUrl(url); }
};

} // namespace

FileSystemProbe& nativeFileSystem()
{
    static WindowsFileSystem instance;
    return instance;
}

DocumentsLookup& nativeDocuments()
{
    static KnownFolderDocuments instance;
    return instance;
}

UrlLauncher& nativeUrlLauncher()
{
    static DesktopLauncher instance;
    return instance;
}

QString winePrefix()
{
    return {};
}

std::optional<std::filesystem::path> hostPath(const QString& windowsPath)
{
    return std::filesystem::path(windowsPath.toStdWString());
}

QString powerShellProgram()
{
    return QStringLiteral("powershell.exe");
}

QString temporaryFolder()
{
    return QDir::toNativeSeparators(QDir::tempPath());
}

void setProcessArguments(QProcess& process, const QStringList& arguments)
{
    // Qt's own quoting is not ours to rely on: hand over the command line exactly as we form it.
    process.setArguments({});
    process.setNativeArguments(windowsCommandLine(arguments));
}

} // namespace tolvan::platform
