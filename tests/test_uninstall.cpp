#include "doubles.h"
#include "install/discovery.h"
#include "install/model.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "taskwait.h"
#include "uninstall/core.h"
#include "uninstall/uninstall.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tolvan;

namespace {

const QString kDocuments = QStringLiteral("C:\\users\\ann\\Documents");
const QString kRoaming = QStringLiteral("C:\\users\\ann\\AppData\\Roaming\\Quellmark\\");
const QString kVst = QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3");
const QString kAax =
    QStringLiteral("C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins\\Tolvan.aaxplugin");
const QString kUninstall = QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /SILENT");
const QString kKey = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1");
// The discovery script's answer when nothing is registered.
const QString kNone = notRegisteredAnswer();
const QString kRegistered = QStringLiteral("{\"Name\":\"TOLVAN\",\"UninstallString\":\"\\\"C:\\\\Program "
                                           "Files\\\\Quellmark\\\\unins000.exe\\\" /SILENT\","
                                           "\"RegistryKey\":\"HKLM\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\"
                                           "CurrentVersion\\\\Uninstall\\\\Tolvan_is1\"}");

// An executable shell script standing in for a program of the prefix's tools.
void writeStandIn(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// The procedure over real PowerShell and the sandbox prefix, with the stand-ins in `bin` first on
// the PATH: initialise and refresh, then uninstall. Nothing when the refresh finds nothing.
struct RealProcedure {
    DocumentsDouble docs{kDocuments};
    InstallationState state{platform::nativeFileSystem(), docs};
    AssetPack pack = scriptPack();
    PowerShellRunner runner{pack, testPowerShell()};

    // The procedure's report, when the check found anything installed.
    std::optional<UninstallReport> run(const QTemporaryDir& bin)
    {
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + oldPath);
        state.initialise();
        std::optional<UninstallReport> report;
        if (testing::await(state.refresh(runner)))
            report = testing::await(uninstallProduct(state, runner));
        qputenv("PATH", oldPath);
        return report;
    }
};

bool isScript(const RunnerDouble::Call& call, const QString& name)
{
    return scriptFileName(call.script) == name;
}

// A sandbox with a prepared, initialised and refreshed state; the runner double answers the
// first discovery with `registration` (kNone: none).
struct Fixture {
    WineSandbox box;
    DocumentsDouble docs{kDocuments};
    InstallationState state{platform::nativeFileSystem(), docs};
    AssetPack pack = scriptPack();
    RunnerDouble runner;

    void start(const QString& registration)
    {
        runner.pack = &pack;
        box.makeDir(kDocuments);
        state.initialise();
        runner.results = {ScriptResult{0, registration, {}}};
        testing::await(state.refresh(runner));
        runner.calls.clear();
    }
    // The double deletes what the deletion script is given, except `keep`.
    void deleteListedPaths(const QStringList& keep = {})
    {
        runner.onRun = [this, keep](const RunnerDouble::Call& call) {
            if (!isScript(call, QStringLiteral("delete-items.ps1")))
                return;
            for (const QString& p :
                 {kVst, kAax, kRoaming + QStringLiteral("Db"), kRoaming + QStringLiteral("Licenses"),
                  kRoaming + QStringLiteral("Tolvan")}) {
                if (call.arguments.value(1).contains(p) && !keep.contains(p))
                    QDir(box.host(p)).removeRecursively();
            }
        };
    }
};

} // namespace

class TestUninstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void arrayExpression_data();
    void arrayExpression();
    void registeredUninstallerIsCheckedAfterwards_data();
    void registeredUninstallerIsCheckedAfterwards();
    void registrationWithoutCommandDeletesNothing();
    void onlyLicensesFolderListsAllThree();
    void bundleThatStaysFails();
    void bundleRemovedByTheUninstallerIsNotListed();
    void failingRefreshDeletesNothing_data();
    void failingRefreshDeletesNothing();
    void reportTellsWhatTheRunWentThrough();
    void missingScriptFails();
    void awkwardPathsDeletedForReal();
    void wholeUninstallationThroughPowerShell();
    void orphanedRegistrationIsRemoved();
    void waitsWhileAnotherUninstallationRuns();
    void uninstallerThatLeavesTheApplicationFails_data();
    void uninstallerThatLeavesTheApplicationFails();
};

