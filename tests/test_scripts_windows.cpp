// The packed scripts' Windows branches, run as the program runs them on Windows: PowerShell's
// Windows build, as C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe in a Wine prefix
// (scripts/make-pwsh-prefix), started by a Windows parent (tests/probes/psparent.c) with the
// command line windowsCommandLine() forms, CREATE_NO_WINDOW and pipes for the three streams, on a
// temp_<ms>.ps1 in the prefix's temporary folder. The machine's state is made by Windows means
// (reg.exe imports, Windows programs) and by files in the prefix, and read back the same way.
//
// Everything a test makes lies under C:\tolvan-test and in uninstall registrations that each row
// removes first, so the prefix is kept from one run to the next.
//
// Symbolic links and junctions cannot be made inside Wine 8 (mklink and the API report success and
// make nothing), so the deletion rows that need links stay in test_scripts, on the Linux branch.
// They can move here once the prefix's Wine makes them: CreateSymbolicLinkW is reported to work
// from the development release Wine 10.20 on (https://github.com/ValveSoftware/wine/issues/305);
// for junctions we found no version.
#include "wineenv.h"
#include "install/discovery.h"
#include "platform/platform.h"
#include "pwshenv.h"
#include "runner/powershellrunner.h"
#include "uninstall/uninstall.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace tolvan;

namespace {

const QString kTestRoot = QStringLiteral("C:\\tolvan-test");
const QString kUninstall = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString kWowUninstall =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
// Every uninstall registration the rows make, removed before each row.
const QStringList kTestKeys{QStringLiteral("{AB-12}"), QStringLiteral("Tolvan_is1"), QStringLiteral("Decoy"),
                            QStringLiteral("OtherVendor"), QStringLiteral("T")};

// .reg lines that remove every registration the rows make.
QStringList removalOfTestKeys()
{
    QStringList lines;
    for (const QString& k : kTestKeys)
        lines << QStringLiteral("[-%1%2]").arg(kUninstall, k) << QStringLiteral("[-%1%2]").arg(kWowUninstall, k);
    return lines;
}

// The prefix the rows work in: a copy of the one pwsh_prefix made, which stays as it was made for
// the other tests that copy it (the Windows tier), however these rows change theirs.
QString prefix()
{
    return QDir::cleanPath(QStringLiteral(TOLVAN_PWSH_PREFIX "/../test_scripts_windows"));
}

QProcessEnvironment wineEnvironment()
{
    return wineEnvironment(prefix(), WineDotNet::wineMscoree); // PowerShell is a .NET program
}

// What a drive path names in the prefix, as the program maps it: "C:\a\b" -> <prefix>/dosdevices/c:/a/b.
QString host(const QString& windowsPath)
{
    const std::optional<std::filesystem::path> path = platform::winePrefixPath(prefix(), windowsPath);
    return path ? QString::fromStdU16String(path->u16string()) : QString();
}

bool writeFile(const QString& windowsPath, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(host(windowsPath)).path());
    QFile f(host(windowsPath));
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The user Wine made the prefix for: the one profile folder besides Public.
QString login()
{
    const QStringList users = QDir(prefix() + QStringLiteral("/drive_c/users"))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                  .filter(QRegularExpression(QStringLiteral("^(?!Public$)")));
    return users.size() == 1 ? users.first() : QString();
}

QString temporaryFolder()
{
    return QStringLiteral("C:\\users\\") + login() + QStringLiteral("\\Temp");
}

// Where a row runs its programs beyond the defaults: their current folder (empty: the test's) and
// variables added to their environment.
struct Surroundings {
    QString folder;
    QStringList variables; // NAME=value
};

// A Windows program under Wine; its standard output, or a failure's description in *problem. With
// `trace`, Wine's traces of the shell's requests (ShellExecuteEx's arguments), which every process
// it starts writes to the standard error that Wine gave it, go there.
bool runWineOnce(const QStringList& arguments, QByteArray* output, QString* problem, int timeoutMs,
                 QByteArray* trace, const Surroundings& around)
{
    QProcess wine;
    QProcessEnvironment env = wineEnvironment();
    if (trace)
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,trace+exec"));
    for (const QString& variable : around.variables)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    wine.setProcessEnvironment(env);
    if (!around.folder.isEmpty())
        wine.setWorkingDirectory(around.folder);
    wine.setStandardInputFile(QProcess::nullDevice());
    wine.start(QStringLiteral(TOLVAN_WINE64), arguments);
    if (!wine.waitForStarted(60000) || !wine.waitForFinished(timeoutMs)) {
        *problem = arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") + wine.errorString();
        wine.kill();
        wine.waitForFinished(10000);
        return false;
    }
    *output = wine.readAllStandardOutput();
    if (trace)
        *trace = wine.readAllStandardError();
    if (wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0) {
        *problem = QStringLiteral("%1: exit code %2: %3")
                       .arg(arguments.join(QLatin1Char(' ')))
                       .arg(wine.exitCode())
                       .arg(QString::fromLocal8Bit(*output + wine.readAllStandardError()));
        return false;
    }
    return true;
}

// As runWineOnce, and once more when Wine's loader could not open the program's image and handed
// its command line to start.exe, whose ShellExecuteEx then failed: the program never ran, so it
// is started again. Seen now and then on a loaded machine, for reg.exe as for PowerShell.
bool runWine(const QStringList& arguments, QByteArray* output, QString* problem, int timeoutMs = 180000,
             QByteArray* trace = nullptr, const Surroundings& around = {})
{
    if (runWineOnce(arguments, output, problem, timeoutMs, trace, around))
        return true;
    if (!problem->contains(QLatin1String("ShellExecuteEx failed")))
        return false;
    const QString first = *problem;
    if (runWineOnce(arguments, output, problem, timeoutMs, trace, around))
        return true;
    *problem = first + QStringLiteral("\nand again: ") + *problem;
    return false;
}

QString hex(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out;
}

// A script's text run as the program runs its scripts on Windows (with `trace`, see runWine).
std::optional<ScriptResult> runScript(const QString& text, const QStringList& scriptArguments, QString* problem,
                                      QByteArray* trace = nullptr, const Surroundings& around = {})
{
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    const QString script = temporaryFolder() + QStringLiteral("\\temp_%1.ps1").arg(stamp);
    const QString lineFile = temporaryFolder() + QStringLiteral("\\line_%1.hex").arg(stamp);
    if (!writeFile(script, text.toUtf8())) {
        *problem = QStringLiteral("cannot write ") + script;
        return std::nullopt;
    }
    const QString program = QStringLiteral("C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    const QStringList arguments = QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                              QStringLiteral("Bypass"), QStringLiteral("-File"), script} +
                                  scriptArguments;
    // QProcess puts the program first, quoted only when it holds a space (it does not).
    writeFile(lineFile, hex(program + QLatin1Char(' ') + platform::windowsCommandLine(arguments)).toLatin1());
    QByteArray output;
    const bool ran = runWine({QStringLiteral(TOLVAN_PSPARENT), lineFile}, &output, problem, 180000, trace, around);
    QFile::remove(host(script));
    QFile::remove(host(lineFile));
    if (!ran)
        return std::nullopt;
    ScriptResult result;
    QStringList seen;
    for (const QByteArray& raw : output.split('\n')) {
        const QByteArray row = raw.trimmed();
        const QByteArray kind = row.split(' ').value(0);
        const QByteArray value = row.mid(kind.size() + 1);
        if (kind == "exit")
            result.exitCode = static_cast<int>(value.toUInt());
        else if (kind == "out")
            result.standardOutput = QString::fromUtf8(QByteArray::fromHex(value));
        else if (kind == "err")
            result.standardError = QString::fromUtf8(QByteArray::fromHex(value));
        else
            continue;
        seen.append(QString::fromLatin1(kind));
    }
    if (seen != QStringList{QStringLiteral("exit"), QStringLiteral("out"), QStringLiteral("err")}) {
        *problem = QStringLiteral("psparent: ") + QString::fromLocal8Bit(output);
        return std::nullopt;
    }
    return result;
}

// A packed script run as the program runs it on Windows; with a culture, as on a Windows in that
// language: a harness sets the culture, then runs the script.
std::optional<ScriptResult> runPacked(const QString& name, const QStringList& scriptArguments, QString* problem,
                                      const QString& culture = {}, const Surroundings& around = {})
{
    if (culture.isEmpty())
        return runScript(readText(packedScriptPath(name)), scriptArguments, problem, nullptr, around);
    const QString script = temporaryFolder() + QStringLiteral("\\packed_%1.ps1").arg(QDateTime::currentMSecsSinceEpoch());
    if (!writeFile(script, readText(packedScriptPath(name)).toUtf8())) {
        *problem = QStringLiteral("cannot write ") + script;
        return std::nullopt;
    }
    const QString harness = QStringLiteral(
        "param([string]$UninstallString = '', [string]$RegistryKey = '')\n"
        "[System.Threading.Thread]::CurrentThread.CurrentCulture = [System.Globalization.CultureInfo]::GetCultureInfo('%1')\n"
        "& '%2' -UninstallString $UninstallString -RegistryKey $RegistryKey\n"
        "exit $LASTEXITCODE\n").arg(culture, script);
    const std::optional<ScriptResult> result = runScript(harness, scriptArguments, problem, nullptr, around);
    QFile::remove(host(script));
    return result;
}

// A .reg file (UTF-16 with a byte order mark, as regedit writes them) imported with reg.exe.
bool importRegistry(const QStringList& lines, QString* problem)
{
    const QString file = kTestRoot + QStringLiteral("\\import.reg");
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") +
                         lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (!writeFile(file, bytes)) {
        *problem = QStringLiteral("cannot write ") + file;
        return false;
    }
    QByteArray output;
    return runWine({QStringLiteral("reg"), QStringLiteral("import"), file}, &output, problem);
}

// A string as a .reg file's hex(2) value (REG_EXPAND_SZ): UTF-16 code units and the final NUL.
QString expandableValue(const QString& text)
{
    QStringList bytes;
    for (const QChar c : text + QChar(0))
        bytes << QStringLiteral("%1").arg(c.unicode() & 0xff, 2, 16, QLatin1Char('0'))
              << QStringLiteral("%1").arg(c.unicode() >> 8, 2, 16, QLatin1Char('0'));
    return QStringLiteral("hex(2):") + bytes.join(QLatin1Char(','));
}

// Everything under a folder: path, kind, whether writable, content.
QStringList snapshot(const QString& root, const QStringList& skip)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString rel = QDir(root).relativeFilePath(info.filePath());
        if (std::any_of(skip.begin(), skip.end(),
                        [&](const QString& s) { return rel == s || rel.startsWith(s + QLatin1Char('/')); }))
            continue;
        QString line = rel + (info.isDir() ? QStringLiteral(" dir") : QStringLiteral(" file")) +
                       (info.isWritable() ? QStringLiteral(" rw") : QStringLiteral(" ro"));
        if (info.isFile()) {
            QFile f(info.filePath());
            if (f.open(QIODevice::ReadOnly))
                line += QStringLiteral(" content=") + QString::fromLatin1(f.readAll().toHex());
        }
        lines.append(line);
    }
    lines.sort();
    return lines;
}

