#pragma once

// Everything that differs between Windows and other systems. The program speaks Windows paths
// everywhere; this layer decides what they name on the machine it runs on.
//
// On Windows a path names itself, the Documents folder is the user's known folder
// FOLDERID_Documents, scripts run with <system folder>\WindowsPowerShell\v1.0\powershell.exe (by its
// full path, never through the executable search) and its command line is formed by our own
// quoting (windowsCommandLine).
//
// On every system a path is read the way Windows reads it: '\' and '/' both separate elements,
// empty and '.' elements are dropped, and '..' drops the element before it; a '..' at the root of
// the drive stays at the root. So C:\a\..\..\b is C:\b, and no path names anything outside its drive.
//
// On other systems the layer follows the layout of a Wine prefix, so that the program can work on
// a Windows installation kept in one:
//  - the prefix is $WINEPREFIX when set and not empty, else ~/.wine;
//  - a drive path (a letter, a colon, then '\' or '/') maps to <prefix>/dosdevices/<letter in lower
//    case>:/ followed by its resolved elements joined with '/' (dosdevices/c: links to ../drive_c);
//    any other path names nothing and counts as absent;
//  - the Documents folder is C:\users\<login name>\Documents, where the login name is Wine's: $USER
//    when it is set and not empty, else the account's name;
//  - scripts run with "pwsh" found through the PATH, with an ordinary argument list.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QUrl;

namespace tolvan::platform {

// The presence test behind every "is it installed" question.
class FileSystemProbe {
public:
    virtual ~FileSystemProbe() = default;
    // True only for an existing directory (a link to a directory counts as one); false for a
    // regular file and for a path that does not exist (also when a component of it is a file).
    // Any other failure of the query throws tolvan::FileSystemError naming the path.
    virtual bool directoryExists(const QString& windowsPath) const = 0;
};

// Whose account the program runs as, for whose roaming folders it looks after.
enum class AccountKind {
    person,  // a person's own account: their folders only
    machine, // the machine's own account (LocalSystem, a service account), as fleet tools run it in
             // session 0, or any account whose profile is not a person's: every person's folders
};

// Whether a SID is one of the machine's own accounts: LocalSystem, LocalService, NetworkService.
bool isMachineAccount(QStringView sid);

// A person's profile on the machine, from the system's profile list.
struct UserProfile {
    QString sid;    // the account's security identifier, S-1-5-21-...
    QString folder; // the profile folder, C:\Users\ann
    // The roaming folder that the user's own settings name (redirected, say, to a share), when the
    // user's registry hive is loaded (they are logged on) and it is another one than the profile's.
    std::optional<QString> roamingFolder;
};

// The current user's folders, as Windows paths.
class DocumentsLookup {
public:
    virtual ~DocumentsLookup() = default;
    // The Documents folder. Throws tolvan::Error ("Unable to get application documents
    // directory") when the system reports none.
    virtual QString documentsFolder() = 0;
    // The system's roaming application-data folder (FOLDERID_RoamingAppData on Windows,
    // C:\users\<login name>\AppData\Roaming in a Wine prefix); nothing when it cannot be told.
    virtual std::optional<QString> roamingFolder() { return std::nullopt; }
    // Whose account this process runs as (on Windows from its token and session; in a Wine prefix
    // always a person's, Wine's user).
    virtual AccountKind accountKind() { return AccountKind::person; }
    // The people's profiles of the machine, in the order of the profile list (the key
    // HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList; in a Wine prefix, that key
    // of its system.reg): each with a profile folder, none of the machine's own accounts (S-1-5-18, -19,
    // -20) and no backup entry (a key ending in .bak). Throws tolvan::Error when the list is there
    // but cannot be read.
    virtual QList<UserProfile> userProfiles() { return {}; }
};

// Opens an address with the platform's default handler; answers whether it could.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

// One uninstallation at a time on the machine: on Windows a named mutex in the Global\ namespace
// (shared by every session), which every account may wait on and release, elsewhere a lock file in
// the temporary folder. A process that ends releases it, however it ends. Not reentrant; held until
// unlock() or until the object goes; between runs the process keeps nothing of it open.
class UninstallLock {
public:
    UninstallLock();
    ~UninstallLock();
    UninstallLock(const UninstallLock&) = delete;
    UninstallLock& operator=(const UninstallLock&) = delete;