void TestUninstall::arrayExpression_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << QStringList{"C:\\a b\\c"} << "@('C:\\a b\\c')";
    QTest::newRow("two, no spaces between") << QStringList{"C:\\a", "D:\\b"} << "@('C:\\a','D:\\b')";
    QTest::newRow("apostrophe") << QStringList{"C:\\Users\\o'brien"} << "@('C:\\Users\\o''brien')";
    QTest::newRow("left single quote")
        << QStringList{QStringLiteral("C:\\\u2018x")} << QStringLiteral("@('C:\\\u2018\u2018x')");
    QTest::newRow("right single quote")
        << QStringList{QStringLiteral("C:\\O\u2019Brien")} << QStringLiteral("@('C:\\O\u2019\u2019Brien')");
    QTest::newRow("low single quote")
        << QStringList{QStringLiteral("C:\\\u201Ax")} << QStringLiteral("@('C:\\\u201A\u201Ax')");
    QTest::newRow("reversed single quote")
        << QStringList{QStringLiteral("C:\\\u201Bx")} << QStringLiteral("@('C:\\\u201B\u201Bx')");
    QTest::newRow("double quotes and non-ASCII untouched")
        << QStringList{QStringLiteral("C:\\\"J\u00f6rg\u201C")}
        << QStringLiteral("@('C:\\\"J\u00f6rg\u201C')");
}

void TestUninstall::arrayExpression()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, text);
    QCOMPARE(pathsArrayExpression(paths), text);
}

void TestUninstall::registeredUninstallerIsCheckedAfterwards_data()
{
    QTest::addColumn<bool>("leftovers");            // a VST3 bundle and the licences are there before
    QTest::addColumn<int>("uninstallerExit");       // not read for itself
    QTest::addColumn<QString>("registrationAfter"); // what the refresh after it finds
    QTest::addColumn<bool>("success");
    QTest::newRow("application removed, nothing else") << false << 0 << kNone << true;
    QTest::newRow("application removed, leftovers deleted") << true << 3 << kNone << true;
    // The registration stays: the product is still installed, and what belongs to it stays too.
    QTest::newRow("answered No in the uninstaller's dialog") << true << 1 << kRegistered << false;
    QTest::newRow("elevation declined") << true << 1223 << kRegistered << false;
    QTest::newRow("the uninstaller could not be reached") << true << 1 << kRegistered << false;
    QTest::newRow("application left, nothing else") << false << 0 << kRegistered << false;
}

