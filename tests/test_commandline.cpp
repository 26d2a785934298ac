// The command line for unattended use: its arguments, its verdicts, and the real program run on a
// sandbox prefix with the project's PowerShell, without a display.
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/unattended.h"
#include "doubles.h"
#include "install/discovery.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "taskwait.h"
#include "undeletable.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <csignal>
#include <unistd.h>
#endif

using namespace tolvan;
using cli::Mode;

// Lets addColumn<Mode> and QFETCH(Mode, ...) carry the enum in a QVariant. The macro specialises a
// Qt template, so it stands at global scope, before the anonymous namespace, and spells the type
// in full.
Q_DECLARE_METATYPE(tolvan::cli::Mode)

namespace {

// A bundle is a folder, not a file. Tests create it empty with makeDir or by writing a file inside
// it, and box.host() turns the Windows spelling into the path on the host before Qt touches it.
const QString kVst = QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3");
// No test creates this bundle, so the listings expect it with "present" false and the plan of an
// installed prefix does not name it.
const QString kAax =
    QStringLiteral("C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins\\Tolvan.aaxplugin");
const QString kApplication = QStringLiteral("C:\\Program Files\\Quellmark\\Tolvan.exe");
// The same text that install() registers. --list must give it back unchanged in three places: the
// registration, the application and the plan. The inner quotes belong to the command, because the
// path has spaces.
const QString kCommand = QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /VERYSILENT");

// A process's status as this system hands it over: the low 8 bits.
int statusSeen(int status)
{
    // The codes in the program's log are larger than a byte, so a test that starts the program
    // compares with the masked value: 1603 is 6 * 256 + 67 and arrives as 67, 1618 arrives as 82.
    // 87 and 0 fit and pass unchanged.
    return status & 0xFF;
}

QString login()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    // Wine's user: $USER, else the account's name.
    if (!qEnvironmentVariable("USER").isEmpty())
        return qEnvironmentVariable("USER");
    // getpwuid gives null for a user id without an account entry; the result is then an empty
    // string and not a crash. The name is copied into a QString at once, since the returned record
    // lives in static storage.
    const passwd* pw = getpwuid(getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
#endif
}

QString documents()
{
    // Used twice over: install() writes the user's files below this folder, and DocumentsDouble is
    // built with the same path, so that the engine under test and the sandbox mean one place.
    return QStringLiteral("C:\\users\\%1\\Documents").arg(login());
}

QString roaming(const QString& folder)
{
    return QStringLiteral("C:\\users\\%1\\AppData\\Roaming\\Quellmark\\%2").arg(login(), folder);
}

QStringList userFiles()
{
    // The files an uninstallation must leave alone. install() writes "user data" into each, and
    // quietRemovesEverythingWithoutDisplay reads that text back, so an emptied or rewritten file
    // is noticed as well as a deleted one.
    return {documents() + QStringLiteral("\\Tolvan\\Presets\\lead.preset"),
            documents() + QStringLiteral("\\Tolvan\\Impulse Responses\\room.wav"),
            documents() + QStringLiteral("\\Tolvan\\Captures\\amp.capture")};
}

// The product as its installer leaves it: registered, the application, the VST3 bundle, the
// Licenses and Db folders (not the Tolvan one, not the AAX bundle), and the user's own files.
bool install(const WineSandbox& box)
{
    // Registration comes first, and a failure ends the function there. Every caller wraps
    // install() in QVERIFY, because a half-built prefix would make the later checks for absent
    // files pass for the wrong reason.
    if (!box.registerProduct(QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /VERYSILENT")))
        return false;
    // The && chain stops at the first write that fails. The VST3 bundle comes into being only
    // through the file written inside it. The files given no content hold "x", which
    // stillInstalledDeletesNothing compares with later.
    bool ok = box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")) &&
              box.writeFile(kApplication) &&
              box.writeFile(kVst + QStringLiteral("\\Contents\\x86_64-win\\Tolvan.vst3")) &&
              box.writeFile(roaming(QStringLiteral("Db")) + QStringLiteral("\\main.db")) &&
              box.writeFile(roaming(QStringLiteral("Licenses")) + QStringLiteral("\\key.lic"));
    // Once ok is false, the && keeps the remaining files from being written, and the function
    // returns false.
    for (const QString& f : userFiles())
        ok = ok && box.writeFile(f, "user data");
    return ok;
}

// A stand-in wine that plays the registered uninstaller: it removes the application and its
// registration, and notes that it ran.
const QByteArray kUninstallingWine = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n"
                                     "rm -rf \"$WINEPREFIX/drive_c/Program Files/Quellmark\"\n"
                                     "printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"\n";

// The real program run with arguments, on the sandbox's prefix, with the project's PowerShell and a
// stand-in wine (by default kUninstallingWine). No display of any kind is offered to it.
struct Program {
    QTemporaryDir bin;
    // Stays -1 until run() succeeds. No real exit status on a POSIX system is negative, so a
    // result read too early matches none of the expected values.
    int status = -1;
    QByteArray out;
    QByteArray err;

    explicit Program(const QByteArray& wineScript = kUninstallingWine)
    {
        writeTool(QStringLiteral("wine"), wineScript);
        // The script waits for the prefix's server; the stand-in has nothing to wait for.
        writeTool(QStringLiteral("wineserver"), "#!/bin/sh\nexit 0\n");
    }
    // A stand-in program of that name, first on the program's PATH.
    bool writeTool(const QString& name, const QByteArray& script)
    {
        // Opening with WriteOnly truncates, so a tool written again under the same name replaces
        // the earlier one. A name such as pwsh shadows the real program, because environment()
        // puts this folder first on the PATH.
        QFile tool(bin.filePath(name));
        if (!tool.open(QIODevice::WriteOnly) || tool.write(script) != script.size())
            return false;
        // Closing writes out what QFile still buffers, which has to happen before the script is
        // started; a system may also refuse to execute a file that is open for writing.
        tool.close();
        // Adds the owner's execute bit to the permissions the file already has. Without it the
        // PATH search would pass over the script and find a real tool of that name, if there is
        // one.
        return tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
    }
    bool uninstallerRan() const { return QFileInfo::exists(bin.filePath(QStringLiteral("ran"))); }

    bool run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        // The arguments go over as a list, without a shell, so a log path with a space in it stays
        // one argument.
        process.start(QStringLiteral(TOLVAN_APP_BINARY), arguments);
        // False covers a program that could not be started, one that runs longer than 120000 ms
        // (two minutes) and one that crashed. In these cases status, out and err keep their
        // earlier values, so callers check the return value first.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return false;
        status = process.exitCode();
        // The two streams are kept apart on purpose: tests require the JSON document on standard
        // output and the log on standard error, and often that the other one is empty.
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        return true;
    }

    QProcessEnvironment environment() const
    {
        // Starts from the test's own environment at the moment of the call. Changes made with
        // qputenv, such as TMPDIR in initTestCase or WINEPREFIX in noPrefixNoAnswer, therefore
        // reach the program only if they are made before run().
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these three variables the program can reach neither X11 nor Wayland, and a
        // platform plugin chosen for the test run cannot hide an attempt to open a window.
        for (const QString& name : {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                    QStringLiteral("QT_QPA_PLATFORM")})
            env.remove(name);
        const QString pwshDir = QFileInfo(QStringLiteral(TOLVAN_PWSH)).absolutePath();
        env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + pwshDir + QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        return env;
    }
};

QJsonObject parseObject(const QByteArray& text)
{
    // Text that does not parse, and valid JSON that is not an object, both give an empty object.
    // Tests that read a listing from the real program check isEmpty() first, so that the failure
    // message shows the raw output instead of the first differing field.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject();
}

QJsonObject item(const QString& path, bool present)
{
    // The two members that the application, the bundles and the roaming folders share in the
    // --list document. withField() adds the third one, which differs from kind to kind.
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("present"), present}};
}

QJsonObject withField(QJsonObject o, const QString& key, const QJsonValue& value)
{
    // The object is taken by value, so the caller's is left as it was and the calls can be nested
    // inside an expected array. A key that already exists gets the new value.
    o.insert(key, value);
    return o;
}

// An answer as the discovery script prints it, with a non-empty uninstall command and no quiet
// one. The row "registration without an uninstall command" differs from it only in the empty
// UninstallString.
const QString kRegistered =
    QStringLiteral("{\"Name\":\"TOLVAN\",\"UninstallString\":\"unins000.exe /SILENT\"}");

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void arguments_data();
    void arguments();
    void badArguments_data();
    void badArguments();
    void verdicts_data();
    void verdicts();
    void quietCommandAndItsBound_data();
    void quietCommandAndItsBound();
    void machineAccountCoversEveryProfile();
    void noPrefixNoAnswer();
    void listOnInstalledPrefix();
    void listOnEmptyPrefix();
    void failedDiscoveryIsAFailure_data();
    void failedDiscoveryIsAFailure();
    void quietRemovesEverythingWithoutDisplay();
    void undeletablePathFailsAndIsNamed();
    void stillInstalledDeletesNothing_data();
    void stillInstalledDeletesNothing();
    void oneUninstallationAtATime();
    void stopRequestsFromTheTerminal_data();
    void stopRequestsFromTheTerminal();
    void badArgumentsDoNothing_data();
    void badArgumentsDoNothing();
    void textDestinations_data();
    void textDestinations();
    void lockAttempts_data();
    void lockAttempts();
    void helpAndVersion_data();
    void helpAndVersion();