void makeWritable(const QString& root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QFile::setPermissions(root, QFile::permissions(root) | QFileDevice::WriteOwner);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    }
}


} // namespace

class TestScriptsWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void discovery_data();
    void discovery();
    void uninstall_data();
    void uninstall();
    void elevationRequestHasItsOwner_data();
    void elevationRequestHasItsOwner();
    void uninstallerWaitIsBounded_data();
    void uninstallerWaitIsBounded();
    void orphanedRegistration_data();
    void orphanedRegistration();
    void bareProgramName_data();
    void bareProgramName();
    void unreadableRegistryIsNoAnswer();
    void wmiWithoutAnswer();
    void sameAnswerInEveryLanguage_data();
    void sameAnswerInEveryLanguage();
    void deletion_data();
    void deletion();
    void scriptsWriteUtf8_data();
    void scriptsWriteUtf8();
};

void TestScriptsWindows::initTestCase()
{
    QVERIFY2(QFileInfo::exists(QStringLiteral(TOLVAN_PWSH_PREFIX "/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe")),
             "no PowerShell in the prefix: the pwsh_prefix test makes it");
    makeWritable(host(kTestRoot)); // what an earlier run left read-only
    QVERIFY(QDir(prefix()).removeRecursively());
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(TOLVAN_PWSH_PREFIX), prefix()}), 0);
    QVERIFY2(!login().isEmpty(), "no user profile in the prefix");
    // One Wine server for the whole run instead of one for each program.
    QProcess server;
    server.setProcessEnvironment(wineEnvironment());
    server.start(QStringLiteral(TOLVAN_WINESERVER), {QStringLiteral("-p10")});
    QVERIFY(server.waitForFinished(60000));
}

void TestScriptsWindows::init()
{
    makeWritable(host(kTestRoot));
    QVERIFY(QDir(host(kTestRoot)).removeRecursively());
    QVERIFY(QDir().mkpath(host(kTestRoot)));
}

void TestScriptsWindows::cleanupTestCase()
{
    makeWritable(host(kTestRoot));
    QDir(host(kTestRoot)).removeRecursively();
}