void TestUninstall::registeredUninstallerIsCheckedAfterwards()
{
    QFETCH(bool, leftovers);
    QFETCH(int, uninstallerExit);
    QFETCH(QString, registrationAfter);
    QFETCH(bool, success);
    Fixture f;
    if (leftovers) {
        f.box.makeDir(kVst);
        f.box.makeDir(kRoaming + QStringLiteral("Licenses"));
    }
    f.start(kRegistered);
    f.deleteListedPaths();
    f.runner.results = {ScriptResult{uninstallerExit, {}, {}}, ScriptResult{0, registrationAfter, {}}};
    // Each step is told as it begins: before the script that does it runs.
    QStringList steps;
    const auto observer = [&steps, &f](UninstallStep step) {
        const char* const names[] = {"running the uninstaller", "removing", "checking"};
        steps << QStringLiteral("%1 after %2 scripts")
                     .arg(QLatin1String(names[static_cast<int>(step)]))
                     .arg(f.runner.calls.size());
    };
    const UninstallReport report = testing::await(uninstallProduct(f.state, f.runner, observer));
    const StepResult r = report.outcome;
    QCOMPARE(r.success, success);
    QCOMPARE(f.runner.calls[0].arguments,
             (QStringList{QStringLiteral("-UninstallString"), kUninstall, QStringLiteral("-RegistryKey"), kKey}));
    // The uninstaller, then one look at the state, then the deletion, if any: the refresh comes
    // before anything is deleted, and there is no other.
    QStringList scripts;
    for (const RunnerDouble::Call& call : f.runner.calls)
        scripts << scriptFileName(call.script);
    const bool deletes = leftovers && registrationAfter == kNone;
    QStringList expected{QStringLiteral("uninstall-elevated.ps1"), QStringLiteral("discover-tolvan.ps1")};
    if (deletes)
        expected << QStringLiteral("delete-items.ps1");
    QCOMPARE(scripts, expected);
    QStringList expectedSteps{QStringLiteral("running the uninstaller after 0 scripts"),
                              QStringLiteral("checking after 1 scripts")};
    if (deletes)
        expectedSteps << QStringLiteral("removing after 2 scripts")
                      << QStringLiteral("checking after 3 scripts");
    QCOMPARE(steps, expectedSteps);
    QCOMPARE(report.stillInstalled, registrationAfter != kNone);
    QCOMPARE(f.box.exists(kVst), leftovers && !deletes);
    QCOMPARE(f.box.exists(kRoaming + QStringLiteral("Licenses")), leftovers && !deletes);
    // The state tells what is left afterwards.
    QCOMPARE(f.state.vst3Item->present, leftovers && !deletes);
    QCOMPARE(f.state.applicationItem->present, registrationAfter != kNone);
}

// A registration with no uninstall command cannot be removed by this program: the product stays
// installed, and nothing of it is deleted.
void TestUninstall::registrationWithoutCommandDeletesNothing()
{
    Fixture f;
    f.box.makeDir(kVst);
    f.box.makeDir(kRoaming + QStringLiteral("Tolvan"));
    const QString withoutCommand = QStringLiteral("{\"Name\":\"TOLVAN\",\"UninstallString\":\"\"}");
    f.start(withoutCommand);
    f.deleteListedPaths();
    f.runner.results = {ScriptResult{0, withoutCommand, {}}};
    const UninstallReport report = testing::await(uninstallProduct(f.state, f.runner));
    QVERIFY(!report.outcome.success);
    QVERIFY(report.stillInstalled);
    QCOMPARE(f.runner.calls.size(), 1);
    QVERIFY(isScript(f.runner.calls[0], QStringLiteral("discover-tolvan.ps1")));
    QVERIFY(f.box.exists(kVst));
    QVERIFY(f.box.exists(kRoaming + QStringLiteral("Tolvan")));

    // Gone by the time the user confirms (removed from the system's settings meanwhile): what is
    // left goes.
    Fixture g;
    g.box.makeDir(kVst);
    g.start(withoutCommand);
    g.deleteListedPaths();
    QVERIFY(testing::await(uninstallProduct(g.state, g.runner)).outcome.success);
    QVERIFY(!g.box.exists(kVst));
}

void TestUninstall::onlyLicensesFolderListsAllThree()
{
    Fixture f;
    f.box.makeDir(kAax);
    f.box.makeDir(kRoaming + QStringLiteral("Licenses"));
    f.box.makeDir(kDocuments + QStringLiteral("\\Tolvan\\Presets"));
    f.start(kNone);
    f.deleteListedPaths();
    const StepResult r = testing::await(uninstallProduct(f.state, f.runner)).outcome;
    QVERIFY(r.success);
    QVERIFY(isScript(f.runner.calls[0], QStringLiteral("discover-tolvan.ps1")));
    QCOMPARE(
        f.runner.calls[1].arguments,
        (QStringList{QStringLiteral("-Paths"), pathsArrayExpression({kAax, kRoaming + QStringLiteral("Db"),
                                                                     kRoaming + QStringLiteral("Licenses"),
                                                                     kRoaming + QStringLiteral("Tolvan")})}));
    QVERIFY(f.box.exists(kDocuments + QStringLiteral("\\Tolvan\\Presets")));

    // The report for such a list: the folders that never existed count as absent.
    Fixture g;
    g.box.makeDir(kRoaming + QStringLiteral("Licenses"));
    const QStringList list{kRoaming + QStringLiteral("Db"), kRoaming + QStringLiteral("Licenses"), kVst};
    g.box.makeDir(kVst);
    g.deleteListedPaths({kVst});
    const DeletionReport report =
        testing::await(deleteAndVerify(list, platform::nativeFileSystem(), g.runner));
    QCOMPARE(report.perPath, (QList<StepResult>{{true}, {true}, {false}}));
    QCOMPARE(report.overall, (StepResult{false}));
}