private:
    // A member and not a local of initTestCase, because TMPDIR points into this folder for the
    // whole run; it is removed when the test object is destroyed.
    QTemporaryDir m_temporary;
};

void TestCommandLine::initTestCase()
{
    // A failure here or below makes Qt Test leave out all the other tests, so none of them runs
    // against a PowerShell that is not ready.
    QVERIFY(preparePowerShell());
    // The machine-wide lock file lives in the temporary folder: this test's own, so that runs of
    // other tests on the machine do not meet its programs.
    QVERIFY(m_temporary.isValid());
    // Has to happen before the first Program::run(), which copies the environment. All programs
    // started by this test share the folder, and oneUninstallationAtATime needs that, since its
    // runs must meet at one lock.
    qputenv("TMPDIR", m_temporary.path().toLocal8Bit());
}

void TestCommandLine::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("logFile");
    QTest::newRow("--quiet") << QStringList{"--quiet"} << Mode::quiet << QString();
    QTest::newRow("/quiet") << QStringList{"/quiet"} << Mode::quiet << QString();
    QTest::newRow("/QUIET") << QStringList{"/QUIET"} << Mode::quiet << QString();
    QTest::newRow("--list") << QStringList{"--list"} << Mode::list << QString();
    QTest::newRow("/List") << QStringList{"/List"} << Mode::list << QString();
    // The file name begins with a slash, as Windows options do. Following --log, it has to be
    // taken as the value and not looked up as an option.
    QTest::newRow("--log FILE") << QStringList{"--quiet", "--log", "/var/log/t.log"} << Mode::quiet
                                << "/var/log/t.log";
    // The option may come before the mode it belongs to, so whether --log has a mode can be judged
    // only after all arguments are read.
    QTest::newRow("--log=FILE first") << QStringList{"--log=t.log", "--list"} << Mode::list << "t.log";
    QTest::newRow("/log FILE") << QStringList{"/quiet", "/log", "C:\\Logs\\t.log"} << Mode::quiet
                               << "C:\\Logs\\t.log";
    // The option's name is matched without regard to case, but its value keeps its spelling:
    // C:\Logs\t.log comes back with the capital L.
    QTest::newRow("/LOG=FILE") << QStringList{"/LOG=C:\\Logs\\t.log", "/quiet"} << Mode::quiet
                               << "C:\\Logs\\t.log";
    // Only the first colon separates the name from the value. /log:C:\Logs\t.log must give
    // C:\Logs\t.log, whose drive colon belongs to the path.
    QTest::newRow("/log:FILE") << QStringList{"/list", "/log:C:\\Logs\\t.log"} << Mode::list
                               << "C:\\Logs\\t.log";
    // The word after /log is used up as its value before it could count as a mode. Otherwise this
    // row would be the "both modes" error of badArguments_data.
    QTest::newRow("a log file named like an option")
        << QStringList{"/quiet", "/log", "/list"} << Mode::quiet << "/list";
    QTest::newRow("--help") << QStringList{"--help"} << Mode::help << QString();
    QTest::newRow("-h") << QStringList{"-h"} << Mode::help << QString();
    QTest::newRow("/?") << QStringList{"/?"} << Mode::help << QString();
    // Help replaces the mode already given and is not reported as a conflict, so a command line
    // with /? in it uninstalls nothing.
    QTest::newRow("help wins") << QStringList{"--quiet", "/?"} << Mode::help << QString();
    QTest::newRow("--version") << QStringList{"--version"} << Mode::version << QString();
    QTest::newRow("/version") << QStringList{"/version"} << Mode::version << QString();
}

void TestCommandLine::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(Mode, mode);
    QFETCH(QString, logFile);
    // The parser expects the program's own name as the first entry, as in argv, and the tests put
    // it there. Without it the first real argument would be taken for the name.
    const cli::Options options = cli::parseArguments(QStringList{"tolvan-uninstall"} + arguments);
    QCOMPARE(options.mode, mode);
    QCOMPARE(options.logFile, logFile);
}

void TestCommandLine::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The message names a dashed option without its dashes, but the next row keeps the slash of a
    // Windows option. Both spellings are compared in full, so a change in the wording has to be
    // made here too.
    QTest::newRow("unknown option") << QStringList{"--force"} << "Unknown option 'force'.";
    QTest::newRow("unknown Windows option") << QStringList{"/silent"} << "Unknown option '/silent'.";
    QTest::newRow("a stray word") << QStringList{"--quiet", "now"} << "Unexpected argument 'now'.";
    // The modes conflict by meaning, not by spelling: one is given with dashes and the other with
    // a slash, and the message names both in the dashed form.
    QTest::newRow("both modes") << QStringList{"--quiet", "/list"}
                                << "--quiet and --list cannot be combined.";
    QTest::newRow("log without a mode")
        << QStringList{"--log", "t.log"} << "--log goes with --quiet or --list.";
    QTest::newRow("log without a file") << QStringList{"--quiet", "--log"} << "Missing value after '--log'.";
    // The slash form is reported as '--log', the same text as in the row above. Whoever changes
    // the handling of Windows options must keep the two spellings on one message.
    QTest::newRow("/log without a file") << QStringList{"/quiet", "/log"} << "Missing value after '--log'.";
    // Here a value is given but is empty, which is a different mistake from giving none, and it
    // has its own message.
    QTest::newRow("empty log file") << QStringList{"--quiet", "--log="} << "--log needs a file name.";
    // The two spellings count as the same option, so the second file name is refused and does not
    // quietly replace the first.
    QTest::newRow("two log files") << QStringList{"--quiet", "--log", "a", "/log", "b"}
                                   << "--log is given more than once.";
}

void TestCommandLine::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Stays empty when parseArguments throws nothing. As every row expects some text, the
    // comparison below then fails, and no separate check for the exception is needed.
    QString error;
    try {
        cli::parseArguments(QStringList{"tolvan-uninstall"} + arguments);
    } catch (const cli::ArgumentError& e) {
        error = e.message();
    }
    QCOMPARE(error, message);
}

// The verdict of --quiet from what the engine reports, with a runner double: the discovery answers
// `registration` (again after the uninstaller when `stillRegistered`), the registered uninstaller
// ends with `uninstallerExit`, the deletion removes the VST3 bundle unless `vstStays`. `stops` are
// the system's requests to stop, each "<script>: <what asked>", told while that script runs (the
// first discovery, the uninstaller, the look after it, the deletion).
void TestCommandLine::verdicts_data()
{
    QTest::addColumn<QString>("registration");
    QTest::addColumn<bool>("vstPresent");
    QTest::addColumn<int>("uninstallerExit");
    QTest::addColumn<bool>("stillRegistered");
    QTest::addColumn<bool>("vstStays");
    QTest::addColumn<QStringList>("stops");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("removed") << kRegistered << true << 0 << false << false << QStringList() << 0
                             << QStringList{"script uninstall-elevated.ps1 ended with exit code 0",
                                            "path " + kVst + ": removed", "verdict: TOLVAN was removed"};
    QTest::newRow("nothing to remove") << notRegisteredAnswer() << false << 0 << false << false << QStringList() << 0
                                       << QStringList{"verdict: TOLVAN is not installed, nothing to remove"};
    // While the application is still registered, nothing of it is deleted; 1223 tells a declined
    // prompt from every other failure.
    QTest::newRow("elevation declined")
        << kRegistered << true << 1223 << true << true << QStringList() << 1223
        << QStringList{
               "registered uninstaller ended with exit code 1223", "nothing deleted: TOLVAN is still installed",
               "verdict: the elevation of the registered uninstaller was declined (exit status 1223)"};
    QTest::newRow("registration outlives its uninstaller")
        << kRegistered << true << 0 << true << true << QStringList() << 1603
        << QStringList{"registered uninstaller ended with exit code 0", "nothing deleted: TOLVAN is still installed",
                       "verdict: not everything could be removed (exit status 1603)"};
    QTest::newRow("registration without an uninstall command")
        << QStringLiteral("{\"Name\":\"TOLVAN\",\"UninstallString\":\"\"}") << true << 0 << true << true
        << QStringList() << 1603
        << QStringList{"nothing deleted: TOLVAN is still installed",
                       "verdict: not everything could be removed (exit status 1603)"};
    QTest::newRow("uninstaller failed, bundle stays")
        << kRegistered << true << 5 << false << true << QStringList() << 1603
        << QStringList{"registered uninstaller ended with exit code 5",
                       "path " + kVst + ": still present, could not be removed",
                       "verdict: not everything could be removed (exit status 1603)"};
    QTest::newRow("discovery output is not JSON")
        << "Warning: profile not loaded" << true << 0 << false << false << QStringList() << 1603
        << QStringList{"finding out what is installed failed: Format error",
                       "verdict: the check failed, nothing was removed (exit status 1603)"};
    // A stop asked for ends the run before the uninstaller, or after the uninstaller and the look
    // that follows it; never in between, and never during the deletion.
    QTest::newRow("stop asked during the first look")
        << kRegistered << true << 0 << false << false << QStringList{"discovery: Ctrl+C"} << 1602
        << QStringList{"Ctrl+C asked the run to stop: it stops at the next step that leaves nothing half done",
                       "the run stopped on request before anything was started: no uninstaller ran and nothing "
                       "was deleted",
                       "verdict: stopped on request, nothing was deleted (exit status 1602)"};
    QTest::newRow("stop asked twice during the uninstaller")
        << kRegistered << true << 0 << false << false
        << QStringList{"uninstall: the console closing", "uninstall: Ctrl+C"} << 1602
        << QStringList{"the console closing asked the run to stop: it stops at the next step",
                       "Ctrl+C asked again to stop: that changes nothing",
                       "registered uninstaller ended with exit code 0",
                       "path " + kVst + ": left as it is, the run stopped before the deletion",
                       "the run stopped on request after the registered uninstaller had ended and what it left had "
                       "been looked at: nothing was deleted",
                       "verdict: stopped on request, nothing was deleted (exit status 1602)"};
    QTest::newRow("stop asked during the look after the uninstaller")
        << kRegistered << true << 0 << false << false << QStringList{"look: SIGTERM"} << 1602
        << QStringList{"SIGTERM asked the run to stop", "registered uninstaller ended with exit code 0",
                       "verdict: stopped on request, nothing was deleted (exit status 1602)"};
    // Stopped with the registration still there: the stop is the verdict, and nothing is deleted
    // either way.
    QTest::newRow("stop asked, and the uninstaller declined")
        << kRegistered << true << 1 << true << true << QStringList{"uninstall: Ctrl+Break"} << 1602
        << QStringList{"nothing deleted: TOLVAN is still installed",
                       "verdict: stopped on request, nothing was deleted (exit status 1602)"};
    QTest::newRow("stop asked during the deletion")
        << kRegistered << true << 0 << false << false << QStringList{"deletion: shutdown"} << 0
        << QStringList{"shutdown asked the run to stop while the deletion runs: a deletion stopped halfway would "
                       "leave half a product, so it and its check finish",
                       "the stop that shutdown asked for came when there was nothing left to stop: the run ends "
                       "with its own verdict",
                       "path " + kVst + ": removed", "verdict: TOLVAN was removed (exit status 0)"};
    QTest::newRow("stop asked, nothing installed")
        << notRegisteredAnswer() << false << 0 << false << false << QStringList{"discovery: Ctrl+C"} << 0
        << QStringList{"the stop that Ctrl+C asked for came when there was nothing left to stop",
                       "verdict: TOLVAN is not installed, nothing to remove (exit status 0)"};
}