void TestScriptsWindows::discovery_data()
{
    QTest::addColumn<QStringList>("registry"); // .reg lines
    QTest::addColumn<QString>("key");          // empty: nothing found
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uninstall");

    const QString exe = QStringLiteral("\"\\\"C:\\\\Program Files\\\\Quellmark\\\\TOLVAN\\\\unins000.exe\\\" /SILENT\"");
    const QString exeText = QStringLiteral("\"C:\\Program Files\\Quellmark\\TOLVAN\\unins000.exe\" /SILENT");
    const QString key64 = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    const QString key32 = QStringLiteral("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    const QStringList others{
        QStringLiteral("[%1Decoy]").arg(kUninstall), QStringLiteral("\"DisplayName\"=\"TOLVAN Presets Pack\""),
        QStringLiteral("\"Publisher\"=\"Quellmark\""), QStringLiteral("\"UninstallString\"=\"C:\\\\decoy.exe\""),
        QStringLiteral("[%1OtherVendor]").arg(kUninstall), QStringLiteral("\"DisplayName\"=\"Tolva Synth\""),
        QStringLiteral("\"Publisher\"=\"Someone Else\""), QStringLiteral("\"UninstallString\"=\"C:\\\\other.exe\"")};

    QTest::newRow("nothing registered") << QStringList{} << QString() << QString() << QString();
    QTest::newRow("64-bit view beside a decoy and other vendors")
        << others + QStringList{QStringLiteral("[%1{AB-12}]").arg(kUninstall),
                                QStringLiteral("\"DisplayName\"=\"TOLVAN 1.4.2\""),
                                QStringLiteral("\"Publisher\"=\"Quellmark\""),
                                QStringLiteral("\"UninstallString\"=") + exe}
        << key64 + QStringLiteral("{AB-12}") << QStringLiteral("TOLVAN 1.4.2") << exeText;
    QTest::newRow("only in the 32-bit view")
        << QStringList{QStringLiteral("[%1Tolvan_is1]").arg(kWowUninstall),
                       QStringLiteral("\"DisplayName\"=\"Tolvan version 2.0\""),
                       QStringLiteral("\"UninstallString\"=") + exe}
        << key32 + QStringLiteral("Tolvan_is1") << QStringLiteral("Tolvan version 2.0") << exeText;
    // Read through Windows' registry API, an expandable string arrives expanded (on the Linux branch,
    // read from system.reg, it stays as stored; the uninstall script expands it either way).
    QTest::newRow("expandable uninstall command")
        << QStringList{QStringLiteral("[%1T]").arg(kUninstall), QStringLiteral("\"DisplayName\"=\"TOLVAN\""),
                       QStringLiteral("\"UninstallString\"=") +
                           expandableValue(QStringLiteral("%ProgramFiles%\\Quellmark\\u.exe"))}
        << key64 + QStringLiteral("T") << QStringLiteral("TOLVAN") << QStringLiteral("C:\\Program Files\\Quellmark\\u.exe");
    QTest::newRow("name beyond ASCII")
        << QStringList{QStringLiteral("[%1T]").arg(kUninstall),
                       QStringLiteral("\"DisplayName\"=\"\u00a0TOLVAN 1.0\u3000\""),
                       QStringLiteral("\"InstallLocation\"=\"C:\\\\Users\\\\J\u00f6rg \u2019\U0001F3B8\"")}
        << key64 + QStringLiteral("T") << QStringLiteral("\u00a0TOLVAN 1.0\u3000") << QString();
}

void TestScriptsWindows::discovery()
{
    QFETCH(QStringList, registry);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, uninstall);
    QStringList lines = removalOfTestKeys();
    QString problem;
    QVERIFY2(importRegistry(lines + QStringList{QString()} + registry, &problem), qPrintable(problem));

    const auto r = runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()},
                             &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == 0, qPrintable(r->standardError));
    if (key.isEmpty()) {
        QCOMPARE(r->standardOutput, notRegisteredAnswer() + QLatin1Char('\n'));
        return;
    }
    // One line of JSON, in ASCII whatever the names hold.
    QCOMPARE(r->standardOutput.count(QLatin1Char('\n')), 1);
    for (const QChar c : r->standardOutput)
        QVERIFY2(c.unicode() < 0x7F, qPrintable(r->standardOutput));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r->standardOutput.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value(QStringLiteral("RegistryKey")).toString(), key);
    QCOMPARE(o.value(QStringLiteral("Name")).toString(), name);
    if (uninstall.isEmpty())
        QVERIFY(o.value(QStringLiteral("UninstallString")).isNull());
    else
        QCOMPARE(o.value(QStringLiteral("UninstallString")).toString(), uninstall);
    if (name.contains(QChar(0x3000)))
        QCOMPARE(o.value(QStringLiteral("InstallLocation")).toString(), QStringLiteral("C:\\Users\\J\u00f6rg \u2019\U0001F3B8"));
}

void TestScriptsWindows::uninstall_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("removed"); // a folder that must be gone once the script returns

    const QString cmd = QStringLiteral("\"C:\\windows\\system32\\cmd.exe\" /c exit ");
    QTest::newRow("exit code 3") << cmd + QStringLiteral("3") << 3 << QString();
    QTest::newRow("prints, then exits 3") << cmd.left(cmd.size() - 5) + QStringLiteral("echo printed& exit 3") << 3
                                          << QString();
    QTest::newRow("exit code 1223") << cmd + QStringLiteral("1223") << 1223 << QString();
    QTest::newRow("exit code 3010") << cmd + QStringLiteral("3010") << 3010 << QString();
    // The stand-in's copy in the temporary folder works for 3 s after the uninstaller has ended.
    QTest::newRow("hand-off copy waited for")
        << QStringLiteral("\"C:\\tolvan-test\\Quellmark\\TOLVAN\\unins000.exe\" /HANDOFF=3 /SILENT") << 0
        << QStringLiteral("C:\\tolvan-test\\Quellmark\\TOLVAN");
    // Wine's shell expands references in the program's name itself (Windows' does not, without
    // being asked), so this row shows the command working, not which of the two expanded it.
    QTest::newRow("%ProgramFiles% expanded")
        << QStringLiteral("\"%ProgramFiles%\\tolvan-test\\TOLVAN\\unins000.exe\" /SILENT") << 0
        << QStringLiteral("C:\\Program Files\\tolvan-test\\TOLVAN");
    QTest::newRow("msiexec install becomes removal")
        << QStringLiteral("C:\\tolvan-test\\msi\\MsiExec.exe /I{AB-12} /qn") << 0 << QString();
    QTest::newRow("program file missing")
        << QStringLiteral("\"C:\\tolvan-test\\none\\unins000.exe\" /SILENT") << 1 << QString();
}