void TestUninstall::bundleThatStaysFails()
{
    Fixture f;
    f.box.makeDir(kVst);
    f.box.makeDir(kAax);
    f.start(kRegistered);
    f.deleteListedPaths({kVst});
    const StepResult r = testing::await(uninstallProduct(f.state, f.runner)).outcome;
    QVERIFY(!r.success);
    QVERIFY(!f.box.exists(kAax)); // every path was still handed over and tested
    QCOMPARE(f.runner.calls.size(), 3);
}

void TestUninstall::bundleRemovedByTheUninstallerIsNotListed()
{
    Fixture f;
    f.box.makeDir(kVst);
    f.start(kRegistered);
    f.runner.onRun = [&f](const RunnerDouble::Call& call) {
        if (isScript(call, QStringLiteral("uninstall-elevated.ps1")))
            QDir(f.box.host(kVst)).removeRecursively();
    };
    const StepResult r = testing::await(uninstallProduct(f.state, f.runner)).outcome;
    QVERIFY(r.success);
    QCOMPARE(f.runner.calls.size(), 2); // the uninstaller and the refresh: nothing left to delete
}

void TestUninstall::failingRefreshDeletesNothing_data()
{
    QTest::addColumn<QString>("output"); // of the look before the deletion, with exit code 0
    QTest::newRow("not JSON") << QStringLiteral("not json");
    // No answer: a PowerShell that ran nothing, or a script that did not get to its end.
    QTest::newRow("nothing printed") << QString();
    QTest::newRow("only a note") << QStringLiteral("This is a stub: nothing was run.\n");
    QTest::newRow("the answer cut short") << kNone.left(12);
    QTest::newRow("a registration cut short") << kRegistered.left(30);
}

void TestUninstall::failingRefreshDeletesNothing()
{
    QFETCH(QString, output);
    Fixture f;
    f.box.makeDir(kVst);
    f.box.makeDir(kRoaming + QStringLiteral("Db"));
    f.start(kNone);
    f.deleteListedPaths();
    f.runner.results = {ScriptResult{0, output, {}}};
    const UninstallReport report = testing::await(uninstallProduct(f.state, f.runner));
    QVERIFY(!report.outcome.success);
    QVERIFY(f.box.exists(kVst));
    QVERIFY(f.box.exists(kRoaming + QStringLiteral("Db")));
    QCOMPARE(f.runner.calls.size(), 1);
    QVERIFY(isScript(f.runner.calls[0], QStringLiteral("discover-tolvan.ps1")));
}

void TestUninstall::reportTellsWhatTheRunWentThrough()
{
    // The uninstaller's exit code, the paths in order and each one's outcome.
    Fixture f;
    f.box.makeDir(kVst);
    f.box.makeDir(kAax);
    f.start(kRegistered);
    f.deleteListedPaths({kVst});
    f.runner.results = {ScriptResult{5, {}, {}}};
    const UninstallReport report = testing::await(uninstallProduct(f.state, f.runner));
    QVERIFY(!report.outcome.success);
    QCOMPARE(report.uninstallerExitCode, std::optional<int>(5));
    QCOMPARE(report.paths, (QStringList{kVst, kAax}));
    QVERIFY(report.deletion);
    QCOMPARE(report.deletion->perPath, (QList<StepResult>{{false}, {true}}));
    QVERIFY(report.error.isEmpty());

    // An error that ends the run: its message, and no deletion outcome.
    Fixture g;
    g.box.makeDir(kVst);
    g.start(kNone);
    AssetPack withoutDeletion = scriptPack(QStringLiteral("delete-items.ps1"));
    g.runner.pack = &withoutDeletion;
    const UninstallReport failed = testing::await(uninstallProduct(g.state, g.runner));
    QVERIFY(!failed.outcome.success);
    QCOMPARE(failed.uninstallerExitCode, std::nullopt);
    QCOMPARE(failed.paths, QStringList{kVst});
    QVERIFY(!failed.deletion);
    QCOMPARE(failed.error, QStringLiteral("Asset delete-items.ps1 not found in pack"));
}