    // Takes the lock when it is free and answers whether this object may go on; never waits. A
    // lock that this account may not open (a mutex another program made for its own account only)
    // says nothing about another uninstallation: the answer is then true and guarded() false.
    bool tryLock();
    void unlock();
    // Whether the last tryLock that answered true holds the lock, rather than going on without it.
    bool guarded() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// What one try at the machine-wide mutex comes to, from what the system answered.
enum class LockAttempt {
    held,      // ours now
    taken,     // another process holds it
    unguarded, // it cannot be opened by this account: nothing is known of other runs
};
// `opened`: whether a handle to the mutex was had; `openError`: the system's error code when not;
// `waitResult`: WaitForSingleObject's answer with no time to wait, when it was.
LockAttempt lockAttemptFrom(bool opened, unsigned long openError, unsigned long waitResult);

// What the command line writes, by where a person expects to see it.
enum class CommandText {
    help,          // --help, on standard output
    version,       // --version, on standard output
    document,      // --list's JSON document, on standard output
    argumentError, // a bad argument, on standard error
    log,           // the steps of a run without --log, on standard error
};

// Where one text goes.
enum class TextDestination {
    stream,        // the standard stream the program was given (a file, a pipe, a terminal)
    parentConsole, // the console of the program that started it, attached to for the purpose
    messageBox,    // a message box with the text
    nowhere,       // nobody can see it
};

// What the program finds at start-up. A program of the Windows GUI subsystem gets no console of
// its own: started from a console, it has standard handles only when they were redirected.
struct ConsoleSituation {
    bool windows = false;
    bool outputHandle = false;  // standard output leads somewhere
    bool errorHandle = false;   // standard error leads somewhere
    bool parentConsole = false; // the parent process's console could be attached
    bool unattended = false;    // --quiet or --list was asked for: a message box would stop a fleet tool
    bool visibleDesktop = true; // a window can be seen: not in session 0 nor on a service's window station
};

// Where a text goes: a stream the program was given keeps it; else the parent's console; else,
// for --help and argument errors in a run a person started on a desktop that can be seen, a
// message box; else nowhere (a box that nobody can see would wait for ever). Systems other than
// Windows always use the streams.
TextDestination destinationOf(CommandText text, const ConsoleSituation& situation);

// Looks at this process's standard handles and, on Windows when one leads nowhere, attaches the
// parent's console and opens the C streams of the missing handles on it.
ConsoleSituation prepareStandardStreams(bool unattended);

// The standard stream a text of the command line is written to.
enum class StandardStream { output, error };

// Writes a text to standard output or standard error at once. On Windows a stream that is a
// console (the parent's, attached to by prepareStandardStreams, or any handle on which the console
// answers GetConsoleMode) takes it as UTF-16 through WriteConsoleW, so that every path reads right
// whatever code page the console is in; a file or a pipe takes UTF-8 bytes, as it does on every
// other system. The one place where the command line writes text to a standard stream.
void writeStandardStream(StandardStream stream, const QString& text);

// A request from the system that the program stop: a console's control event, or the end of the
// session, on Windows; a signal elsewhere.
struct StopRequest {
    // What asked, as the log names it: "Ctrl+C", "Ctrl+Break", "the console closing", "logoff",
    // "shutdown"; elsewhere the signal's name ("SIGINT").
    QString cause;
};

// Watches for the system's stop requests while it lives, and tells `handler` of each on the thread
// that made the watch (through its event loop), which must run one; without a watch, the system's
// default holds (the program ends at once). Only one watch at a time.
//
// On Windows Ctrl+C, Ctrl+Break and the console closing come through a console control handler:
// Ctrl+C and Ctrl+Break are answered at once; for the console closing the handler's thread waits,
// since the system ends the process as soon as it returns (and about 5 s after the console closed
// anyway), so that the program can reach a point where stopping leaves nothing half done. A program
// that loads user32.dll, as this one does, is not told of a logoff or a shutdown that way: a hidden
// top-level window of the watch's hears of it (WM_QUERYENDSESSION), tells the handler, and holds the
// session's end up with a reason Windows shows (ShutdownBlockReasonCreate) until the program has
// reached its stop and ended; the user may still end the session at once. Elsewhere SIGINT, SIGTERM
// and SIGHUP through a pipe (the way Qt documents for Unix signals). The scripts' processes do not
// get the terminal's Ctrl+C either way (see setProcessArguments).
class StopRequestWatch {
public:
    using Handler = std::function<void(const StopRequest&)>;
    explicit StopRequestWatch(Handler handler);
    ~StopRequestWatch();
    StopRequestWatch(const StopRequestWatch&) = delete;
    StopRequestWatch& operator=(const StopRequestWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Shows a message box with the text (Windows); does nothing elsewhere.
void showMessageBox(const QString& title, const QString& text, bool isError);

// Limits what code the process may load to the program's own and the system's: the first thing
// main does, for the window and the command line alike, before any library is loaded by name and
// before the application object exists. The program asks to be run as an administrator by a user
// who may have set anything in its environment.
//  - Windows: DLLs loaded by name come from the program's folder and System32 only, never from the
//    current folder or the PATH (SetDefaultDllDirectories). Qt's plug-ins come from the program's
//    folder only (and its plugins folder, where Qt looks in a program deployed with its DLLs).
//  - Elsewhere: the dynamic loader is left as it is; Qt's plug-ins come from the Qt installation's
//    plug-in folder (QLibraryInfo::PluginsPath) and the program's folder.
// QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH are taken out of the environment (Qt would look
// for plug-ins in the folders they name, the second for the platform plug-in itself, which is
// loaded while the application object is made) and Qt's library paths are set to those folders.
// Qt reads a qt.conf beside the program once the application object exists, and a folder it names
// for plug-ins would still be added then: the Windows program carries its own qt.conf
// (:/qt/etc/qt.conf, src/app/windows/qt.conf), which Qt reads instead of any on the disk. What
// changes no code (QT_SCALE_FACTOR, QT_FONT_DPI and the like) keeps working.
void restrictCodeLoading();

// Loads the system's font configuration ahead of the toolkit, on whatever thread calls it, so that
// the toolkit's first font lookup finds it loaded (fontconfig reads tens of configuration files).
// Nothing to do on Windows, whose toolkit asks the system for fonts.
void loadFontConfiguration();

// Connects to the desktop's session bus, over which the toolkit's accessibility bridge on Linux and
// other Unix desktops (AT-SPI) finds the screen readers, as that bridge does when the first widget
// is made: the bridge then finds the connection made, or its failure known. Without a session bus
// the attempt alone takes milliseconds (the D-Bus library tries to start one), and the program's
// window would wait for it. Any thread may call it, also before the application object exists.
// Nothing to do on Windows, whose accessibility goes through UI Automation.
void connectAccessibilityBus();

// Gives the pages of freed heap memory back to the system, which the C library otherwise keeps for
// later allocations. Nothing to do on Windows, whose heap gives back large free blocks itself.
void releaseFreedMemory();

// Lets the system drop the pages of constant data the program carries in its own file once it has
// read them: they stay mapped and are read from the file again should anything touch them. Only
// for data that is never written. Nothing to do on Windows.
void releaseConstantPages(const void* data, qsizetype size);

// The real facilities of this system; they live as long as the process.
FileSystemProbe& nativeFileSystem();
DocumentsLookup& nativeDocuments();
UrlLauncher& nativeUrlLauncher();

// A drive path with its elements resolved as described above, written with backslashes
// ("C:\a\b", "C:\" for the root); nothing for anything but a drive path.
std::optional<QString> resolvedDrivePath(const QString& windowsPath);

// What a Windows path names on this machine; nothing when it names nothing here.
std::optional<std::filesystem::path> hostPath(const QString& windowsPath);

// What a Windows path names inside the Wine prefix at `prefix`, by the layout described above;
// nothing for anything but a drive path. On other systems than Windows hostPath is this mapping
// in the prefix in use.
std::optional<std::filesystem::path> winePrefixPath(const QString& prefix, const QString& windowsPath);

// The people's profiles in the text of a Wine registry file (system.reg), by the rules of
// DocumentsLookup::userProfiles; roamingFolder is never set (a prefix's hives are not loaded).
// %SystemDrive% and %SystemRoot% in a profile folder are expanded as Wine's own.
QList<UserProfile> profilesInWineRegistry(const QByteArray& systemReg);

// The presence test on a host path; windowsPath is the name used in the error.
bool directoryExistsAt(const std::optional<std::filesystem::path>& host, const QString& windowsPath);

// The program that runs the scripts: Windows PowerShell by its full path in the system folder on
// Windows (throws tolvan::Error when the system folder cannot be read), "pwsh" through the PATH
// elsewhere.
QString powerShellProgram();

// The system's temporary folder for the current user, without a trailing separator, in the
// system's own separators.
QString temporaryFolder();

// Hands the argument list to the process: on Windows as one command line formed by
// windowsCommandLine, with the process created without a console window (CREATE_NO_WINDOW), so that
// no console flashes up for a console program (and, having a console of its own, it gets no
// control event of this program's console); elsewhere as a plain list, the process started in a
// process group of its own, so that a terminal's Ctrl+C, which goes to the program's group, does
// not reach it or anything it starts.
void setProcessArguments(QProcess& process, const QStringList& arguments);

// Lets a process that this one started bring its windows to the front, as the system allows only
// the program the user works in to do (on Windows AllowSetForegroundWindow; it does nothing while
// this program is not in front). Nothing to do elsewhere.
void allowForeground(qint64 processId);

// What a console program wrote, as text: each line as UTF-8 when it is valid UTF-8 (what our
// scripts write), else in the code page of the console (the OEM code page on Windows, in which
// PowerShell writes its own messages before a script runs; the locale's elsewhere). Terminal
// escape sequences (colours, titles) are taken out.
QString decodeProgramText(const QByteArray& bytes);

// Bytes in the console's code page as text (see decodeProgramText).
QString fromConsoleCodePage(QByteArrayView bytes);

// The command line that the C runtime and CommandLineToArgvW split back into exactly `arguments`.
QString windowsCommandLine(const QStringList& arguments);

} // namespace tolvan::platform