void TestScriptsWindows::uninstall()
{
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, removed);
    const QString log = host(QStringLiteral("C:\\tolvan-standin.log"));
    QFile::remove(log);
    QDir(host(QStringLiteral("C:\\Program Files\\tolvan-test"))).removeRecursively();
    if (!removed.isEmpty()) {
        QVERIFY(QDir().mkpath(host(removed)));
        QVERIFY(QFile::copy(QStringLiteral(TOLVAN_STANDIN_UNINSTALLER), host(removed + QStringLiteral("\\unins000.exe"))));
        QVERIFY(writeFile(removed + QStringLiteral("\\unins000.dat")));
        QVERIFY(writeFile(removed + QStringLiteral("\\TOLVAN.dll")));
    }
    const QString recorder = QStringLiteral("C:\\tolvan-test\\msi\\MsiExec.exe");
    QVERIFY(QDir().mkpath(QFileInfo(host(recorder)).path()));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_PSPARENT), host(recorder)));

    QString problem;
    const auto r =
        runPacked(QStringLiteral("uninstall-elevated.ps1"), {QStringLiteral("-UninstallString"), command}, &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    if (exitCode == 1)
        QVERIFY2(r->standardError.startsWith(QStringLiteral("uninstall-elevated: ")), qPrintable(r->standardError));
    if (!removed.isEmpty()) {
        // Gone, and the uninstaller (its copy, when it hands off) has finished its work.
        QVERIFY2(!QFileInfo::exists(host(removed)), qPrintable(readText(log)));
        QVERIFY2(readText(log).contains(QStringLiteral("unins000: finished ok=1")), qPrintable(readText(log)));
    }
    if (command.contains(QStringLiteral("MsiExec"))) {
        // The program as the shell quotes it, then the arguments.
        const QString line = readText(host(recorder + QStringLiteral(".args")));
        QVERIFY2(line.endsWith(QStringLiteral("MsiExec.exe\" /X{AB-12} /qn")), qPrintable(line));
    }
}

void TestScriptsWindows::elevationRequestHasItsOwner_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<quint64>("owner"); // the window ShellExecuteEx is given
    QTest::addColumn<bool>("shellMessages");
    // The window's handle, as the program passes its own: the elevation prompt belongs to the
    // window (and so does any message of the shell's own).
    QTest::newRow("the window's handle") << QStringList{QStringLiteral("-OwnerWindow"), QStringLiteral("123456")}
                                         << quint64(123456) << true;
    // An unattended run has no window: no owner, and the shell shows nothing of its own.
    QTest::newRow("no window") << QStringList{} << quint64(0) << false;
}

void TestScriptsWindows::elevationRequestHasItsOwner()
{
    QFETCH(QStringList, arguments);
    QFETCH(quint64, owner);
    QFETCH(bool, shellMessages);
    QString problem;
    QByteArray trace;
    const QString command = QStringLiteral("\"C:\\windows\\system32\\cmd.exe\" /c exit 3");
    const auto r = runScript(readText(packedScriptPath(QStringLiteral("uninstall-elevated.ps1"))),
                             QStringList{QStringLiteral("-UninstallString"), command} + arguments, &problem, &trace);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == 3, qPrintable(r->standardError));
    // Wine's trace of ShellExecuteEx: "trace:exec:SHELL_execute mask=0x... hwnd=... verb=L"runas" ...".
    static const QRegularExpression request(
        QStringLiteral("trace:exec:SHELL_execute mask=0x([0-9a-f]+) hwnd=([0-9A-Fa-f]+) verb=L\"runas\" "
                       "file=L\"[^\"]*cmd\\.exe\""));
    const QString text = QString::fromUtf8(trace);
    const QRegularExpressionMatch m = request.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text.right(3000)));
    QCOMPARE(m.captured(2).toULongLong(nullptr, 16), owner);
    constexpr quint64 noUi = 0x400; // SEE_MASK_FLAG_NO_UI
    QCOMPARE((m.captured(1).toULongLong(nullptr, 16) & noUi) == 0, shellMessages);
}

// -WaitSeconds: the wait for the started uninstaller, and then for its hand-off copy, ends at the
// bound. What runs is left running: the copy goes on and finishes its work after the script has
// ended. Standard output holds only the line the program looks for, and the exit code is
// ERROR_TIMEOUT.
void TestScriptsWindows::uninstallerWaitIsBounded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<bool>("timedOut");

    const QString handOff = QStringLiteral("\"C:\\tolvan-test\\Quellmark\\TOLVAN\\unins000.exe\" /SILENT /HANDOFF=");
    QTest::newRow("the uninstaller outlasts the bound")
        << QStringLiteral("\"C:\\tolvan-test\\holdfile.exe\" C:\\tolvan-test\\busy.txt 15") << 3 << true;
    QTest::newRow("its hand-off copy outlasts the bound") << handOff + QStringLiteral("10") << 4 << true;
    QTest::newRow("its hand-off copy ends within the bound") << handOff + QStringLiteral("2") << 300 << false;
}

