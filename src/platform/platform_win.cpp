// Windows: paths name themselves.
#include "base/error.h"
#include "platform.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <windows.h>

#include <cstdio>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace tolvan::platform {
namespace {

class KnownFolderDocuments final : public DocumentsLookup {
public:
    QString documentsFolder() override
    {
        // Qt reads the known folder FOLDERID_Documents of the current user.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty())
            throw Error(QStringLiteral("Unable to get application documents directory"));
        return QDir::toNativeSeparators(folder);
    }
    std::optional<QString> roamingFolder() override
    {
        PWSTR path = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
        std::optional<QString> folder;
        if (SUCCEEDED(hr) && path)
            folder = QString::fromWCharArray(path);
        CoTaskMemFree(path);
        return folder;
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

struct UninstallLock::Handle {
    HANDLE mutex = nullptr;
    bool held = false;
};

UninstallLock::UninstallLock() : m_handle(std::make_unique<Handle>()) {}

UninstallLock::~UninstallLock()
{
    unlock();
    if (m_handle->mutex)
        CloseHandle(m_handle->mutex);
}

bool UninstallLock::tryLock()
{
    if (m_handle->held)
        return true;
    if (!m_handle->mutex) {
        // Global\: one name for every session on the machine, so a fleet tool's run in session 0
        // and the window on a user's desktop see the same mutex. A mutex that another user's
        // process made may refuse us access: that too means another uninstallation runs.
        m_handle->mutex = CreateMutexW(nullptr, FALSE, L"Global\\TolvanUninstallUtility.Uninstallation");
        if (!m_handle->mutex)
            return false;
    }
    // WAIT_ABANDONED: its last owner ended without releasing it; the mutex is ours now.
    const DWORD waited = WaitForSingleObject(m_handle->mutex, 0);
    m_handle->held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return m_handle->held;
}

void UninstallLock::unlock()
{
    if (m_handle->held) {
        ReleaseMutex(m_handle->mutex);
        m_handle->held = false;
    }
}

namespace {

// A standard handle that leads somewhere: a file, a pipe or a console the program was given.
bool leadsSomewhere(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

} // namespace

ConsoleSituation prepareStandardStreams(bool unattended)
{
    ConsoleSituation situation;
    situation.windows = true;
    situation.unattended = unattended;
    situation.outputHandle = leadsSomewhere(STD_OUTPUT_HANDLE);
    situation.errorHandle = leadsSomewhere(STD_ERROR_HANDLE);
    if (situation.outputHandle && situation.errorHandle)
        return situation;
    // A GUI-subsystem program started from cmd or PowerShell has no console of its own; the one
    // it was started from takes its text. A redirected handle stays as it is.
    situation.parentConsole = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (situation.parentConsole) {
        FILE* reopened = nullptr;
        if (!situation.outputHandle)
            _wfreopen_s(&reopened, L"CONOUT$", L"w", stdout);
        if (!situation.errorHandle)
            _wfreopen_s(&reopened, L"CONOUT$", L"w", stderr);
    }
    return situation;
}

void loadFontConfiguration() {}

void releaseFreedMemory() {}

void releaseConstantPages(const void*, qsizetype) {}

void showMessageBox(const QString& title, const QString& text, bool isError)
{
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()),
                reinterpret_cast<const wchar_t*>(title.utf16()),
                MB_OK | MB_SETFOREGROUND | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace tolvan::platform