void TestUninstall::missingScriptFails()
{
    for (const QString& missing :
         {QStringLiteral("uninstall-elevated.ps1"), QStringLiteral("delete-items.ps1")}) {
        Fixture f;
        f.box.makeDir(kVst);
        f.start(kRegistered);
        AssetPack pack = scriptPack(missing);
        f.runner.pack = &pack;
        const StepResult r = testing::await(uninstallProduct(f.state, f.runner)).outcome;
        QVERIFY(!r.success);
        QVERIFY(f.box.exists(kVst));
    }
    // A runner that cannot start PowerShell.
    Fixture f;
    f.box.makeDir(kVst);
    f.start(kNone);
    f.runner.failWith = QStringLiteral("pwsh could not be started");
    QVERIFY(!testing::await(uninstallProduct(f.state, f.runner)).outcome.success);
}

void TestUninstall::awkwardPathsDeletedForReal()
{
    SKIP_IN_SANITIZER_PASS();
    QVERIFY(preparePowerShell());
    WineSandbox box;
    const QStringList paths{
        QStringLiteral("C:\\users\\o'brien\\AppData\\Roaming\\Quellmark\\Db"),
        QStringLiteral("C:\\users\\O\u2019Brien\\AppData\\Roaming\\Quellmark\\Licenses"),
        QStringLiteral("C:\\users\\\u2018quoted\u2019 \u201Alow\u201B\\Quellmark\\Tolvan"),
        QStringLiteral("C:\\users\\J\u00f6rg M\u00fcller\\AppData\\Roaming\\Quellmark\\Tolvan"),
        QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3"),
    };
    for (const QString& p : paths)
        QVERIFY(box.writeFile(p + QStringLiteral("\\content.bin")));
    const QString sibling = QStringLiteral("C:\\users\\o'brien\\AppData\\Roaming\\Quellmark\\Other");
    QVERIFY(box.writeFile(sibling + QStringLiteral("\\keep.bin")));
    AssetPack pack = scriptPack();
    PowerShellRunner runner(pack, testPowerShell());
    const DeletionReport report =
        testing::await(deleteAndVerify(paths, platform::nativeFileSystem(), runner));
    QVERIFY(report.overall.success);
    QCOMPARE(report.perPath.size(), paths.size());
    for (const QString& p : paths)
        QVERIFY2(!box.exists(p), qPrintable(p));
    QVERIFY(box.exists(sibling + QStringLiteral("\\keep.bin")));
}