void TestScriptsWindows::uninstallerWaitIsBounded()
{
    QFETCH(QString, command);
    QFETCH(int, waitSeconds);
    QFETCH(bool, timedOut);
    const QString log = host(QStringLiteral("C:\\tolvan-standin.log"));
    QFile::remove(log);
    const QString app = QStringLiteral("C:\\tolvan-test\\Quellmark\\TOLVAN");
    QVERIFY(QDir().mkpath(host(app)));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_STANDIN_UNINSTALLER), host(app + QStringLiteral("\\unins000.exe"))));
    QVERIFY(writeFile(app + QStringLiteral("\\unins000.dat")));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_HOLDFILE), host(QStringLiteral("C:\\tolvan-test\\holdfile.exe"))));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\busy.txt")));

    QString problem;
    const auto r = runPacked(QStringLiteral("uninstall-elevated.ps1"),
                             {QStringLiteral("-UninstallString"), command, QStringLiteral("-WaitSeconds"),
                              QString::number(waitSeconds)},
                             &problem);
    QVERIFY2(r, qPrintable(problem));
    const bool handsOff = command.contains(QStringLiteral("/HANDOFF"));
    if (!timedOut) {
        QVERIFY2(r->exitCode == 0, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
        QCOMPARE(r->standardOutput, QString());
        QVERIFY2(!QFileInfo::exists(host(app)), qPrintable(readText(log)));
        return;
    }
    QVERIFY2(r->exitCode == 1460, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    QCOMPARE(r->standardOutput, QStringLiteral("uninstaller-timed-out\n"));
    QVERIFY2(r->standardError.contains(QStringLiteral("uninstall-elevated: the uninstaller did not finish within %1 seconds; "
                                                      "it was left running")
                                           .arg(waitSeconds)),
             qPrintable(r->standardError));
    if (handsOff) {
        // Left running, the copy finishes its work after the script has ended.
        QVERIFY2(QFileInfo::exists(host(app)) && !readText(log).contains(QStringLiteral("finished")), qPrintable(readText(log)));
        QTRY_VERIFY2_WITH_TIMEOUT(readText(log).contains(QStringLiteral("unins000: finished ok=1")), qPrintable(readText(log)),
                                  120000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(host(app)), 30000);
    }
}

void TestScriptsWindows::orphanedRegistration_data()
{
    QTest::addColumn<QString>("command"); // the registered uninstall command
    QTest::addColumn<QString>("name");    // DisplayName of the registration the script is given
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("said");

    const QString gone = QStringLiteral("\"C:\\tolvan-test\\gone\\unins000.exe\" /SILENT");
    QTest::newRow("TOLVAN's registration removed") << gone << QStringLiteral("TOLVAN 1.4.2") << 0 << true
                                                   << QStringLiteral("removing the orphaned registration");
    QTest::newRow("a key that names another product stays")
        << gone << QStringLiteral("Tolva Synth") << 1 << false << QStringLiteral("no longer names TOLVAN");
    // Not seen is not gone: the key stays unless the uninstaller's absence is proven.
    QTest::newRow("a drive that is not there")
        << QStringLiteral("\"Q:\\Quellmark\\unins000.exe\" /SILENT") << QStringLiteral("TOLVAN 1.4.2") << 1 << false
        << QStringLiteral("cannot be reached: Q: is not there");
    QTest::newRow("a share that does not answer")
        << QStringLiteral("\"\\\\tolvan-nowhere.invalid\\share\\unins000.exe\" /SILENT") << QStringLiteral("TOLVAN 1.4.2")
        << 1 << false << QStringLiteral("cannot be reached: \\\\tolvan-nowhere.invalid\\share is not there");
    QString deep = QStringLiteral("C:\\tolvan-test\\gone");
    while (deep.size() < 270)
        deep += QStringLiteral("\\deeper-folder-name");
    QTest::newRow("a path over 260 characters")
        << QStringLiteral("\"%1\\unins000.exe\"").arg(deep) << QStringLiteral("TOLVAN 1.4.2") << 1 << false
        << QStringLiteral("the path is 260 characters or longer");
}

// The registered uninstaller is gone: the script removes exactly the registration it was given,
// through the system's reg.exe, and only while that still names TOLVAN.
void TestScriptsWindows::orphanedRegistration()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(bool, removed);
    QFETCH(QString, said);
    QStringList lines = removalOfTestKeys();
    QString stored = command;
    stored.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    lines << QString() << QStringLiteral("[%1T]").arg(kUninstall)
          << QStringLiteral("\"DisplayName\"=\"%1\"").arg(name)
          << QStringLiteral("\"UninstallString\"=\"%1\"").arg(stored)
          << QString() << QStringLiteral("[%1Decoy]").arg(kUninstall)
          << QStringLiteral("\"DisplayName\"=\"TOLVAN Presets Pack\"");
    QString problem;
    QVERIFY2(importRegistry(lines, &problem), qPrintable(problem));
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("query"), kUninstall + QStringLiteral("T")}, &output,
                     &problem),
             qPrintable(problem));

    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T");
    const auto r = runPacked(QStringLiteral("uninstall-elevated.ps1"),
                             {QStringLiteral("-UninstallString"), command, QStringLiteral("-RegistryKey"), key},
                             &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    QVERIFY2(r->standardError.contains(key) && r->standardError.contains(said), qPrintable(r->standardError));
    const bool stillThere =
        runWine({QStringLiteral("reg"), QStringLiteral("query"), kUninstall + QStringLiteral("T")}, &output, &problem);
    QCOMPARE(stillThere, !removed);
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("query"), kUninstall + QStringLiteral("Decoy")}, &output,
                     &problem),
             qPrintable(problem));
}

// A program named without a folder in the uninstall command (MsiExec.exe, msiexec) is the system
// folder's, handed to ShellExecute by its full path: one of that name in the current folder or in a
// folder on the PATH, where a search by name would look, is never started. A name that the system
// folder lacks runs nothing and leaves the registration alone: a name is no path whose absence
// proves anything. Every program of the name is psparent.exe, which records its command line in
// <its path>.args; the system folder's msiexec.exe is one for the row, which Wine runs in place of
// its own when told to load the file (WINEDLLOVERRIDES). The current folder is PowerShell's, and the
// PATH's folder comes first on the Windows PATH (WINEPATH). Wine's ShellExecute happens to look in
// the system folder first for a name with an extension (Windows' looks in the current folder
// first), so the first row shows the removal made of an install on the path that is started; the
// name without ".exe" shows the choice.
void TestScriptsWindows::bareProgramName_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("planted"); // programs of the name, in the current folder or on the PATH
    QTest::addColumn<QString>("started");     // the command line of the system folder's, as recorded; empty: none
    QTest::addColumn<int>("exitCode");

    const QString current = kTestRoot + QStringLiteral("\\current\\");
    const QString onPath = kTestRoot + QStringLiteral("\\on-path\\");
    QTest::newRow("MsiExec.exe, an install made a removal")
        << QStringLiteral("MsiExec.exe /I{AB-12} /qn")
        << QStringList{current + QStringLiteral("MsiExec.exe"), onPath + QStringLiteral("MsiExec.exe")}
        << QStringLiteral("\"C:\\windows\\system32\\MsiExec.exe\" /X{AB-12} /qn") << 0;
    QTest::newRow("msiexec, .exe added")
        << QStringLiteral("msiexec /x {AB-12}")
        << QStringList{current + QStringLiteral("msiexec.exe"), onPath + QStringLiteral("msiexec.exe")}
        << QStringLiteral("\"C:\\windows\\system32\\msiexec.exe\" /x {AB-12}") << 0;
    QTest::newRow("a name the system folder lacks, in the current folder")
        << QStringLiteral("tolvan-nowhere.exe /S") << QStringList{current + QStringLiteral("tolvan-nowhere.exe")}
        << QString() << 1;
    QTest::newRow("a name the system folder lacks, on the PATH")
        << QStringLiteral("tolvan-nowhere /S") << QStringList{onPath + QStringLiteral("tolvan-nowhere.exe")} << QString()
        << 1;
}

