// Windows: paths name themselves.
#include "error.h"
#include "platform.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace tolvan::platform {
namespace {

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
    QCoro::Task<std::optional<QString>> roamingFolder() override
    {
        PWSTR path = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
        std::optional<QString> folder;
        if (SUCCEEDED(hr) && path)
            folder = QString::fromWCharArray(path);
        CoTaskMemFree(path);
        co_return folder;
    }
};

} // namespace

DocumentsLookup& nativeDocuments()
{
    static KnownFolderDocuments instance;
    return instance;
}

std::optional<std::filesystem::path> hostPath(const QString& windowsPath)
{
    // Windows resolves '.' and '..' itself, and the same way; other paths (UNC) stay as written.
    const std::optional<QString> resolved = resolvedDrivePath(windowsPath);
    return std::filesystem::path((resolved ? *resolved : windowsPath).toStdWString());
}

QString powerShellProgram()
{
    // By its full path in the system folder: a search by name would look in the program's own
    // folder and the current folder first, where anyone can leave a powershell.exe of their own.
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw Error(QStringLiteral("Cannot find the system folder (error %1)").arg(GetLastError()));
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(length)) +
           QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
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
    // PowerShell is a console program and this one is not: without CREATE_NO_WINDOW the system
    // would open a console window for it that flashes up for each script. Its output still comes
    // through the pipes that QProcess sets up in the startup information.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

} // namespace tolvan::platform