void TestUninstall::wholeUninstallationThroughPowerShell()
{
    SKIP_IN_SANITIZER_PASS();
    QVERIFY(preparePowerShell());
    WineSandbox box;
    QVERIFY(box.registerProduct(QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /VERYSILENT")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\Tolvan.exe")));
    QVERIFY(box.writeFile(kVst + QStringLiteral("\\Contents\\x86_64-win\\Tolvan.vst3")));
    for (const QString& f : {QStringLiteral("Db\\main.db"), QStringLiteral("Licenses\\key.lic"),
                             QStringLiteral("Tolvan\\settings.xml")})
        QVERIFY(box.writeFile(kRoaming + f));
    const QStringList userFiles{kDocuments + QStringLiteral("\\Tolvan\\Presets\\lead.preset"),
                                kDocuments + QStringLiteral("\\Tolvan\\Impulse Responses\\room.wav"),
                                kDocuments + QStringLiteral("\\Tolvan\\Captures\\amp.capture")};
    for (const QString& f : userFiles)
        QVERIFY(box.writeFile(f, "user data"));

    // The stand-in wine plays an uninstaller that hands off to a copy of itself and returns at
    // once. The copy works for as long as it takes: here until the stand-in wineserver, which
    // like the real one with -w returns only once nothing runs in the prefix any more, lets it
    // finish (or half a minute at most). The copy removes the application and its registration,
    // and notes whether the bundle that the utility deletes next was still there then.
    QTemporaryDir bin;
    writeStandIn(bin, QStringLiteral("wine"),
                 "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
                 "(n=0; while [ ! -e \"$d/finish\" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n"
                 " rm -rf \"$WINEPREFIX/drive_c/Program Files/Quellmark\"; printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"\n"
                 " ls \"$WINEPREFIX/drive_c/Program Files/Common Files/VST3\" > \"$d/copy-done\") >/dev/null 2>&1 &\n");
    writeStandIn(bin, QStringLiteral("wineserver"),
                 "#!/bin/sh\nd=\"$(dirname \"$0\")\"\ntouch \"$d/finish\"\nn=0\n"
                 "while [ ! -e \"$d/copy-done\" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n");
    RealProcedure p;
    const std::optional<UninstallReport> found = p.run(bin);
    QVERIFY2(found, "the registration was not found before the uninstallation");
    const StepResult r = found->outcome;

    QVERIFY(r.success);
    // The deletion began only once the copy had finished.
    QCOMPARE(readText(bin.filePath(QStringLiteral("copy-done"))), QStringLiteral("Tolvan.vst3\n"));
    QCOMPARE(readText(bin.filePath(QStringLiteral("args"))),
             QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe\n/VERYSILENT\n"));
    QVERIFY(!box.exists(QStringLiteral("C:\\Program Files\\Quellmark")));
    QVERIFY(!box.exists(kVst));
    QVERIFY(!box.exists(kRoaming + QStringLiteral("Db")));
    QVERIFY(!box.exists(kRoaming + QStringLiteral("Licenses")));
    QVERIFY(!box.exists(kRoaming + QStringLiteral("Tolvan")));
    for (const QString& f : userFiles)
        QCOMPARE(readText(box.host(f)), QStringLiteral("user data"));
    QVERIFY(!p.state.applicationItem->present);
    QVERIFY(!p.state.vst3Item->present);
    QVERIFY(!p.state.userData->anyRoamingPresent);
    QVERIFY(!testing::await(p.state.refresh(p.runner)));
}

// The application folder was deleted by hand: the registration is all that is left of it. The
// procedure hands the registration's key to the script, which deletes it instead of starting a
// program that is not there, and the run ends in success.
void TestUninstall::orphanedRegistrationIsRemoved()
{
    SKIP_IN_SANITIZER_PASS();
    QVERIFY(preparePowerShell());
    WineSandbox box;
    QVERIFY(box.registerProduct(QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\" /VERYSILENT")));
    QVERIFY(box.writeFile(kVst + QStringLiteral("\\Contents\\x86_64-win\\Tolvan.vst3")));
    QVERIFY(box.writeFile(kRoaming + QStringLiteral("Db\\main.db")));

    // The stand-in wine plays "reg delete" (the registration goes) and notes any other program.
    QTemporaryDir bin;
    writeStandIn(bin, QStringLiteral("wine"),
                 "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                 "if [ \"$1\" = reg ]; then printf '%s\\n' \"$@\" > \"$d/reg\"; printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"; "
                 "else touch \"$d/ran\"; fi\n");
    writeStandIn(bin, QStringLiteral("wineserver"), "#!/bin/sh\nexit 0\n");
    RealProcedure p;
    const std::optional<UninstallReport> found = p.run(bin);
    QVERIFY2(found, "the registration was not found before the uninstallation");
    QVERIFY(found->outcome.success);
    QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("ran"))));
    QCOMPARE(readText(bin.filePath(QStringLiteral("reg"))),
             QStringLiteral("reg\ndelete\nHKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1\n"
                            "/f\n/reg:64\n"));
    QVERIFY(!p.state.applicationItem->present);
    QVERIFY(!box.exists(kVst));
    QVERIFY(!box.exists(kRoaming + QStringLiteral("Db")));
}