void TestCommandLine::verdicts()
{
    QFETCH(QString, registration);
    QFETCH(bool, vstPresent);
    QFETCH(int, uninstallerExit);
    QFETCH(bool, stillRegistered);
    QFETCH(bool, vstStays);
    QFETCH(QStringList, stops);
    QFETCH(int, status);
    QFETCH(QStringList, logged);

    WineSandbox box;
    if (vstPresent)
        QVERIFY(box.makeDir(kVst));
    DocumentsDouble docs(documents());
    AssetPack pack = scriptPack();
    RunnerDouble runner;
    int discoveries = 0;
    cli::UnattendedRun* stopped = nullptr;
    runner.onRun = [&](const RunnerDouble::Call& call) {
        if (call.script == Script::discovery && ++discoveries > 1 &&
            stillRegistered)
            runner.results.prepend(ScriptResult{0, registration, {}});
        if (call.script == Script::uninstall)
            runner.results.prepend(ScriptResult{uninstallerExit, {}, {}});
        if (call.script == Script::deletion && !vstStays)
            QDir(box.host(kVst)).removeRecursively();
        const QString during = call.script == Script::uninstall ? QStringLiteral("uninstall")
                               : call.script == Script::deletion ? QStringLiteral("deletion")
                               : discoveries > 1                 ? QStringLiteral("look")
                                                                 : QStringLiteral("discovery");
        for (const QString& stop : stops) {
            const QString prefix = during + QStringLiteral(": ");
            if (!stop.startsWith(prefix))
                continue;
            stopped->stopRequested(platform::StopRequest{stop.mid(prefix.size())});
        }
    };
    runner.results = {ScriptResult{0, registration, {}}};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    RunLog log(&buffer);
    runner.pack = &pack;
    Core core(scriptPack(), platform::nativeFileSystem(), docs, &log, &runner);
    cli::UnattendedRun run(core, log);
    stopped = &run;

    QCOMPARE(testing::await(run.quiet()), status);
    const QString text = QString::fromUtf8(buffer.data());
    for (const QString& line : logged)
        QVERIFY2(text.contains(line), qPrintable(text));
    if (stillRegistered || status == status::cancelled) {
        QVERIFY2(!text.contains(QStringLiteral("script delete-items.ps1")), qPrintable(text));
        QCOMPARE(box.exists(kVst), vstPresent);
    }
    // Stopped before the uninstaller: nothing was started.
    if (status == status::cancelled && stops.first().startsWith(QStringLiteral("discovery")))
        QVERIFY2(!text.contains(QStringLiteral("script uninstall-elevated.ps1")), qPrintable(text));
    // Every line carries its time stamp.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z  \\S"));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
}

// --quiet runs the registration's quiet command when it has one, and waits for the uninstaller no
// longer than its bound: one that outlasts it is left running, and nothing else is done.
void TestCommandLine::quietCommandAndItsBound_data()
{
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("uninstallerSays"); // on standard output
    QTest::addColumn<QString>("command");         // what the uninstall script is given
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("logged");
    // The two commands as the engine must see them after parsing. They differ only in the /SILENT
    // at the end, so the rows show which of the two was chosen.
    const QString loud = QStringLiteral("\"C:\\u.exe\"");
    const QString quiet = QStringLiteral("\"C:\\u.exe\" /SILENT");
    // Builds the discovery's answer with an optional further member. The argument brings its own
    // leading comma, so an empty string still leaves valid JSON.
    const auto registration = [](const QString& quietJson) {
        return QStringLiteral("{\"Name\":\"TOLVAN\",\"UninstallString\":\"\\\"C:\\\\u.exe\\\"\"%1}").arg(quietJson);
    };
    const QString withQuiet = registration(QStringLiteral(",\"QuietUninstallString\":\"\\\"C:\\\\u.exe\\\" /SILENT\""));
    QTest::newRow("a quiet command") << withQuiet << QString() << quiet << 0
                                     << QStringList{"the registered uninstaller runs with its quiet command: " + quiet,
                                                    "the uninstaller is waited for 30 seconds at most",
                                                    "verdict: TOLVAN was removed (exit status 0)"};
    QTest::newRow("no quiet command") << registration(QString()) << QString() << loud << 0
                                      << QStringList{"the registration has no quiet uninstall command, so its "
                                                     "uninstall command runs: the uninstaller may ask questions"};
    // Two spaces are not a command: the value is present but counts as none, and the ordinary
    // uninstall command is used.
    QTest::newRow("a blank quiet command")
        << registration(QStringLiteral(",\"QuietUninstallString\":\"  \"")) << QString() << loud << 0
        << QStringList{"the registration has no quiet uninstall command"};
    // The script tells of the passed bound by a line on its standard output. The run then ends
    // with 1603, with a verdict of its own that sets it apart from an incomplete removal.
    QTest::newRow("the uninstaller outlasts the bound")
        << withQuiet << QStringLiteral("uninstaller-timed-out\n") << quiet << 1603
        << QStringList{"the uninstaller did not finish within 30 seconds: it was left running",
                       "verdict: the uninstaller did not finish in time (exit status 1603)"};
}

void TestCommandLine::quietCommandAndItsBound()
{
    QFETCH(QString, registration);
    QFETCH(QString, uninstallerSays);
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QStringList, logged);
    const bool timesOut = !uninstallerSays.isEmpty();

    WineSandbox box;
    QVERIFY(box.makeDir(kVst));
    DocumentsDouble docs(documents());
    AssetPack pack = scriptPack();
    RunnerDouble runner;
    runner.pack = &pack;
    int discoveries = 0;
    runner.onRun = [&](const RunnerDouble::Call& call) {
        if (call.script == Script::discovery && ++discoveries == 1)
            runner.results.prepend(ScriptResult{0, registration, {}});
        if (call.script == Script::uninstall)
            runner.results.prepend(ScriptResult{timesOut ? 1460 : 0, uninstallerSays, {}});
        if (call.script == Script::deletion)
            QDir(box.host(kVst)).removeRecursively();
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    RunLog log(&buffer);
    Core core(scriptPack(), platform::nativeFileSystem(), docs, &log, &runner);
    cli::UnattendedRun run(core, log, std::chrono::seconds(30));
    QCOMPARE(testing::await(run.quiet()), status);
    const QString text = QString::fromUtf8(buffer.data());
    for (const QString& line : logged)
        QVERIFY2(text.contains(line), qPrintable(text));

    const auto uninstalls = std::count_if(runner.calls.begin(), runner.calls.end(),
                                          [](const RunnerDouble::Call& c) { return c.script == Script::uninstall; });
    QCOMPARE(uninstalls, 1);
    const QStringList arguments = runner.calls[1].arguments;
    QCOMPARE(arguments.value(0), QStringLiteral("-UninstallString"));
    QCOMPARE(arguments.value(1), command);
    QCOMPARE(arguments.mid(arguments.indexOf(QStringLiteral("-WaitSeconds"))),
             (QStringList{QStringLiteral("-WaitSeconds"), QStringLiteral("30")}));
    QVERIFY(!arguments.contains(QStringLiteral("-OwnerWindow"))); // no window, nothing to own the prompt
    // Past the bound nothing is looked at again and nothing is deleted.
    QCOMPARE(runner.calls.size(), timesOut ? 2 : 4);
    QCOMPARE(box.exists(kVst), timesOut);
    if (timesOut)
        QVERIFY2(!text.contains(QStringLiteral("registered uninstaller ended with exit code")), qPrintable(text));

    // The window runs the uninstall command a person can answer, waits as long as it runs, and
    // hands over its own handle for the elevation prompt.
    WineSandbox other;
    QVERIFY(other.makeDir(kVst));
    RunnerDouble windowRunner;
    windowRunner.results = {ScriptResult{0, registration, {}}};
    Core window(scriptPack(), platform::nativeFileSystem(), docs, nullptr, &windowRunner);
    QVERIFY(testing::await(window.check()));
    UninstallOptions owned;
    owned.ownerWindow = 0x20064;
    testing::await(window.uninstall({}, owned));
    const QStringList windowArguments = windowRunner.calls[1].arguments;
    QCOMPARE(windowArguments.value(1), QStringLiteral("\"C:\\u.exe\""));
    QVERIFY(!windowArguments.contains(QStringLiteral("-WaitSeconds")));
    QCOMPARE(windowArguments.mid(windowArguments.indexOf(QStringLiteral("-OwnerWindow"))),
             (QStringList{QStringLiteral("-OwnerWindow"), QStringLiteral("131172")}));
}

