// Other systems: Windows paths name places inside a Wine prefix.
#include "base/error.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLockFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QUrl>

#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tolvan::platform {
namespace {

// The login name that Wine gives the user's profile folder, by Wine's own rule: $USER when it is set
// and not empty, else the name of the process's (real) user in the user database. The Wine layer of
// the scripts (Get-WineLogin) follows the same rule; another profile's folders are never taken in
// its place.
QString wineLogin()
{
    QString login = qEnvironmentVariable("USER");
    if (login.isEmpty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
            login = QString::fromLocal8Bit(pw->pw_name);
    }
    return login;
}

// The Wine prefix in use: $WINEPREFIX when set and not empty, else ~/.wine.
QString winePrefix()
{
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (!prefix.isEmpty())
        return prefix;
    return QDir::homePath() + QStringLiteral("/.wine");
}

class WineDocuments final : public DocumentsLookup {
public:
    QString documentsFolder() override
    {
        const QString login = wineLogin();
        if (login.isEmpty())
            throw Error(QStringLiteral("Unable to get application documents directory"));
        return QStringLiteral("C:\\users\\%1\\Documents").arg(login);
    }
    std::optional<QString> roamingFolder() override
    {
        const QString login = wineLogin();
        if (login.isEmpty())
            return std::nullopt;
        return QStringLiteral("C:\\users\\%1\\AppData\\Roaming").arg(login);
    }
    QList<UserProfile> userProfiles() override
    {
        QFile file(winePrefix() + QStringLiteral("/system.reg"));
        if (!file.exists())
            return {};
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("The profile list in %1 cannot be read: %2").arg(file.fileName(), file.errorString()));
        return profilesInWineRegistry(file.readAll());
    }
};

} // namespace

DocumentsLookup& nativeDocuments()
{
    static WineDocuments instance;
    return instance;
}

std::optional<std::filesystem::path> hostPath(const QString& windowsPath)
{
    return winePrefixPath(winePrefix(), windowsPath);
}

QString powerShellProgram()
{
    return QStringLiteral("pwsh");
}

QString temporaryFolder()
{
    return QDir::tempPath();
}

void setProcessArguments(QProcess& process, const QStringList& arguments)
{
    process.setArguments(arguments);
    // A terminal sends its Ctrl+C (and its SIGHUP when it closes) to the whole foreground process
    // group: in a group of its own, PowerShell and whatever it starts (the uninstaller) go on, and
    // this program decides where its run stops. Between fork and exec: setpgid is safe there.
    process.setChildProcessModifier([] { setpgid(0, 0); });
}

void writeStandardStream(StandardStream stream, const QString& text)
{
    FILE* file = stream == StandardStream::output ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the watch's pipe; -1 while there is no watch. Read in the signal handler.
std::atomic<int> g_stopPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Only what is safe in a signal handler: the signal's number goes down the pipe, and the event
// loop reads it. A full pipe drops the byte: the requests before it are enough.
void onStopSignal(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_stopPipe.load(), &byte, 1);
    errno = saved;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(signal);
}

} // namespace

struct StopRequestWatch::State {
    Handler handler;
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[std::size(kStopSignals)] = {};
    bool installed = false;
};

StopRequestWatch::StopRequestWatch(Handler handler) : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.handler = std::move(handler);
    // Without the pipe the system's default stays: the program ends on the signal, as before.
    if (pipe2(state.pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    state.notifier = std::make_unique<QSocketNotifier>(state.pipe[0], QSocketNotifier::Read);
    QObject::connect(state.notifier.get(), &QSocketNotifier::activated, state.notifier.get(), [&state] {
        unsigned char signals[16];
        ssize_t got = 0;
        while ((got = read(state.pipe[0], signals, sizeof signals)) > 0) {
            for (ssize_t i = 0; i < got; ++i)
                state.handler(StopRequest{signalName(signals[i])});
        }
    });
    g_stopPipe.store(state.pipe[1]);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The event loop's waits go on after the handler has run.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &state.previous[i]);
    state.installed = true;
}

StopRequestWatch::~StopRequestWatch()
{
    State& state = *m_state;
    if (state.installed) {
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &state.previous[i], nullptr);
        g_stopPipe.store(-1);
    }
    state.notifier.reset();
    for (const int end : state.pipe) {
        if (end >= 0)
            close(end);
    }
}

void allowForeground(qint64) {}

struct UninstallLock::Handle {
    // No age makes the file stale: an uninstallation may well take longer than any limit. A lock
    // file whose process no longer runs is taken over.
    Handle() : file(QDir::tempPath() + QStringLiteral("/tolvan-uninstall.lock")) { file.setStaleLockTime(0); }
    QLockFile file;
};

UninstallLock::UninstallLock() : m_handle(std::make_unique<Handle>()) {}

UninstallLock::~UninstallLock() = default;

bool UninstallLock::tryLock()
{
    return m_handle->file.isLocked() || m_handle->file.tryLock(0);
}

void UninstallLock::unlock()
{
    m_handle->file.unlock();
}

bool UninstallLock::guarded() const
{
    return true;
}

ConsoleSituation prepareStandardStreams(bool unattended)
{
    ConsoleSituation situation;
    situation.outputHandle = true;
    situation.errorHandle = true;
    situation.unattended = unattended;
    return situation;
}

void showMessageBox(const QString&, const QString&, bool) {}

void restrictCodeLoading()
{
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    // Qt's own plug-ins where its installation keeps them, and the program's folder, as Qt has it
    // without those variables. A qt.conf beside the program still counts here: whoever may put one
    // there may as well replace the program.
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!program.isEmpty())
        folders.append(QFileInfo(program).path());
    QCoreApplication::setLibraryPaths(folders);
}

QString fromConsoleCodePage(QByteArrayView bytes)
{
    // PowerShell 7 here writes UTF-8 throughout; whatever is not is taken byte for byte.
    return QString::fromLatin1(bytes);
}

void loadFontConfiguration()
{
    // Safe on any thread: the first caller to finish installs the configuration, and the toolkit
    // only ever asks for the current one.
    FcInit();
}

void connectAccessibilityBus()
{
    // Qt keeps the session bus's connection, made or failed, for every later caller.
    QDBusConnection::sessionBus();
}

void releaseFreedMemory()
{
    malloc_trim(0);
}

void releaseConstantPages(const void* data, qsizetype size)
{
    // Only the whole pages inside the range: a page at either end may hold other data.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = std::uintptr_t(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + std::uintptr_t(size)) & ~(page - 1);
    if (size > 0 && end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

} // namespace tolvan::platform