// The window's uninstallation waits while another one holds the machine-wide lock, and starts
// nothing until it is free; afterwards the lock is free again.
void TestUninstall::waitsWhileAnotherUninstallationRuns()
{
    Fixture f;
    f.box.makeDir(kVst);
    f.start(kRegistered);
    f.deleteListedPaths();
    QTemporaryDir temporary;
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary.path().toLocal8Bit());
    platform::UninstallLock other;
    Core core(scriptPack(), platform::nativeFileSystem(), f.docs, nullptr, &f.runner);
    qputenv("TMPDIR", oldTemporary);
    QVERIFY(other.tryLock());
    QVERIFY(!core.tryLock()); // the command line's policy: not while another holds it

    // The window's policy: it waits.
    f.runner.results = {ScriptResult{0, kRegistered, {}}};
    QVERIFY(testing::await(core.check()));
    f.runner.calls.clear();
    f.runner.results = {ScriptResult{}, ScriptResult{0, kNone, {}}, ScriptResult{}};
    std::optional<StepResult> result;
    auto drive = [&]() -> QCoro::Task<void> {
        const HeldLock held = co_await core.lockWhenFree();
        result = (co_await core.uninstall()).outcome;
    };
    QCoro::Task<void> driving = drive();
    QTest::qWait(1500);
    QVERIFY(!result);
    QVERIFY(f.runner.calls.isEmpty()); // not even the uninstaller
    other.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
    QVERIFY(result->success);
    QCOMPARE(f.runner.calls.size(), 3);
    QVERIFY(isScript(f.runner.calls[0], QStringLiteral("uninstall-elevated.ps1")));
    QVERIFY(other.tryLock()); // released when the run ended
    other.unlock();
}

void TestUninstall::uninstallerThatLeavesTheApplicationFails_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode"); // the stand-in wine's
    const QString present = QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\"");
    QTest::newRow("answered No") << present << 3;
    QTest::newRow("elevation declined") << present << 1223;
    // On a drive that is not there: the script can neither run it nor call the registration
    // orphaned.
    QTest::newRow("on a drive that is not there") << QStringLiteral("\"G:\\Quellmark\\unins000.exe\"") << 0;
}

// The registration outlives its uninstaller: the product is still installed, so its plug-ins and
// the user's licences stay, and the run fails.
void TestUninstall::uninstallerThatLeavesTheApplicationFails()
{
    SKIP_IN_SANITIZER_PASS();
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QVERIFY(preparePowerShell());
    WineSandbox box;
    QVERIFY(box.registerProduct(command));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")));
    QVERIFY(box.writeFile(kVst + QStringLiteral("\\Contents\\x86_64-win\\Tolvan.vst3")));
    QVERIFY(box.writeFile(kRoaming + QStringLiteral("Licenses\\key.lic")));

    // The stand-in wine does nothing and ends with the chosen code; wineserver returns at once.
    QTemporaryDir bin;
    writeStandIn(bin, QStringLiteral("wine"), QStringLiteral("#!/bin/sh\nexit %1\n").arg(exitCode).toUtf8());
    writeStandIn(bin, QStringLiteral("wineserver"), "#!/bin/sh\nexit 0\n");
    RealProcedure p;
    const std::optional<UninstallReport> found = p.run(bin);
    QVERIFY2(found, "the registration was not found before the uninstallation");
    QVERIFY(!found->outcome.success);
    QVERIFY(found->stillInstalled);
    QVERIFY(p.state.applicationItem->present);
    QVERIFY(box.exists(kVst));
    QCOMPARE(readText(box.host(kRoaming + QStringLiteral("Licenses\\key.lic"))), QStringLiteral("x"));
}

QTEST_GUILESS_MAIN(TestUninstall)
#include "test_uninstall.moc"