namespace {

// The machine's own account, as a fleet tool runs the program: its Documents folder in the
// system's profile, and the people's profiles of the prefix in use.
class MachineAccount final : public platform::DocumentsLookup {
public:
    QString documentsFolder() override
    {
        return QStringLiteral("C:\\windows\\system32\\config\\systemprofile\\Documents");
    }
    // This answer makes the engine ask for the profiles of the prefix and go through each person's
    // folders instead of those of the current login.
    platform::AccountKind accountKind() override { return platform::AccountKind::machine; }
    // Passes on to the real lookup, so the profiles come from the ProfileList that the test writes
    // into the sandbox's registry and not from a list made up here.
    QList<platform::UserProfile> userProfiles() override { return platform::nativeDocuments().userProfiles(); }
};

} // namespace

// Run as LocalSystem, every person's roaming folders are listed, deleted and checked, with the
// real scripts; their Documents stay.
void TestCommandLine::machineAccountCoversEveryProfile()
{
    SKIP_IN_SANITIZER_PASS();
    WineSandbox box;
    // A Wine registry file doubles each backslash and the C++ literal doubles it again, so four in
    // the source are one in the key's name. The bracket stays open: each use adds the profile's
    // identifier and closes it.
    const QByteArray key = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList\\\\";
    QVERIFY(box.writeRegistry(
        QStringLiteral("system.reg"),
        QString::fromUtf8(key + "S-1-5-18] 1700000000\n\"ProfileImagePath\"=str(2):\"%SystemRoot%\\\\system32\\\\config\\\\systemprofile\"\n\n" +
                          key + "S-1-5-21-0-0-0-1000] 1700000000\n\"ProfileImagePath\"=\"C:\\\\users\\\\ann\"\n\n" +
                          key + "S-1-5-21-0-0-0-1001] 1700000000\n\"ProfileImagePath\"=\"C:\\\\users\\\\zo\\x00eb\"\n\n")));
    // These prefixes, unlike the result of roaming(), end with a separator, so a folder's name can
    // follow directly. In the second one, \xc3\xab are the UTF-8 bytes of the letter that the
    // registry text above writes as \x00eb.
    const QString annRoaming = QStringLiteral("C:\\users\\ann\\AppData\\Roaming\\Quellmark\\");
    const QString zoeRoaming = QString::fromUtf8("C:\\users\\zo\xc3\xab\\AppData\\Roaming\\Quellmark\\");
    // The folders are spread unevenly, with Tolvan for one person and Licenses and Db for the
    // other. Covering only the first or only the last profile would leave something behind and
    // fail a check.
    QVERIFY(box.writeFile(annRoaming + QStringLiteral("Tolvan\\settings.xml")));
    QVERIFY(box.writeFile(zoeRoaming + QStringLiteral("Licenses\\key.lic")));
    QVERIFY(box.writeFile(zoeRoaming + QStringLiteral("Db\\library.db")));
    const QString annPreset = QStringLiteral("C:\\users\\ann\\Documents\\Quellmark\\Tolvan\\Presets\\p.tvp");
    const QString zoePreset = QString::fromUtf8("C:\\users\\zo\xc3\xab\\Documents\\Quellmark\\Tolvan\\Presets\\p.tvp");
    QVERIFY(box.writeFile(annPreset, "user data"));
    QVERIFY(box.writeFile(zoePreset, "user data"));

    MachineAccount account;
    AssetPack pack = scriptPack();
    // No double here: the real scripts run on the test's PowerShell, so the profile names have to
    // survive the whole way from the registry through PowerShell's output and back into the
    // deletion.
    PowerShellRunner powerShell(pack, testPowerShell());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    RunLog log(&buffer);
    {
        // The listing has a Core of its own, which ends with the block. The quiet run below starts
        // with a fresh one and cannot lean on what the listing found.
        Core core(scriptPack(), platform::nativeFileSystem(), account, &log, &powerShell);
        cli::UnattendedRun run(core, log);
        const cli::ListResult listed = testing::await(run.list());
        QCOMPARE(listed.status, 0);
        const QJsonObject roamingData = parseObject(listed.json).value("roaming").toObject();
        QCOMPARE(roamingData.value("anyPresent"), QJsonValue(true));
        // An exact comparison of the array: two profiles, in the order of the registry text, and
        // the system's own profile, S-1-5-18, is not among them although it has a ProfileList
        // entry.
        QCOMPARE(roamingData.value("profiles").toArray(),
                 (QJsonArray{QJsonObject{{"profile", "C:\\users\\ann"}, {"base", "C:\\users\\ann\\AppData\\Roaming"}},
                             QJsonObject{{"profile", QString::fromUtf8("C:\\users\\zo\xc3\xab")},
                                         {"base", QString::fromUtf8("C:\\users\\zo\xc3\xab\\AppData\\Roaming")}}}));
        const QJsonArray toDelete = parseObject(listed.json).value("plan").toObject().value("delete").toArray();
        QVERIFY2(toDelete.contains(QJsonValue(zoeRoaming + QStringLiteral("Licenses"))), listed.json.constData());
        QVERIFY2(toDelete.contains(QJsonValue(annRoaming + QStringLiteral("Tolvan"))), listed.json.constData());
    }
    Core core(scriptPack(), platform::nativeFileSystem(), account, &log, &powerShell);
    cli::UnattendedRun run(core, log);
    QCOMPARE(testing::await(run.quiet()), 0);
    const QString text = QString::fromUtf8(buffer.data());
    QVERIFY2(text.contains(QString::fromUtf8("roaming data of the profile C:\\users\\zo\xc3\xab looked for under")), qPrintable(text));
    QVERIFY2(text.contains("path " + zoeRoaming + "Db: removed"), qPrintable(text));
    QVERIFY2(text.contains("path " + annRoaming + "Tolvan: removed"), qPrintable(text));
    for (const QString& gone : {annRoaming + "Tolvan", zoeRoaming + "Licenses", zoeRoaming + "Db"})
        QVERIFY2(!box.exists(gone), qPrintable(gone));
    // Comparing the text and not mere presence also catches a file that was emptied or written
    // anew. These presets lie below Documents, which the run for the machine account must not
    // touch.
    QCOMPARE(readText(box.host(annPreset)), QStringLiteral("user data"));
    QCOMPARE(readText(box.host(zoePreset)), QStringLiteral("user data"));
}

// A prefix that is not there (a mistyped WINEPREFIX) is no answer, not "nothing to remove".
void TestCommandLine::noPrefixNoAnswer()
{
    SKIP_IN_SANITIZER_PASS();
    QTemporaryDir parent;
    const QString missing = parent.filePath(QStringLiteral("no-such-prefix"));
    const QByteArray oldPrefix = qgetenv("WINEPREFIX");
    qputenv("WINEPREFIX", missing.toLocal8Bit());
    Program list;
    // The results are kept in variables and verified only after WINEPREFIX is restored. A failing
    // QVERIFY returns at once and would leave the wrong prefix in place for the tests that follow.
    const bool listRan = list.run({QStringLiteral("--list")});
    Program quiet;
    const bool quietRan = quiet.run({QStringLiteral("--quiet")});
    qputenv("WINEPREFIX", oldPrefix);
    QVERIFY(listRan && quietRan);
    // QVERIFY2 is used in place of QCOMPARE so that a failure prints the program's standard error.
    // The status seen here is 67, the low byte of 1603.
    QVERIFY2(list.status == statusSeen(status::failed), list.err.constData());
    // A tool that reads the listing must not get half a document or one that says "not installed":
    // when the check fails, standard output stays empty.
    QVERIFY(list.out.isEmpty());
    QVERIFY2(list.err.contains((missing + QStringLiteral(" is not a Wine prefix")).toUtf8()), list.err.constData());
    QVERIFY2(quiet.status == statusSeen(status::failed), quiet.err.constData());
    QVERIFY2(quiet.err.contains("verdict: the check failed, nothing was removed"), quiet.err.constData());
    QVERIFY(!quiet.uninstallerRan());
}