void TestScriptsWindows::bareProgramName()
{
    QFETCH(QString, command);
    QFETCH(QStringList, planted);
    QFETCH(QString, started);
    QFETCH(int, exitCode);
    const QString system = QStringLiteral("C:\\windows\\system32\\msiexec.exe");
    QFile systemFile(host(system));
    QVERIFY(systemFile.open(QIODevice::ReadOnly));
    const QByteArray wines = systemFile.readAll();
    systemFile.close();
    const auto restore = qScopeGuard([&] {
        QFile::remove(host(system + QStringLiteral(".args")));
        QFile f(host(system));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(wines);
    });
    QVERIFY(QFile::remove(host(system)));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_PSPARENT), host(system)));
    QVERIFY(QDir().mkpath(host(kTestRoot + QStringLiteral("\\current"))));
    for (const QString& file : planted) {
        QVERIFY(QDir().mkpath(QFileInfo(host(file)).path()));
        QVERIFY(QFile::copy(QStringLiteral(TOLVAN_PSPARENT), host(file)));
    }
    QStringList lines = removalOfTestKeys();
    QString stored = command;
    lines << QString() << QStringLiteral("[%1T]").arg(kUninstall) << QStringLiteral("\"DisplayName\"=\"TOLVAN 1.4.2\"")
          << QStringLiteral("\"UninstallString\"=\"%1\"").arg(stored);
    QString problem;
    QVERIFY2(importRegistry(lines, &problem), qPrintable(problem));

    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T");
    const Surroundings around{host(kTestRoot + QStringLiteral("\\current")),
                              {QStringLiteral("WINEPATH=") + kTestRoot + QStringLiteral("\\on-path"),
                               QStringLiteral("WINEDLLOVERRIDES=msiexec.exe=n")}};
    const auto r = runPacked(QStringLiteral("uninstall-elevated.ps1"),
                             {QStringLiteral("-UninstallString"), command, QStringLiteral("-RegistryKey"), key},
                             &problem, QString(), around);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    for (const QString& file : planted)
        QVERIFY2(!QFileInfo::exists(host(file + QStringLiteral(".args"))),
                 qPrintable(file + QStringLiteral(" was started: ") + readText(host(file + QStringLiteral(".args")))));
    if (started.isEmpty()) {
        QVERIFY(!QFileInfo::exists(host(system + QStringLiteral(".args"))));
        QVERIFY2(r->standardError.contains(QStringLiteral("C:\\windows\\system32\\tolvan-nowhere.exe")) &&
                     r->standardError.contains(key),
                 qPrintable(r->standardError));
        QByteArray output;
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("query"), kUninstall + QStringLiteral("T")}, &output,
                         &problem),
                 "the registration was removed");
        return;
    }
    QCOMPARE(readText(host(system + QStringLiteral(".args"))), started);
}

namespace {

// Makes the 64-bit view's uninstall key "Locked" unreadable to everyone (`lock`), or takes it away.
const QString kLockScript = QStringLiteral(R"(
param([string]$Mode)
$ErrorActionPreference = 'Stop'
$sub = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Locked'
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey($sub, [Microsoft.Win32.RegistryKeyPermissionCheck]::ReadWriteSubTree,
    [System.Security.AccessControl.RegistryRights]::ChangePermissions)
if ($null -ne $key) {
    $open = New-Object System.Security.AccessControl.RegistrySecurity
    $open.AddAccessRule((New-Object System.Security.AccessControl.RegistryAccessRule('Everyone', 'FullControl', 'Allow')))
    $key.SetAccessControl($open)
    $key.Close()
    $base.DeleteSubKeyTree($sub)
}
if ($Mode -eq 'lock') {
    $key = $base.CreateSubKey($sub)
    $key.SetValue('DisplayName', 'TOLVAN 1.4.2')
    $key.Close()
    $key = $base.OpenSubKey($sub, [Microsoft.Win32.RegistryKeyPermissionCheck]::ReadWriteSubTree,
        [System.Security.AccessControl.RegistryRights]::ChangePermissions)
    $closed = New-Object System.Security.AccessControl.RegistrySecurity
    $closed.AddAccessRule((New-Object System.Security.AccessControl.RegistryAccessRule('Everyone', 'ReadKey', 'Deny')))
    $closed.AddAccessRule((New-Object System.Security.AccessControl.RegistryAccessRule('Everyone', 'FullControl', 'Allow')))
    $key.SetAccessControl($closed)
    $key.Close()
}
)");

} // namespace

// An uninstall key that is there but cannot be read may be TOLVAN's: without a registration found
// elsewhere, that is no answer, and the discovery fails, naming the key.
void TestScriptsWindows::unreadableRegistryIsNoAnswer()
{
    QString problem;
    const auto unlock = qScopeGuard([] {
        QString ignored;
        runScript(kLockScript, {QStringLiteral("-Mode"), QStringLiteral("unlock")}, &ignored);
    });
    QVERIFY2(importRegistry(removalOfTestKeys(), &problem), qPrintable(problem));
    auto locked = runScript(kLockScript, {QStringLiteral("-Mode"), QStringLiteral("lock")}, &problem);
    QVERIFY2(locked && locked->exitCode == 0, qPrintable(problem + (locked ? locked->standardError : QString())));

    auto r = runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()}, &problem);
    QVERIFY2(r, qPrintable(problem));
    QCOMPARE(r->exitCode, 1);
    QCOMPARE(r->standardOutput, QString());
    QVERIFY2(r->standardError.startsWith(QStringLiteral("discover-tolvan: the registry cannot be read: ")) &&
                 r->standardError.contains(QStringLiteral("\\Uninstall\\Locked")) &&
                 r->standardError.count(QLatin1Char('\n')) == 1,
             qPrintable(r->standardError));

    // Beside a registration of TOLVAN that can be read, the answer stands.
    QVERIFY2(importRegistry({QStringLiteral("[%1T]").arg(kUninstall), QStringLiteral("\"DisplayName\"=\"TOLVAN\"")},
                            &problem),
             qPrintable(problem));
    r = runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()}, &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == 0, qPrintable(r->standardError));
    QVERIFY2(r->standardError.contains(QStringLiteral("passed over, as they cannot be read: ")) &&
                 r->standardError.contains(QStringLiteral("\\Uninstall\\Locked")),
             qPrintable(r->standardError));
    QCOMPARE(QJsonDocument::fromJson(r->standardOutput.toUtf8()).object().value(QStringLiteral("RegistryKey")).toString(),
             QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T"));
}

