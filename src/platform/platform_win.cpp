// Windows: paths name themselves.
#include "base/error.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <mutex>
#include <string>

#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

namespace tolvan::platform {
namespace {

// The string form of the process token's user SID; empty when it cannot be read.
QString processUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    QString sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// A string value of a registry key, its %...% references left as they stand; nothing when it is
// not there or not a string.
std::optional<QString> registryString(HKEY root, const QString& key, const wchar_t* name)
{
    DWORD size = 0;
    const auto path = reinterpret_cast<const wchar_t*>(key.utf16());
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(root, path, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS || size < sizeof(wchar_t))
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, path, name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(value.c_str());
}

// %...% references expanded with this process's environment; nothing when one stays unknown.
std::optional<QString> expanded(const QString& text)
{
    const auto source = reinterpret_cast<const wchar_t*>(text.utf16());
    const DWORD size = ExpandEnvironmentStringsW(source, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring out(size, L'\0');
    if (ExpandEnvironmentStringsW(source, out.data(), size) == 0)
        return std::nullopt;
    const QString result = QString::fromWCharArray(out.c_str());
    if (result.contains(QLatin1Char('%')))
        return std::nullopt;
    return result;
}

const QString kProfileList = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");

// Whether this process runs in session 0, where services and fleet tools run and nobody sees a
// window.
bool inSessionZero()
{
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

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
    AccountKind accountKind() override
    {
        // LocalSystem, LocalService and NetworkService, virtual service accounts (NT SERVICE\...),
        // and any account in session 0, where services and fleet tools run and no person sits.
        const QString sid = processUserSid();
        if (inSessionZero() || isMachineAccount(sid) || sid.startsWith(QLatin1String("S-1-5-80-")))
            return AccountKind::machine;
        return AccountKind::person;
    }
    QList<UserProfile> userProfiles() override
    {
        HKEY list = nullptr;
        const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(kProfileList.utf16()),
                                             0, KEY_READ | KEY_WOW64_64KEY, &list);
        if (opened == ERROR_FILE_NOT_FOUND)
            return {};
        if (opened != ERROR_SUCCESS)
            throw Error(QStringLiteral("The profile list HKLM\\%1 cannot be read (error %2)").arg(kProfileList).arg(opened));
        QList<UserProfile> profiles;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            const LSTATUS read = RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (read == ERROR_NO_MORE_ITEMS)
                break;
            if (read != ERROR_SUCCESS)
                continue;
            const QString sid = QString::fromWCharArray(name, length);
            if (isMachineAccount(sid) || sid.endsWith(QLatin1String(".bak"), Qt::CaseInsensitive))
                continue;
            const std::optional<QString> image =
                registryString(HKEY_LOCAL_MACHINE, kProfileList + QLatin1Char('\\') + sid, L"ProfileImagePath");
            const std::optional<QString> folder = image ? expanded(*image) : std::nullopt;
            if (!folder || folder->isEmpty())
                continue;
            UserProfile profile{sid, QDir::toNativeSeparators(*folder), std::nullopt};
            // A logged-on user's hive is loaded under HKEY_USERS\<SID>: their own roaming folder,
            // %USERPROFILE% standing for their profile, not this account's.
            if (std::optional<QString> roaming = registryString(
                    HKEY_USERS,
                    sid + QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
                    L"AppData")) {
                roaming->replace(QStringLiteral("%USERPROFILE%"), profile.folder, Qt::CaseInsensitive);
                if (const std::optional<QString> full = expanded(*roaming))
                    profile.roamingFolder = QDir::toNativeSeparators(*full);
            }
            profiles.append(profile);
        }
        RegCloseKey(list);
        return profiles;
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

void allowForeground(qint64 processId)
{
    AllowSetForegroundWindow(DWORD(processId));
}

struct UninstallLock::Handle {
    HANDLE mutex = nullptr;
    bool held = false;
    bool guarded = true;
};

UninstallLock::UninstallLock() : m_handle(std::make_unique<Handle>()) {}

UninstallLock::~UninstallLock()
{
    unlock();
}

namespace {

const wchar_t kMutexName[] = L"Global\\TolvanUninstallUtility.Uninstallation";
constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The mutex, made or opened with no more access than waiting and releasing need. Made so that
// every account may do both (fast user switching, a terminal server, a fleet tool's run as
// LocalSystem beside a user's window): full access for SYSTEM and the administrators, waiting and
// releasing for everyone, at any integrity level. With the creator's default security a second
// account could not even open it.
HANDLE openMutex()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    HANDLE mutex = CreateMutexExW(&attributes, kMutexName, 0, kMutexAccess);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!mutex && error == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(kMutexAccess, FALSE, kMutexName);
    return mutex;
}

} // namespace

bool UninstallLock::tryLock()
{
    if (m_handle->held)
        return true;
    if (!m_handle->mutex)
        m_handle->mutex = openMutex();
    const DWORD openError = m_handle->mutex ? ERROR_SUCCESS : GetLastError();
    const DWORD waited = m_handle->mutex ? WaitForSingleObject(m_handle->mutex, 0) : WAIT_FAILED;
    const LockAttempt attempt = lockAttemptFrom(m_handle->mutex != nullptr, openError, waited);
    m_handle->held = attempt == LockAttempt::held;
    m_handle->guarded = attempt != LockAttempt::unguarded;
    return attempt != LockAttempt::taken;
}

void UninstallLock::unlock()
{
    if (m_handle->held) {
        ReleaseMutex(m_handle->mutex);
        m_handle->held = false;
    }
    // Nothing is kept open between runs: an idle window holds no part of the lock.
    if (m_handle->mutex) {
        CloseHandle(m_handle->mutex);
        m_handle->mutex = nullptr;
    }
}

bool UninstallLock::guarded() const
{
    return m_handle->guarded;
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

// Whether a window of this process can be seen: not in session 0 (services, and fleet tools that
// run as the machine's own account), and on a window station with a visible desktop (not the
// invisible ones of services and scheduled tasks that run whether a user is logged on or not).
bool visibleDesktop()
{
    if (inSessionZero())
        return false;
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

ConsoleSituation prepareStandardStreams(bool unattended)
{
    ConsoleSituation situation;
    situation.windows = true;
    situation.unattended = unattended;
    situation.visibleDesktop = visibleDesktop();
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

namespace {

// The console that a C stream leads to, when it leads to one.
HANDLE consoleOf(FILE* file)
{
    // A stream that leads nowhere has no descriptor (-2); asking for the handle of one would be
    // an invalid parameter, which ends the process.
    const int descriptor = _fileno(file);
    if (descriptor < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// Writes the text to a console as UTF-16, in pieces that no version of the console refuses as too
// large, never splitting a surrogate pair; answers whether all of it was taken.
bool writeConsole(HANDLE console, QStringView text)
{
    constexpr qsizetype kPiece = 8192;
    while (!text.isEmpty()) {
        qsizetype size = std::min(text.size(), kPiece);
        if (size < text.size() && text[size - 1].isHighSurrogate())
            --size;
        DWORD written = 0;
        if (!WriteConsoleW(console, text.utf16(), DWORD(size), &written, nullptr) || written == 0)
            return false;
        text = text.mid(qsizetype(written));
    }
    return true;
}

} // namespace

void writeStandardStream(StandardStream stream, const QString& text)
{
    FILE* file = stream == StandardStream::output ? stdout : stderr;
    // Whatever the C stream still holds goes first, so that the texts keep their order.
    std::fflush(file);
    if (const HANDLE console = consoleOf(file)) {
        // A console's cursor goes to the start of the next line on CR LF, as the C stream in text
        // mode writes a line's end.
        QString lines = text;
        lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        if (writeConsole(console, lines))
            return;
    }
    // A file or a pipe: UTF-8 bytes, as the program reads and writes everywhere.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

namespace {

// The watch's state that the console's handler thread reads; guarded by its mutex.
struct StopTarget {
    std::mutex mutex;
    QObject* context = nullptr; // lives on the thread that made the watch, which is told there
    StopRequestWatch::Handler handler;
};

StopTarget& stopTarget()
{
    static StopTarget target;
    return target;
}

// Hands the request to the watch's thread; false when there is no watch (any more).
bool post(const StopRequest& request)
{
    StopTarget& target = stopTarget();
    const std::lock_guard<std::mutex> lock(target.mutex);
    if (!target.context)
        return false;
    QMetaObject::invokeMethod(
        target.context, [handler = target.handler, request] { handler(request); }, Qt::QueuedConnection);
    return true;
}

// Runs on a thread that the system makes for the event. Logoff and shutdown are not among them for
// a program that loads user32.dll (see the session window below).
BOOL WINAPI onConsoleControl(DWORD event)
{
    StopRequest request;
    switch (event) {
    case CTRL_C_EVENT:
        request.cause = QStringLiteral("Ctrl+C");
        break;
    case CTRL_BREAK_EVENT:
        request.cause = QStringLiteral("Ctrl+Break");
        break;
    case CTRL_CLOSE_EVENT:
        request.cause = QStringLiteral("the console closing");
        break;
    default:
        return FALSE;
    }
    if (!post(request))
        return FALSE; // the system's default: the program ends
    if (event != CTRL_CLOSE_EVENT)
        return TRUE;
    // Returning would end the process now, halfway through whatever step it is in. Waiting here
    // lets the run reach its next stop point, where the program exits with this thread still
    // waiting; the system ends it after its own time-out otherwise (about 5 s for a closed console).
    Sleep(INFINITE);
    return TRUE;
}

const wchar_t kSessionWindowClass[] = L"TolvanUninstallSession";

// The hidden window's messages, on the thread that made the watch.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        post(StopRequest{(lParam & ENDSESSION_LOGOFF) ? QStringLiteral("logoff") : QStringLiteral("shutdown")});
        // Ended now, the run would stop halfway through whatever step it is in: it stops at its
        // next stop point instead, and the program ends there, which lets the session end.
        ShutdownBlockReasonCreate(window, L"TOLVAN's uninstallation is finishing its step; it stops as soon as "
                                          L"nothing is left half done");
        return FALSE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

struct StopRequestWatch::State {
    QObject context;
    HWND sessionWindow = nullptr;
};

StopRequestWatch::StopRequestWatch(Handler handler) : m_state(std::make_unique<State>())
{
    StopTarget& target = stopTarget();
    {
        const std::lock_guard<std::mutex> lock(target.mutex);
        target.context = &m_state->context;
        target.handler = std::move(handler);
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    // A top-level window, never shown: a message-only window is not told of the session's end.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSessionWindowClass;
    RegisterClassW(&windowClass);
    m_state->sessionWindow = CreateWindowExW(0, kSessionWindowClass, L"TOLVAN Uninstall Utility", WS_OVERLAPPED, 0, 0,
                                             0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
}

StopRequestWatch::~StopRequestWatch()
{
    if (m_state->sessionWindow)
        DestroyWindow(m_state->sessionWindow);
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    StopTarget& target = stopTarget();
    const std::lock_guard<std::mutex> lock(target.mutex);
    target.context = nullptr;
    target.handler = {};
}

namespace {

// The folder of this program's file, as Qt writes paths ('/'). Read from the system, since no
// application object exists yet to ask; the buffer grows for a long path, which the manifest allows.
QString programFolder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()))) >= buffer.size())
        buffer.resize(buffer.size() * 2);
    const QString file = QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), qsizetype(length)));
    const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')));
    // As Qt writes its own entry for the program's folder, so that the two are one.
    const QString canonical = QDir(folder).canonicalPath();
    return canonical.isEmpty() ? folder : canonical;
}

} // namespace

void restrictCodeLoading()
{
    // Every later load of a DLL by name, by Qt and by the system's own DLLs, looks in the program's
    // folder and System32 only. (The DLLs of the import table were loaded before main, by the
    // loader's search, which starts in the program's folder.)
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The current folder out of the search orders that the call above leaves as they are: the one
    // for the dependencies of a DLL loaded with LOAD_WITH_ALTERED_SEARCH_PATH (as COM loads an
    // in-process server), and the standard one of the processes this one starts, which Windows
    // hands this setting on to: PowerShell, and what its scripts start without elevation. The
    // current folder is the user's choice; the PATH stays in both, as nothing here can change it.
    SetDllDirectoryW(L"");
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    // Before the application object, Qt keeps this as a change to make to its own list once that
    // object exists: the folders set here come first, and of its own entries only those it could
    // not yet know of stay (the program's folder, and the plug-in folder of a qt.conf, which it
    // reads only then). The program's own qt.conf names <program folder>\plugins, and no other
    // qt.conf is read.
    QCoreApplication::setLibraryPaths({programFolder()});
}

void loadFontConfiguration() {}

void connectAccessibilityBus() {}

void releaseFreedMemory() {}

void releaseConstantPages(const void*, qsizetype) {}

namespace {

// The system's OEM code page, which a new console starts in and PowerShell writes its own messages
// in. Not GetOEMCP(): this program's manifest makes UTF-8 its own code pages, for this process only.
UINT systemOemCodePage()
{
    const std::optional<QString> value = registryString(
        HKEY_LOCAL_MACHINE, QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage"), L"OEMCP");
    bool ok = false;
    const uint codePage = value ? value->toUInt(&ok) : 0;
    return ok && codePage ? codePage : 437;
}

} // namespace

QString fromConsoleCodePage(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    static const UINT codePage = systemOemCodePage();
    const int size = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring text(size_t(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), text.data(), size);
    return QString::fromWCharArray(text.data(), size);
}

void showMessageBox(const QString& title, const QString& text, bool isError)
{
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()),
                reinterpret_cast<const wchar_t*>(title.utf16()),
                MB_OK | MB_SETFOREGROUND | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace tolvan::platform