void TestCommandLine::listOnInstalledPrefix()
{
    WineSandbox box;
    QVERIFY(install(box));
    Program program;
    QVERIFY(program.run({QStringLiteral("--list")}));
    QVERIFY2(program.status == 0, program.err.constData());
    const QJsonObject doc = parseObject(program.out);
    QVERIFY2(!doc.isEmpty(), program.out.constData());

    QCOMPARE(doc.value("installed"), QJsonValue(true));
    const QJsonObject registration = doc.value("registration").toObject();
    QCOMPARE(registration.value("name"), QJsonValue("TOLVAN 1.4.2"));
    QCOMPARE(registration.value("publisher"), QJsonValue(true));
    QCOMPARE(registration.value("uninstallString"), QJsonValue(kCommand));
    // A value that is not known is written as null and not left out. A key that is not in the
    // object would give an undefined value, which is not equal to null, so this line also checks
    // that the key is there.
    QCOMPARE(registration.value("quietUninstallString"), QJsonValue(QJsonValue::Null));
    QCOMPARE(registration.value("installLocation"), QJsonValue(QJsonValue::Null));
    QCOMPARE(registration.value("registryKey"),
             QJsonValue("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1"));
    QCOMPARE(registration.value("identifyingNumber"), QJsonValue("Tolvan_is1"));
    QCOMPARE(doc.value("application").toObject(),
             withField(item(kApplication, true), "uninstallString", kCommand));
    // Both bundles are listed, the absent one too; "present" tells them apart. The order is part
    // of the comparison, as it is for the folders below.
    QCOMPARE(doc.value("bundles").toArray(), (QJsonArray{withField(item(kVst, true), "component", "vst"),
                                                         withField(item(kAax, false), "component", "aax")}));
    const QJsonObject data = doc.value("roaming").toObject();
    // The base in one separator style, as every other path of the document.
    QCOMPARE(data.value("base"), QJsonValue(QStringLiteral("C:\\users\\%1\\AppData\\Roaming").arg(login())));
    QCOMPARE(data.value("anyPresent"), QJsonValue(true));
    QCOMPARE(data.value("systemBase"), QJsonValue(QJsonValue::Null)); // the same folder in a prefix
    QCOMPARE(data.value("folders").toArray(),
             (QJsonArray{withField(item(roaming("Licenses"), true), "folder", "licenses"),
                         withField(item(roaming("Tolvan"), false), "folder", "product"),
                         withField(item(roaming("Db"), true), "folder", "database")}));
    const QJsonObject plan = doc.value("plan").toObject();
    QCOMPARE(plan.value("uninstaller"), QJsonValue(kCommand));
    // The plan leaves out the absent AAX bundle but names the Tolvan roaming folder, although
    // "folders" has just reported it as not present. The quiet run on the same kind of prefix
    // accordingly logs that path as removed.
    QCOMPARE(plan.value("delete").toArray(),
             QJsonArray::fromStringList({kVst, roaming("Db"), roaming("Licenses"), roaming("Tolvan")}));
    // keys() returns the names sorted, whatever order the program printed them in. Comparing the
    // whole list makes the test fail when a top-level member is added or dropped.
    QCOMPARE(doc.keys(),
             (QStringList{"application", "bundles", "installed", "plan", "registration", "roaming"}));

    // Nothing changed.
    QVERIFY(!program.uninstallerRan());
    // Together with uninstallerRan() these checks hold --list to reading only: the registry file,
    // the application, the bundle and the roaming folders are all still in place.
    QVERIFY(QFileInfo::exists(box.prefix() + "/system.reg"));
    QVERIFY(box.exists(kApplication));
    QVERIFY(box.exists(kVst));
    QVERIFY(box.exists(roaming("Db")));
    QVERIFY(box.exists(roaming("Licenses")));
}

void TestCommandLine::listOnEmptyPrefix()
{
    WineSandbox box;
    Program program;
    // The slash spelling goes through the real program here, whereas the test on an installed
    // prefix uses the dashed one.
    QVERIFY(program.run({QStringLiteral("/list")}));
    QVERIFY2(program.status == 0, program.err.constData());
    const QJsonObject doc = parseObject(program.out);
    QVERIFY2(!doc.isEmpty(), program.out.constData());
    QCOMPARE(doc.value("installed"), QJsonValue(false));
    // Nothing found is a valid answer with status 0: the registration is null and "installed" is
    // false, while the application, the bundles and the folders are still listed with "present"
    // false.
    QCOMPARE(doc.value("registration"), QJsonValue(QJsonValue::Null));
    // The uninstall command of the application is an empty string in this case, but the plan's
    // uninstaller below is null. Readers of the document have to expect both forms.
    QCOMPARE(doc.value("application").toObject(),
             withField(item(kApplication, false), "uninstallString", ""));
    QCOMPARE(doc.value("bundles").toArray(), (QJsonArray{withField(item(kVst, false), "component", "vst"),
                                                         withField(item(kAax, false), "component", "aax")}));
    const QJsonObject data = doc.value("roaming").toObject();
    QCOMPARE(data.value("anyPresent"), QJsonValue(false));
    QCOMPARE(data.value("folders").toArray(),
             (QJsonArray{withField(item(roaming("Licenses"), false), "folder", "licenses"),
                         withField(item(roaming("Tolvan"), false), "folder", "product"),
                         withField(item(roaming("Db"), false), "folder", "database")}));
    QCOMPARE(doc.value("plan").toObject(),
             (QJsonObject{{"uninstaller", QJsonValue(QJsonValue::Null)}, {"delete", QJsonArray()}}));
    QVERIFY(program.err.isEmpty()); // without --log, --list writes nothing but the document
}

// No answer from the discovery script: neither "not installed" nor a run that deletes the bundles
// around a registration nobody looked at.
void TestCommandLine::failedDiscoveryIsAFailure_data()
{
    QTest::addColumn<QByteArray>("powerShell"); // a stand-in first on the PATH; empty: the real one
    QTest::addColumn<QString>("reason");        // as the log gives it
    QTest::newRow("registry that cannot be read")
        << QByteArray() << "The discovery script ended with exit code 1: discover-tolvan: ";
    // A PowerShell that runs nothing and ends with 0, as Wine's own powershell.exe does.
    QTest::newRow("exit code 0, nothing printed") << QByteArray("#!/bin/sh\nexit 0\n") << "Format error";
    QTest::newRow("exit code 0, only a note")
        << QByteArray("#!/bin/sh\necho 'This is a stub: nothing was run.'\n") << "Format error";
    // The piece already holds the product's name but is not complete JSON. It must count neither
    // as installed nor as not installed.
    QTest::newRow("exit code 0, an answer cut short")
        << QByteArray("#!/bin/sh\nprintf '{\"Name\":\"TOLVAN\",\"Uninst'\n") << "Format error";
    // PowerShell refuses the script before it runs (a machine policy of AllSigned): its reason in
    // colour, in a code page of its own (here a Latin-1 byte for the letter of the user's name).
    QTest::newRow("PowerShell refuses the script")
        << QByteArray("#!/bin/sh\nprintf '\\033[31;1mFile %s cannot be loaded. The file is not digitally signed "
                      "(zo\\353).\\033[0m\\n' \"$5\" >&2\nexit 1\n")
        << "The discovery script ended with exit code 1: PowerShell refused to run discover-tolvan.ps1: File ";
}

void TestCommandLine::failedDiscoveryIsAFailure()
{
    SKIP_IN_SANITIZER_PASS();
    QFETCH(QByteArray, powerShell);
    QFETCH(QString, reason);
    WineSandbox box;
    QVERIFY(install(box));
    if (powerShell.isEmpty()) {
        // Exchanges the registry file for a link that cannot be read. The old file has to go
        // first, because QFile::link does not replace an existing one.
        const QString registry = box.prefix() + QStringLiteral("/system.reg");
        QVERIFY(QFile::remove(registry));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), registry)); // every read fails with EIO
    }

    Program quiet;
    if (!powerShell.isEmpty())
        QVERIFY(quiet.writeTool(QStringLiteral("pwsh"), powerShell));
    QVERIFY(quiet.run({QStringLiteral("--quiet")}));
    const QString log = QString::fromUtf8(quiet.err);
    QVERIFY2(quiet.status == statusSeen(status::failed), qPrintable(log));
    if (powerShell.isEmpty())
        QVERIFY2(log.contains("script discover-tolvan.ps1 ended with exit code 1"), qPrintable(log));
    QVERIFY2(log.contains("finding out what is installed failed: " + reason), qPrintable(log));
    QVERIFY(log.contains("verdict: the check failed, nothing was removed (exit status 1603)"));
    // Looks for the two traces of badly handled output: the escape character of colour codes, and
    // U+FFFD, which a decoder puts in place of bytes it cannot read. The octal \353 of the refusal
    // row is such a byte in UTF-8 and has to come out as the proper letter.
    QVERIFY2(!log.contains(QChar(0x1B)) && !log.contains(QChar(0xFFFD)), qPrintable(log));
    if (reason.contains("refused")) {
        QVERIFY2(log.contains(QString::fromUtf8("is not digitally signed (zo\xc3\xab).")), qPrintable(log));
        QVERIFY2(log.contains("what lets it run: PowerShell must be allowed to run the program's unsigned scripts"),
                 qPrintable(log));
    }
    // When the check gives no answer, neither the uninstall script nor the deletion script may
    // start. The files below are looked at as well, so the log is not the only witness.
    QVERIFY(!log.contains("script uninstall-elevated.ps1"));
    QVERIFY(!log.contains("script delete-items.ps1"));
    QVERIFY(!quiet.uninstallerRan());
    QVERIFY(box.exists(kVst));
    QVERIFY(box.exists(roaming("Db")));
    QVERIFY(box.exists(QStringLiteral("C:\\Program Files\\Quellmark")));

    Program list;
    if (!powerShell.isEmpty())
        QVERIFY(list.writeTool(QStringLiteral("pwsh"), powerShell));
    QVERIFY(list.run({QStringLiteral("--list")}));
    QVERIFY2(list.status == statusSeen(status::failed), list.err.constData());
    QVERIFY(list.out.isEmpty());
    QVERIFY2(list.err.contains("finding out what is installed failed: " + reason.toUtf8()), list.err.constData());
    // --list words the hint with a capital letter, as a sentence of its own, while the log of
    // --quiet has it in lower case inside a line. The two checks are therefore not
    // interchangeable.
    if (reason.contains("refused"))
        QVERIFY2(list.err.contains("What lets it run: "), list.err.constData());
}