// The hand-off wait asks WMI about a process whose program file it cannot read, seen at two polls:
// under Wine the real question gets no answer, and the wait goes on without it, says so once, and
// the script ends within the bound of that question.
void TestScriptsWindows::wmiWithoutAnswer()
{
    const QString script = temporaryFolder() + QStringLiteral("\\packed_%1.ps1").arg(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(writeFile(script, readText(packedScriptPath(QStringLiteral("uninstall-elevated.ps1"))).toUtf8()));
    const auto remove = qScopeGuard([&] { QFile::remove(host(script)); });
    const QString probe = QStringLiteral(R"(
. '%1'
$launched = (Get-Date).AddSeconds(-2)
function Get-Process { @((New-Object PSObject -Property @{ Id = 4242; ProcessName = 'elevated'; Path = $null; StartTime = (Get-Date) })) }
$errors = [System.IO.StringWriter]::new()
$saved = [Console]::Error
[Console]::SetError($errors)
$watch = [System.Diagnostics.Stopwatch]::StartNew()
try { foreach ($poll in 1..3) { [void](Get-ProcessRecords $launched) } } finally { [Console]::SetError($saved) }
[Console]::Out.Write('seconds=' + [int]$watch.Elapsed.TotalSeconds + ' bound=' + $script:WmiSeconds + "`n" + $errors.ToString())
Exit-Script 0
)").arg(script);
    QString problem;
    const auto r = runScript(probe, {}, &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == 0, qPrintable(r->standardError));
    QCOMPARE(r->standardOutput.count(QStringLiteral("uninstall-elevated: WMI did not answer (")), 1);
    const int seconds = r->standardOutput.section(QStringLiteral("seconds="), 1).section(QLatin1Char(' '), 0, 0).toInt();
    const int bound = r->standardOutput.section(QStringLiteral("bound="), 1).section(QLatin1Char('\n'), 0, 0).toInt();
    QVERIFY2(bound > 0 && seconds <= bound + 5, qPrintable(r->standardOutput));
}

void TestScriptsWindows::sameAnswerInEveryLanguage_data()
{
    // Languages in which "I" and "i" are not the same letter in another case.
    QTest::addColumn<QString>("culture");
    QTest::newRow("Turkish") << QStringLiteral("tr-TR");
    QTest::newRow("Azerbaijani") << QStringLiteral("az-Latn-AZ");
}

// Names in capitals, as some installers write them, found and acted on as in English.
void TestScriptsWindows::sameAnswerInEveryLanguage()
{
    QFETCH(QString, culture);
    QString problem;

    QVERIFY2(importRegistry(removalOfTestKeys() +
                                QStringList{QString(), QStringLiteral("[%1T]").arg(kUninstall),
                                            QStringLiteral("\"DisplayName\"=\"TOLVAN VERSION 2\"")},
                            &problem),
             qPrintable(problem));
    const auto found =
        runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()}, &problem, culture);
    QVERIFY2(found, qPrintable(problem));
    QVERIFY2(found->exitCode == 0 && !found->standardOutput.isEmpty(), qPrintable(found->standardError));

    const QString recorder = QStringLiteral("C:\\tolvan-test\\msi\\MSIEXEC.EXE");
    QVERIFY(QDir().mkpath(QFileInfo(host(recorder)).path()));
    QVERIFY(QFile::copy(QStringLiteral(TOLVAN_PSPARENT), host(recorder)));
    const auto msi = runPacked(QStringLiteral("uninstall-elevated.ps1"),
                               {QStringLiteral("-UninstallString"), recorder + QStringLiteral(" /I{AB-12} /qn")},
                               &problem, culture);
    QVERIFY2(msi, qPrintable(problem));
    const QString line = readText(host(recorder + QStringLiteral(".args")));
    QVERIFY2(line.endsWith(QStringLiteral("MSIEXEC.EXE\" /X{AB-12} /qn")), qPrintable(line + msi->standardError));

    // An orphaned registration named in capitals is still TOLVAN's, and its key an uninstall key.
    const auto orphan = runPacked(
        QStringLiteral("uninstall-elevated.ps1"),
        {QStringLiteral("-UninstallString"), QStringLiteral("\"C:\\TOLVAN-TEST\\GONE\\UNINS000.EXE\""),
         QStringLiteral("-RegistryKey"),
         QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\T")},
        &problem, culture);
    QVERIFY2(orphan, qPrintable(problem));
    QVERIFY2(orphan->exitCode == 0 && orphan->standardError.contains(QStringLiteral("removing the orphaned registration")),
             qPrintable(orphan->standardError));
    QByteArray output;
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), kUninstall + QStringLiteral("T")}, &output, &problem));
}

void TestScriptsWindows::deletion_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("removed"); // relative to the test folder
    QTest::addColumn<int>("exitCode");
    // list\Tolvan.vst3\Contents\held.bin held open by another program for that many seconds (0: not
    // held), and -HeldWaitSeconds (-1: not given, the script's own)
    QTest::addColumn<int>("holdSeconds");
    QTest::addColumn<int>("heldWait");

    QString deep = QStringLiteral("C:\\tolvan-test\\list\\deep");
    while (deep.size() < 300)
        deep += QStringLiteral("\\deeper-folder-name");
    QTest::newRow("read-only tree") << QStringList{QStringLiteral("C:\\tolvan-test\\list\\Tolvan.vst3")}
                                    << QStringList{QStringLiteral("list/Tolvan.vst3")} << 0 << 0 << -1;
    QTest::newRow("apostrophes and names beyond ASCII")
        << QStringList{QStringLiteral("C:\\tolvan-test\\list\\o'brien's\\Db"),
                       QStringLiteral("C:\\tolvan-test\\list\\J\u00f6rg \u2019x\u2019")}
        << QStringList{QStringLiteral("list/o'brien's/Db"), QStringLiteral("list/J\u00f6rg \u2019x\u2019")} << 0 << 0 << -1;
    QTest::newRow("a path over 260 characters")
        << QStringList{deep} << QStringList{deep.mid(QStringLiteral("C:\\tolvan-test\\").size()).replace(QLatin1Char('\\'), QLatin1Char('/'))}
        << 0 << 0 << -1;
    QTest::newRow("parent elements resolved before deleting")
        << QStringList{QStringLiteral("C:\\..\\..\\tolvan-test\\list\\.\\x\\..\\Tolvan.vst3"),
                       QStringLiteral("C:/tolvan-test/list/deep/../o'brien's")}
        << QStringList{QStringLiteral("list/Tolvan.vst3"), QStringLiteral("list/o'brien's")} << 0 << 0 << -1;
    QTest::newRow("a drive root is never deleted")
        << QStringList{QStringLiteral("C:\\.."), QStringLiteral("C:\\tolvan-test\\..\\..\\."), QStringLiteral("C:\\")}
        << QStringList{} << 1 << 0 << -1;
    // Released within the wait (held for longer than PowerShell takes to start): gone, and named
    // once however often it was tried.
    QTest::newRow("a file held for a few seconds is waited for")
        << QStringList{QStringLiteral("C:\\tolvan-test\\list\\Tolvan.vst3"), QStringLiteral("C:\\tolvan-test\\list\\o'brien's")}
        << QStringList{QStringLiteral("list/Tolvan.vst3"), QStringLiteral("list/o'brien's")} << 0 << 15 << -1;
    // Held for longer than the wait: reported, and the rest still goes.
    QTest::newRow("a file held beyond the wait is reported, the rest still goes")
        << QStringList{QStringLiteral("C:\\tolvan-test\\list\\Tolvan.vst3"), QStringLiteral("C:\\tolvan-test\\list\\o'brien's")}
        << QStringList{QStringLiteral("list/o'brien's")} << 1 << 60 << 2;
}