void TestCommandLine::quietRemovesEverythingWithoutDisplay()
{
    WineSandbox box;
    QVERIFY(install(box));
    Program program;
    QVERIFY(program.run({QStringLiteral("--quiet")}));
    const QString log = QString::fromUtf8(program.err);
    QVERIFY2(program.status == 0, qPrintable(log));
    QVERIFY(program.out.isEmpty());

    // Shows that the registered uninstaller was really started and that the application was not
    // simply deleted by the program's own script.
    QVERIFY(program.uninstallerRan());
    QVERIFY(!box.exists(QStringLiteral("C:\\Program Files\\Quellmark")));
    QVERIFY(!box.exists(kVst));
    QVERIFY(!box.exists(roaming("Db")));
    QVERIFY(!box.exists(roaming("Licenses")));
    for (const QString& f : userFiles())
        QCOMPARE(readText(box.host(f)), QStringLiteral("user data"));

    // The log on standard error: each step, each script with its exit code, each path, the verdict.
    QStringList expected{"step: initialise",
                         "step: refresh",
                         "script discover-tolvan.ps1 ended with exit code 0",
                         "step: uninstall",
                         "script uninstall-elevated.ps1 ended with exit code 0",
                         "script delete-items.ps1 ended with exit code 0"};
    // install() does not create the Tolvan roaming folder, yet its path is expected as removed
    // too: the line tells that the path is gone after the run, not that it had been there.
    for (const QString& p : {kVst, roaming("Db"), roaming("Licenses"), roaming("Tolvan")})
        expected << "path " + p + ": removed";
    expected << "verdict: TOLVAN was removed (exit status 0)";
    // Each search begins where the previous line was found, so the lines must appear in this
    // order, while others may stand between them. A line that comes too early is not found and
    // fails with its own text in the message.
    qsizetype at = 0;
    for (const QString& line : expected) {
        const qsizetype found = log.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(line + QStringLiteral(" (in order) in:\n") + log));
        at = found;
    }
}

void TestCommandLine::undeletablePathFailsAndIsNamed()
{
    WineSandbox box;
    QVERIFY(install(box));
    // The protected file lies deep inside the bundle. The folders above it cannot be removed while
    // it exists, so the whole bundle has to be reported as still present.
    const QString stuck = box.host(kVst + QStringLiteral("\\Contents\\x86_64-win\\Tolvan.vst3"));
    Undeletable guard(stuck);
    if (!guard.holds())
        QSKIP("No way to make a file undeletable here: root without CAP_LINUX_IMMUTABLE, or a file system "
              "without the immutable attribute");
    // Confirms the set-up before the program runs. If the file could be deleted after all, the
    // test would be judging an ordinary, successful removal.
    QVERIFY(!QFile(stuck).remove()); // it really cannot be deleted with these rights

    QTemporaryDir logs;
    // The name has a space, so the test also shows that the path after /log arrives in one piece.
    const QString logFile = logs.filePath(QStringLiteral("uninstall log.txt"));
    QFile earlier(logFile);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    // Text from before the run. The check with startsWith below then proves that the log is
    // appended to and that earlier runs stay readable.
    earlier.write("an earlier run\n");
    earlier.close();

    Program program;
    QVERIFY(program.run({QStringLiteral("/quiet"), QStringLiteral("/log"), logFile}));
    const QString log = readText(logFile);
    QVERIFY2(program.status == statusSeen(status::failed), qPrintable(log));
    QVERIFY(program.err.isEmpty()); // with --log the steps go to the file only
    QVERIFY(log.startsWith(QStringLiteral("an earlier run\n")));
    QVERIFY2(log.contains("path " + kVst + ": still present, could not be removed"), qPrintable(log));
    // One path that cannot be deleted does not stop the others: the roaming folders are still
    // removed, and only the verdict tells that something is left.
    QVERIFY(log.contains("path " + roaming("Db") + ": removed"));
    QVERIFY(log.contains("verdict: not everything could be removed (exit status 1603)"));
    QVERIFY(box.exists(kVst));
    QVERIFY(!box.exists(roaming("Licenses")));

    // Never the scripts' texts nor the pack's key.
    for (const QString& script :
         {QStringLiteral("discover-tolvan.ps1"), QStringLiteral("uninstall-elevated.ps1"),
          QStringLiteral("delete-items.ps1")}) {
        const QStringList lines = packedScript(script).split(QLatin1Char('\n'));
        // Makes sure that a real script was unpacked. With an empty text the loop below would have
        // nothing to look for and would pass without checking anything.
        QVERIFY(lines.size() > 20);
        for (const QString& line : lines) {
            // Short lines, such as a lone brace or a common word, could occur in a log by chance.
            // Only lines of at least 20 characters after trimming are looked for.
            if (line.trimmed().size() >= 20)
                QVERIFY2(!log.contains(line.trimmed()), qPrintable(line));
        }
    }
    QFile keyFile(QStringLiteral(TOLVAN_PACK_KEY_FILE));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> key = keyFile.readAll().split('\n');
    // Checks the form of the file before its lines are searched for: both must exist and the first
    // must have 32 characters. An empty or cut line would make the two searches below say nothing
    // about the key.
    QVERIFY(key.size() >= 2 && key[0].size() == 32);
    QVERIFY(!log.contains(QString::fromLatin1(key[0])));
    QVERIFY(!log.contains(QString::fromLatin1(key[1].trimmed())));
}

void TestCommandLine::stillInstalledDeletesNothing_data()
{
    QTest::addColumn<QString>("command"); // the registered uninstall command
    QTest::addColumn<QByteArray>("wine");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    // The first row registers the same command as install() does, so there only the uninstaller's
    // behaviour differs; in the second row it is the command that differs.
    const QString registered = QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /VERYSILENT");
    // (A declined elevation prompt, 1223, exists only on Windows: the verdicts' rows show it.)
    QTest::newRow("answered No") << registered << QByteArray("#!/bin/sh\nexit 1\n") << 1603
                                 << "registered uninstaller ended with exit code 1";
    // The drive the uninstaller is on is not there: no proof that it is gone, so its registration
    // is no orphan, and nothing is run.
    QTest::newRow("uninstaller on a drive that is not there")
        << QStringLiteral("\"G:\\Quellmark\\unins000.exe\" /VERYSILENT") << kUninstallingWine << 1603
        << "the uninstaller G:\\Quellmark\\unins000.exe cannot be reached: G: is not there";
}

void TestCommandLine::stillInstalledDeletesNothing()
{
    SKIP_IN_SANITIZER_PASS();
    QFETCH(QString, command);
    QFETCH(QByteArray, wine);
    QFETCH(int, status);
    QFETCH(QString, said);
    WineSandbox box;
    QVERIFY(install(box));
    // Registers once more after install(), so that the row's command is the one the program finds.
    QVERIFY(box.registerProduct(command));
    Program program(wine);
    QVERIFY(program.run({QStringLiteral("--quiet")}));
    const QString log = QString::fromUtf8(program.err);
    // The row holds the full code and the process gives only its low byte, so 1603 is compared as
    // 67. The verdict itself is told by the log.
    QVERIFY2(program.status == statusSeen(status), qPrintable(log));
    for (const QString& line : {said, QStringLiteral("nothing deleted: TOLVAN is still installed")})
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral(" in:\n") + log));
    QVERIFY2(!log.contains(QStringLiteral("delete-items.ps1")), qPrintable(log));
    QVERIFY(box.exists(kVst));
    // The "x" is what install() left in the file. Comparing it shows that the licence file is the
    // same one and was not deleted and made again.
    QCOMPARE(readText(box.host(roaming("Licenses") + QStringLiteral("\\key.lic"))), QStringLiteral("x"));
    QVERIFY(box.exists(roaming("Db")));
    // Also tells whether the uninstaller ran in the row with the absent drive: kUninstallingWine
    // overwrites system.reg with its first line alone, so the key's name would be gone.
    QVERIFY(readText(box.prefix() + QStringLiteral("/system.reg")).contains(QStringLiteral("Tolvan_is1")));
}

// Two real programs: while one uninstalls, a second --quiet ends at once with 1618 and does
// nothing; --list takes no lock. A run that dies leaves no lock behind.
void TestCommandLine::oneUninstallationAtATime()
{
    SKIP_IN_SANITIZER_PASS();
    WineSandbox box;
    QVERIFY(install(box));
    Program first;
    // Its uninstaller notes that it started and runs until told to go on.
    QFile wine(first.bin.filePath(QStringLiteral("wine")));
    // Truncating keeps the file and its permissions, so the execute bit set by writeTool() still
    // holds for the new script.
    QVERIFY(wine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script leaves "started", then sleeps in steps of 0.1 seconds until "go" appears, at most
    // 1200 times. That is about 120 seconds, so it ends by itself even if the test fails halfway.
    wine.write("#!/bin/sh\nd=\"$(dirname \"$0\")\"\ntouch \"$d/started\"\n"
               "n=0; while [ ! -e \"$d/go\" ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n");
    wine.close();
    // Started directly and not through Program::run(), because run() returns only after the
    // program has ended, and this one has to be still at work while the others are tried.
    QProcess running;
    running.setProcessEnvironment(first.environment());
    running.start(QStringLiteral(TOLVAN_APP_BINARY), {QStringLiteral("--quiet")});
    // The marker appears when the uninstaller is running, which is after the first program took
    // its lock. Starting the second one earlier would make the outcome a matter of chance.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(first.bin.filePath(QStringLiteral("started"))), 60000);

    Program second;
    QVERIFY(second.run({QStringLiteral("/quiet")}));
    QVERIFY2(second.status == statusSeen(status::busy), second.err.constData());
    QVERIFY2(second.err.contains("another uninstallation of TOLVAN is running on this machine"),
             second.err.constData());
    QVERIFY(second.err.contains("verdict: not started, another uninstallation is running (exit status 1618)"));
    // The second run gives up before it even looks at the prefix; neither the check nor the
    // uninstaller is reached. Its status is 82, the low byte of 1618.
    QVERIFY(!second.err.contains("step: refresh"));
    QVERIFY(!second.uninstallerRan());
    QVERIFY(box.exists(kVst));

    Program lister;
    QVERIFY(lister.run({QStringLiteral("--list")}));
    QVERIFY2(lister.status == 0, lister.err.constData());

    // The running one is killed halfway: its lock goes with it.
    running.kill();
    // Waits until the killed process has really ended, since what it held is released only then
    // and the third run would otherwise still meet the lock.
    QVERIFY(running.waitForFinished(30000));
    QFile go(first.bin.filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    // The third run has the default wine again, so it goes all the way through: with the earlier
    // holder dead, it ends with 0 and the bundle is gone.
    Program third;
    QVERIFY(third.run({QStringLiteral("--quiet")}));
    QVERIFY2(third.status == 0, third.err.constData());
    QVERIFY(third.uninstallerRan());
    QVERIFY(!box.exists(kVst));
}

// The terminal's stop requests, sent to the program's whole process group as a terminal sends
// them, at a known moment of a real --quiet run: a stand-in wine plays an uninstaller that runs
// until the test lets it go on, and a stand-in pwsh holds the discovery or the deletion until then.
// The program hears each request (and a second one) and says so before the test lets the step go
// on. Stopped, it has let the uninstaller finish its work and looked again, and deletes nothing;
// asked during the deletion, it finishes. Its scripts, in a group of their own, never see the
// signal.
void TestCommandLine::stopRequestsFromTheTerminal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("during"); // "discovery", "uninstaller" or "deletion"
    QTest::addColumn<QString>("name");   // as the log names the signal
#ifndef Q_OS_WIN
    QTest::newRow("SIGINT during the uninstaller") << int(SIGINT) << "uninstaller" << "SIGINT";
    QTest::newRow("SIGTERM during the uninstaller") << int(SIGTERM) << "uninstaller" << "SIGTERM";
    QTest::newRow("SIGHUP during the uninstaller") << int(SIGHUP) << "uninstaller" << "SIGHUP";
    QTest::newRow("SIGINT during the discovery") << int(SIGINT) << "discovery" << "SIGINT";
    QTest::newRow("SIGHUP during the discovery") << int(SIGHUP) << "discovery" << "SIGHUP";
    QTest::newRow("SIGINT during the deletion") << int(SIGINT) << "deletion" << "SIGINT";
#endif
}

void TestCommandLine::stopRequestsFromTheTerminal()
{
#ifdef Q_OS_WIN
    QSKIP("Signals and process groups are POSIX's; the Windows tier sends a console's Ctrl+C");
#else
    SKIP_IN_SANITIZER_PASS();
    QFETCH(int, signal);
    QFETCH(QString, during);
    QFETCH(QString, name);
    WineSandbox box;
    QVERIFY(install(box));
    // The held step notes that it started and waits for "go" (a minute at most).
    const QByteArray hold = "d=\"$(dirname \"$0\")\"\n"
                            "if [ ! -e \"$d/go\" ]; then touch \"$d/started\"; n=0\n"
                            "  while [ ! -e \"$d/go\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; fi\n";
    Program program(during == QLatin1String("uninstaller") ? "#!/bin/sh\n" + hold + kUninstallingWine.mid(10)
                                                           : kUninstallingWine);
    if (during != QLatin1String("uninstaller")) {
        // Told apart by their arguments: the deletion's -Paths, the uninstaller's -WaitSeconds.
        const QByteArray pattern = during == QLatin1String("deletion") ? "*\" -Paths \"*" : "*\" -UninstallString \"*";
        QVERIFY(program.writeTool(QStringLiteral("pwsh"),
                                  "#!/bin/sh\ncase \" $* \" in *\" -WaitSeconds \"*) ;; " + pattern + ")\n" + hold +
                                      ";;\nesac\nexec '" + QByteArray(TOLVAN_PWSH) + "' \"$@\"\n"));
    }
    const auto seen = [&program](const QString& file) { return QFileInfo::exists(program.bin.filePath(file)); };
    const auto letGo = [&program] {
        QFile go(program.bin.filePath(QStringLiteral("go")));
        return go.open(QIODevice::WriteOnly);
    };
    // The held step goes on at the end whatever happened, rather than waiting out its minute.
    const auto release = qScopeGuard(letGo);

    QProcess process;
    process.setProcessEnvironment(program.environment());
    // A group of its own, as a shell gives a job it starts, so that the signal can go to the group.
    process.setChildProcessModifier([] { setpgid(0, 0); });
    process.start(QStringLiteral(TOLVAN_APP_BINARY), {QStringLiteral("--quiet")});
    QVERIFY(process.waitForStarted(30000));
    QByteArray err;
    const auto logged = [&](const QByteArray& text) {
        err += process.readAllStandardError();
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(seen(QStringLiteral("started")), 60000);
    const pid_t group = pid_t(process.processId());
    QCOMPARE(kill(-group, signal), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(logged(name.toUtf8() + " asked the run to stop"), err.constData(), 30000);
    QCOMPARE(kill(-group, signal), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(logged(name.toUtf8() + " asked again to stop: that changes nothing"), err.constData(),
                              30000);
    QVERIFY(letGo());
    QVERIFY2(process.waitForFinished(120000), err.constData());
    err += process.readAllStandardError();
    const QString log = QString::fromUtf8(err);
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(log));

    const bool inDeletion = during == QLatin1String("deletion");
    QVERIFY2(process.exitCode() == statusSeen(inDeletion ? status::removed : status::cancelled), qPrintable(log));
    if (during == QLatin1String("discovery")) {
        QVERIFY2(log.contains("the run stopped on request before anything was started"), qPrintable(log));
        QVERIFY2(!log.contains("uninstall-elevated.ps1"), qPrintable(log));
        QVERIFY(!program.uninstallerRan());
        QVERIFY(box.exists(QStringLiteral("C:\\Program Files\\Quellmark")));
    } else {
        // The uninstaller was not killed: its work is on the disk; the look after it ran.
        QVERIFY(program.uninstallerRan());
        QVERIFY(!box.exists(QStringLiteral("C:\\Program Files\\Quellmark")));
        QVERIFY2(log.contains("registered uninstaller ended with exit code 0"), qPrintable(log));
        QCOMPARE(log.count("script discover-tolvan.ps1 ended with exit code 0"), 2);
    }
    if (inDeletion) {
        QVERIFY2(log.contains(name + " asked the run to stop while the deletion runs"), qPrintable(log));
        QVERIFY2(log.contains("the stop that " + name + " asked for came when there was nothing left to stop"),
                 qPrintable(log));
        QVERIFY2(log.contains("verdict: TOLVAN was removed (exit status 0)"), qPrintable(log));
        for (const QString& p : {kVst, roaming("Db"), roaming("Licenses")})
            QVERIFY2(!box.exists(p), qPrintable(p));
    } else {
        QVERIFY2(log.contains(name + " asked the run to stop: it stops at the next step that leaves nothing half done"),
                 qPrintable(log));
        QVERIFY2(log.contains("verdict: stopped on request, nothing was deleted (exit status 1602)"), qPrintable(log));
        QVERIFY2(!log.contains("delete-items.ps1"), qPrintable(log));
        QVERIFY(box.exists(kVst));
        QVERIFY(box.exists(roaming("Db")));
        QVERIFY(box.exists(roaming("Licenses")));
    }
    if (during == QLatin1String("uninstaller")) {
        QVERIFY2(log.contains("the run stopped on request after the registered uninstaller had ended"), qPrintable(log));
        QVERIFY2(log.contains("path " + kVst + ": left as it is, the run stopped before the deletion"), qPrintable(log));
    }
    for (const QString& f : userFiles())
        QCOMPARE(readText(box.host(f)), QStringLiteral("user data"));
    // The lock went with the run, as at every verdict.
    QVERIFY(!QFileInfo::exists(m_temporary.filePath(QStringLiteral("tolvan-uninstall.lock"))));
#endif
}

// Where each text of the command line goes, from what the program found at start-up. Columns:
// Windows, standard output given, standard error given, parent console attached, unattended,
// a desktop that can be seen.
void TestCommandLine::textDestinations_data()
{
    using platform::CommandText;
    using platform::TextDestination;
    // The two enums travel as int, which Qt Test can store without a further metatype declaration;
    // textDestinations() turns the text's number back into its enum.
    QTest::addColumn<int>("text");
    QTest::addColumn<QString>("situation"); // W O E C U D, each 1 or 0
    QTest::addColumn<int>("destination");
    // Keeps each case on one line. For example "110111" reads: Windows, standard output given, no
    // standard error, a parent console, unattended, a desktop that can be seen.
    const auto row = [](const char* name, CommandText text, const char* situation, TextDestination to) {
        QTest::newRow(name) << int(text) << QString::fromLatin1(situation) << int(to);
    };
    // Other systems: the streams, always.
    row("elsewhere, help", CommandText::help, "000001", TextDestination::stream);
    row("elsewhere, error", CommandText::argumentError, "000001", TextDestination::stream);
    // Windows, from cmd without redirection: the console it was started from.
    row("cmd, help", CommandText::help, "100101", TextDestination::parentConsole);
    row("cmd, version", CommandText::version, "100101", TextDestination::parentConsole);
    row("cmd, list", CommandText::document, "100111", TextDestination::parentConsole);
    row("cmd, error", CommandText::argumentError, "100101", TextDestination::parentConsole);
    row("cmd, quiet log", CommandText::log, "100111", TextDestination::parentConsole);
    // Redirected output keeps the document; the error with no handle of its own goes to the console.
    row("cmd > file, list", CommandText::document, "110111", TextDestination::stream);
    // Only the handle of the text's own stream counts. Standard output is given here, but an error
    // does not belong there and goes to the console.
    row("cmd > file, error", CommandText::argumentError, "110101", TextDestination::parentConsole);
    row("both redirected, error", CommandText::argumentError, "111101", TextDestination::stream);
    // Explorer, a shortcut, a file dropped on the icon: no console, a person is there.
    row("explorer, help", CommandText::help, "100001", TextDestination::messageBox);
    row("explorer, error", CommandText::argumentError, "100001", TextDestination::messageBox);
    // Help and errors are shown in a box when a person started the program without a console, but
    // the version is not.
    row("explorer, version", CommandText::version, "100001", TextDestination::nowhere);
    // A fleet tool without a console: never a box that would wait for a click.
    row("fleet, error with quiet", CommandText::argumentError, "100011", TextDestination::nowhere);
    row("fleet, quiet log", CommandText::log, "100011", TextDestination::nowhere);
    row("fleet, list document", CommandText::document, "100011", TextDestination::nowhere);
    // A given handle wins even without a console and unattended, so a tool that captures the
    // output gets the document.
    row("fleet, list captured", CommandText::document, "111011", TextDestination::stream);
    // No desktop that anyone sees (session 0, a service's window station): a box would wait for a
    // click that never comes, so a bad argument goes nowhere but the log.
    row("session 0, error", CommandText::argumentError, "100000", TextDestination::nowhere);
    row("session 0, help", CommandText::help, "100000", TextDestination::nowhere);
    // The same rule for errors: with standard error given, the missing desktop no longer matters.
    row("session 0, error to a captured stream", CommandText::argumentError, "101000", TextDestination::stream);
}

void TestCommandLine::textDestinations()
{
    QFETCH(int, text);
    QFETCH(QString, situation);
    QFETCH(int, destination);
    // Guards the indexing below: each row must give all six flags, and a shorter string would be
    // read past its end.
    QCOMPARE(situation.size(), 6);
    platform::ConsoleSituation given;
    given.windows = situation[0] == u'1';
    given.outputHandle = situation[1] == u'1';
    given.errorHandle = situation[2] == u'1';
    given.parentConsole = situation[3] == u'1';
    given.unattended = situation[4] == u'1';
    given.visibleDesktop = situation[5] == u'1';
    QCOMPARE(int(platform::destinationOf(platform::CommandText(text), given)), destination);
}

// What one try at the machine-wide mutex means, from the system's answers (Windows' codes).
void TestCommandLine::lockAttempts_data()
{
    // The columns are the three inputs of lockAttemptFrom and the result. The error code matters
    // when the object could not be opened, the wait's result when it could.
    QTest::addColumn<bool>("opened");
    QTest::addColumn<uint>("openError");
    QTest::addColumn<uint>("waitResult");
    QTest::addColumn<int>("attempt");
    QTest::newRow("free") << true << 0u << 0u << int(platform::LockAttempt::held);
    // A holder that ended without letting go counts as gone, so this run has the lock. This
    // matches the killed process of oneUninstallationAtATime.
    QTest::newRow("its owner ended without releasing it") << true << 0u << 0x80u << int(platform::LockAttempt::held);
    QTest::newRow("held by another run") << true << 0u << 0x102u << int(platform::LockAttempt::taken);
    // When it is unclear whether the lock was obtained, the answer is "taken": the run does not
    // start, rather than risk two uninstallations at once.
    QTest::newRow("the wait failed") << true << 0u << 0xFFFFFFFFu << int(platform::LockAttempt::taken);
    // Another account's mutex that this one may not open says nothing about a run.
    QTest::newRow("access denied") << false << 5u << 0u << int(platform::LockAttempt::unguarded);
    // Differs from the row above only in the error code, 6 instead of 5, and so must not be
    // treated as "unguarded": not every failed opening lets the run go on.
    QTest::newRow("the name is another kind of object") << false << 6u << 0u << int(platform::LockAttempt::taken);
}

void TestCommandLine::lockAttempts()
{
    QFETCH(bool, opened);
    QFETCH(uint, openError);
    QFETCH(uint, waitResult);
    QFETCH(int, attempt);
    QCOMPARE(int(platform::lockAttemptFrom(opened, openError, waitResult)), attempt);
}

void TestCommandLine::badArgumentsDoNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The valid --quiet beside it must not be carried out: one bad argument stops the whole
    // command line.
    QTest::newRow("unknown option") << QStringList{"--force", "--quiet"};
    QTest::newRow("unknown Windows option") << QStringList{"/verysilent"};
    QTest::newRow("both modes") << QStringList{"/quiet", "/list"};
    QTest::newRow("log without a file") << QStringList{"/quiet", "/log"};
    // The folder does not exist, so the log cannot be created. That is found out before anything
    // is removed and has the same status as a bad argument.
    QTest::newRow("log file that cannot be opened")
        << QStringList{"--quiet", "--log", "/nonexistent/dir/t.log"};
    // A fleet tool reads the log: the reason goes there too.
    QTest::newRow("unknown option, with a log") << QStringList{"/quiet", "/S", "/log", "{log}"};
}

void TestCommandLine::badArgumentsDoNothing()
{
    QFETCH(QStringList, arguments);
    WineSandbox box;
    QVERIFY(install(box));
    Program program;
    const QString logFile = program.bin.filePath(QStringLiteral("run.log"));
    // The rows cannot know the Program's temporary folder, so they write {log}, which is exchanged
    // here for a real path. The flag is taken before the exchange, while the marker can still be
    // found.
    const bool logged = arguments.contains(QStringLiteral("{log}"));
    arguments.replaceInStrings(QStringLiteral("{log}"), logFile);
    QVERIFY(program.run(arguments));
    // Compared without statusSeen(), because 87 is below 256 and arrives unchanged.
    QCOMPARE(program.status, status::badArgument);
    if (logged)
        QVERIFY2(readText(logFile).contains(QStringLiteral("Unknown option '/S'. (exit status 87)")), qPrintable(readText(logFile)));
    QVERIFY(program.out.isEmpty());
    // The reason goes to standard error in the row with a usable log as well, unlike the steps of
    // a normal run, which go to the file only.
    QVERIFY2(program.err.startsWith("tolvan-uninstall: "), program.err.constData());
    QVERIFY2(program.err.contains("Nothing was done."), program.err.constData());
    QVERIFY(!program.uninstallerRan());
    QVERIFY(box.exists(kVst));
    QVERIFY(box.exists(roaming("Db")));
}

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("printed");
    const QStringList help{"--quiet", "--list", "--log <file>", "/quiet, /list, /log FILE",
                           "  0 ",    "  87 ",  "  1223 ",      "  1602 ",  "  1603 "};
    QTest::newRow("--help") << "--help" << help;
    QTest::newRow("/?") << "/?" << help;
    QTest::newRow("--version") << "--version" << QStringList{"tolvan-uninstall " TOLVAN_VERSION "\n"};
}

void TestCommandLine::helpAndVersion()
{
    QFETCH(QString, argument);
    QFETCH(QStringList, printed);
    Program program;
    // No sandbox is set up in this test, as help and version are answered without an installed
    // product.
    QVERIFY(program.run({argument}));
    QCOMPARE(program.status, 0);
    for (const QString& text : printed)
        QVERIFY2(program.out.contains(text.toUtf8()), program.out.constData());
}

// Uses QCoreApplication, so the tests themselves need no display either. The moc file is included
// after it because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