void TestScriptsWindows::deletion()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, removed);
    QFETCH(int, exitCode);
    QFETCH(int, holdSeconds);
    QFETCH(int, heldWait);

    // The listed things, read-only ones among them, and read-only things outside every listed path.
    const QString root = host(kTestRoot);
    const QString vst3 = QStringLiteral("C:\\tolvan-test\\list\\Tolvan.vst3\\Contents");
    QVERIFY(writeFile(vst3 + QStringLiteral("\\x86_64-win\\Tolvan.vst3"), "plug-in"));
    QVERIFY(writeFile(vst3 + QStringLiteral("\\held.bin"), "in use"));
    QVERIFY(writeFile(vst3 + QStringLiteral("\\Resources\\moduleinfo.json"), "{}"));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\list\\o'brien's\\Db\\a.db"), "db"));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\list\\J\u00f6rg \u2019x\u2019\\b.bin"), "b"));
    QString deep = QStringLiteral("C:\\tolvan-test\\list\\deep");
    while (deep.size() < 300)
        deep += QStringLiteral("\\deeper-folder-name");
    QVERIFY(writeFile(deep + QStringLiteral("\\leaf.txt"), "leaf"));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\outside\\ro.txt"), "read-only file"));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\outside\\rodir\\inner.txt"), "inside a read-only folder"));
    QVERIFY(writeFile(QStringLiteral("C:\\tolvan-test\\list\\Tolvan.vst3.keep"), "beside"));
    const auto readOnly = [](const QString& windowsPath) {
        const QString path = host(windowsPath);
        return QFile::setPermissions(path, QFile::permissions(path) & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                                                      QFileDevice::WriteGroup | QFileDevice::WriteOther));
    };
    // Read-only as Windows sees it: Wine maps a file without write permission to the read-only flag.
    QVERIFY(readOnly(vst3 + QStringLiteral("\\x86_64-win\\Tolvan.vst3")));
    QVERIFY(readOnly(vst3 + QStringLiteral("\\Resources\\moduleinfo.json")));
    QVERIFY(readOnly(QStringLiteral("C:\\tolvan-test\\outside\\ro.txt")));
    QVERIFY(readOnly(QStringLiteral("C:\\tolvan-test\\outside\\rodir\\inner.txt")));
    QVERIFY(readOnly(QStringLiteral("C:\\tolvan-test\\outside\\rodir")));

    QProcess holder;
    const auto release = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(10000);
    });
    if (holdSeconds > 0) {
        holder.setProcessEnvironment(wineEnvironment());
        holder.start(QStringLiteral(TOLVAN_WINE64), {QStringLiteral(TOLVAN_HOLDFILE), vst3 + QStringLiteral("\\held.bin"),
                                                     QString::number(holdSeconds)});
        QVERIFY(holder.waitForStarted(60000));
        while (!holder.canReadLine() && holder.state() == QProcess::Running)
            holder.waitForReadyRead(60000);
        QVERIFY2(holder.readLine().trimmed() == QByteArray("held"), holder.readAllStandardError().constData());
    }

    const QStringList before = snapshot(root, removed);
    QStringList arguments{QStringLiteral("-Paths"), pathsArrayExpression(paths)};
    if (heldWait >= 0)
        arguments << QStringLiteral("-HeldWaitSeconds") << QString::number(heldWait);
    QString problem;
    const auto r = runPacked(QStringLiteral("delete-items.ps1"), arguments, &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    for (const QString& gone : removed)
        QVERIFY2(!QFileInfo::exists(root + QLatin1Char('/') + gone), qPrintable(gone));
    const QString errors = QString(r->standardError).remove(QLatin1Char('\r')); // lines end as on Windows
    if (holdSeconds > 0) {
        // The held file is named once, as the listed path's part, whatever the system can tell of
        // its holder.
        const QString named = QStringLiteral("delete-items: in use: C:\\tolvan-test\\list\\Tolvan.vst3\\Contents\\held.bin");
        const QStringList lines = errors.split(QLatin1Char('\n'));
        QVERIFY2(lines.filter(QStringLiteral("held.bin")).size() == 1, qPrintable(errors));
        QVERIFY2(std::count_if(lines.begin(), lines.end(),
                               [&](const QString& line) {
                                   return line == named || line.startsWith(named + QStringLiteral(" | held by "));
                               }) == 1,
                 qPrintable(errors));
    }
    if (holdSeconds > 0 && exitCode != 0) {
        // Never released within the wait: the held file stays and is reported as the bundle still
        // there; what could go of its folder has gone.
        QVERIFY2(errors.contains(QStringLiteral("delete-items: still present: C:\\tolvan-test\\list\\Tolvan.vst3\n")),
                 qPrintable(errors));
        QVERIFY(QFileInfo::exists(host(vst3 + QStringLiteral("\\held.bin"))));
        QVERIFY(!QFileInfo::exists(host(vst3 + QStringLiteral("\\x86_64-win"))));
        QStringList rest = snapshot(root, removed);
        rest.removeIf([](const QString& line) { return line.startsWith(QLatin1String("list/Tolvan.vst3")); });
        QStringList expected = before;
        expected.removeIf([](const QString& line) { return line.startsWith(QLatin1String("list/Tolvan.vst3")); });
        QCOMPARE(rest, expected);
        return;
    }
    QCOMPARE(snapshot(root, removed), before);
}

// Each script writes UTF-8 on both streams: PowerShell's Windows build, as Windows PowerShell 5.1,
// would otherwise write its standard error in the console's code page, and a path with letters
// beyond ASCII (a user named "zo\u00eb") would reach the program changed.
void TestScriptsWindows::scriptsWriteUtf8_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("delete-items")
        << "delete-items" << QStringList{"-Paths", "@('C:\\tolvan-test\\zo\u00eb\\..\\..')"}
        << "delete-items: C:\\tolvan-test\\zo\u00eb\\..\\..: a drive or share root is never deleted" << 1;
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T");
    QTest::newRow("uninstall-elevated")
        << "uninstall-elevated"
        << QStringList{"-UninstallString", "\"C:\\tolvan-test\\zo\u00eb\\unins000.exe\"", "-RegistryKey", key}
        << "uninstall-elevated: the uninstaller C:\\tolvan-test\\zo\u00eb\\unins000.exe does not exist, and the "
           "registration " + key + " is already gone" << 0;
}

void TestScriptsWindows::scriptsWriteUtf8()
{
    QFETCH(QString, script);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(int, exitCode);
    QString problem;
    QVERIFY2(importRegistry(removalOfTestKeys(), &problem), qPrintable(problem));
    const auto r = runPacked(script + QStringLiteral(".ps1"), arguments, &problem);
    QVERIFY2(r, qPrintable(problem));
    QVERIFY2(r->exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(r->exitCode).arg(r->standardError)));
    // Decoded as UTF-8 by runScript: anything else would not read back as the text.
    QVERIFY2(r->standardError.contains(said), qPrintable(r->standardError));
}

QTEST_GUILESS_MAIN(TestScriptsWindows)
#include "test_scripts_windows.moc"
