/*
 * The tests run small PowerShell scripts through PowerShellRunner and check what comes back: exit
 * code, both output streams and the script file on disk. A text or a pack's script name goes in,
 * testing::await waits for the task, and the result returns as a ScriptResult or an Error is
 * thrown. Most tests give the runner a temporary folder of their own, so they can count the script
 * files left there afterwards. The quoting of Windows command lines is tested separately, as plain
 * text against a splitter.
 */
#include "assets/assetpack.h"
#include "base/error.h"
#include "platform/platform.h"
#include "cmdlinesplit.h"
#include "pwshenv.h"
#include "taskwait.h"
#include "undeletable.h"
#include "runner/powershellrunner.h"
#include "zipwriter.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tolvan;

namespace {

// The pack of the runners that run texts only.
AssetPack noScripts;

// Waits for the run to end, so a caller can look at the folder right after it. A failure of the
// runner itself surfaces here as an exception, while a script that fails gives an ordinary result.
ScriptResult run(PowerShellRunner& runner, const QString& script, const QStringList& args = {})
{
    return testing::await(runner.runText(script, args));
}

QStringList scriptFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("temp_*.ps1")}, QDir::Files);
}

// The default 'unset' tells a parameter that was never passed from one passed as an empty text,
// which prints as []. The output encoding is set to UTF-8 without a byte-order mark, and Write
// adds no newline, so the output can be compared exactly.
const QString kEcho =
    QStringLiteral("param([string]$UninstallString = 'unset', [string]$Paths = 'unset')\n"
                   "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
                   "[Console]::Out.Write('[' + $UninstallString + '][' + $Paths + ']')\n");

} // namespace

class TestRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the other slots and runs none of them when it fails.
    void initTestCase() { QVERIFY(preparePowerShell()); }
    void windowsCommandLine_data();
    void windowsCommandLine();
    void argumentsArriveUnchanged_data();
    void argumentsArriveUnchanged();
    void temporaryFolderWithSpaces();
    void exitCodeAndStandardError();
    void scriptFileHoldsTheTextExactly_data();
    void scriptFileHoldsTheTextExactly();
    void largeOutputIsCollectedWhole();
    void takenNamesAreNeverOverwritten();
    void unwritableFolderStartsNothing();
    void missingPowerShellLeavesTheFile();
    void heldScriptFileIsTriedAgain_data();
    void heldScriptFileIsTriedAgain();
    void runsScriptsByNameFromItsPack();
};

void TestRunner::windowsCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << QStringList{"-NoProfile", "-File", "C:\\t\\x.ps1"}
                           << "-NoProfile -File C:\\t\\x.ps1";
    // Without the quotes an empty argument would vanish from the line and the next one would take
    // its place.
    QTest::newRow("empty") << QStringList{"-UninstallString", ""} << "-UninstallString \"\"";
    QTest::newRow("space") << QStringList{"C:\\Users\\Ann Marie\\temp_1.ps1"}
                           << "\"C:\\Users\\Ann Marie\\temp_1.ps1\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    QTest::newRow("quote") << QStringList{"say \"hi\""} << "\"say \\\"hi\\\"\"";
    // The argument holds two backslashes before a quote. They double to four and a fifth escapes
    // the quote, so the line has five backslashes there.
    QTest::newRow("backslashes before a quote") << QStringList{"a\\\\\"b"} << "\"a\\\\\\\\\\\"b\"";
    // The last backslash must be doubled, or it would escape the closing quote. The next row needs
    // no quotes, so its backslash stays single.
    QTest::newRow("trailing backslash quoted") << QStringList{"C:\\My Dir\\"} << "\"C:\\My Dir\\\\\"";
    QTest::newRow("trailing backslash unquoted") << QStringList{"C:\\Dir\\"} << "C:\\Dir\\";
    QTest::newRow("single quotes untouched") << QStringList{"@('a','b')"} << "@('a','b')";
    // A registered command has quotes and spaces of its own, yet must remain one argument. Its
    // inner quotes are escaped, while backslashes not followed by a quote stay as they are.
    QTest::newRow("registered command")
        << QStringList{"-UninstallString", "\"C:\\Program Files\\Q\\unins000.exe\" /SILENT"}
        << "-UninstallString \"\\\"C:\\Program Files\\Q\\unins000.exe\\\" /SILENT\"";
}

void TestRunner::windowsCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    QCOMPARE(platform::windowsCommandLine(arguments), line);
    // The splitter is held to the same written-out line, because a round trip alone would also
    // pass if both sides shared one mistake.
    QCOMPARE(splitWindowsCommandLine(line), arguments);

    // Round trips of awkward mixtures.
    const QStringList pieces{"", " ", "\\", "\"", "a", "\t", "\\\"", "'", "\u00e9"};
    for (const QString& a : pieces)
        for (const QString& b : pieces)
            for (const QString& c : pieces) {
                // Nine pieces give 729 combinations. With a space, an a and a backslash the first
                // argument is " a\", which needs quotes and ends in a backslash, and the second
                // starts with a backslash, so a slip in one would spill into its neighbour.
                const QStringList args{a + b + c, c + a, b};
                QCOMPARE(splitWindowsCommandLine(platform::windowsCommandLine(args)), args);
            }
}

void TestRunner::argumentsArriveUnchanged_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << QString();
    // The value looks like a PowerShell array but must arrive as text, with the doubled single
    // quote still doubled.
    QTest::newRow("spaces and single quotes")
        << QStringLiteral("@('C:\\Users\\o''brien\\My Folder','C:\\b c')");
    QTest::newRow("double quotes and backslashes") << QStringLiteral("\"C:\\Program Files\\x\\\" /S \\\\");
    QTest::newRow("tab and trailing backslash") << QStringLiteral("a\tb\\");
    QTest::newRow("non-ASCII") << QStringLiteral("C:\\Users\\J\u00f6rg\\\u2019s \u00e9t\u00e9");
}

void TestRunner::argumentsArriveUnchanged()
{
    QFETCH(QString, value);
    PowerShellRunner runner(noScripts, testPowerShell());
    const ScriptResult r = run(runner, kEcho, {QStringLiteral("-UninstallString"), value});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.standardOutput, QStringLiteral("[%1][unset]").arg(value));
    // The same value under the other name shows that it binds to the parameter named, with the
    // first left at its default.
    const ScriptResult r2 = run(runner, kEcho, {QStringLiteral("-Paths"), value});
    QCOMPARE(r2.standardOutput, QStringLiteral("[unset][%1]").arg(value));
}

void TestRunner::temporaryFolderWithSpaces()
{
    QTemporaryDir base;
    // The folder name has both a space and a single quote, so the script's own path needs correct
    // quoting too.
    const QString folder = base.path() + QStringLiteral("/Ann Marie's temp");
    QVERIFY(QDir().mkpath(folder));
    PowerShellRunner runner(noScripts, testPowerShell(), folder);
    const ScriptResult r = run(runner, QStringLiteral("[Console]::Out.Write($PSCommandPath)"));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.standardOutput.startsWith(folder + QStringLiteral("/temp_")), qPrintable(r.standardOutput));
    QVERIFY(r.standardOutput.endsWith(QStringLiteral(".ps1")));
    QVERIFY(scriptFiles(folder).isEmpty());
}

void TestRunner::exitCodeAndStandardError()
{
    QTemporaryDir folder;
    PowerShellRunner runner(noScripts, testPowerShell(), folder.path());
    const ScriptResult r = run(runner, QStringLiteral("[Console]::Error.Write('it failed'); exit 1"));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.standardOutput, QString());
    QCOMPARE(r.standardError, QStringLiteral("it failed"));
    QVERIFY(scriptFiles(folder.path()).isEmpty());

    // A script that does not even parse is an ordinary result too.
    const ScriptResult broken = run(runner, QStringLiteral("if ("));
    QVERIFY(broken.exitCode != 0);
    QVERIFY(scriptFiles(folder.path()).isEmpty());
}

void TestRunner::scriptFileHoldsTheTextExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QStringLiteral("# plain\n");
    QTest::newRow("non-ASCII comment") << QStringLiteral("# caf\u00e9 \u2019\n");
    QTest::newRow("byte-order mark") << QStringLiteral("\ufeff# with a mark\n");
}

// The script reads its own file while it runs and prints the bytes as Base64, which is plain
// ASCII, so the console's encoding cannot blur the comparison. A mark U+FEFF in the text must
// appear as EF BB BF, and none may be added to the other texts.
void TestRunner::scriptFileHoldsTheTextExactly()
{
    QFETCH(QString, text);
    PowerShellRunner runner(noScripts, testPowerShell());
    const QString script =
        text +
        QStringLiteral(
            "[Console]::Out.Write([Convert]::ToBase64String([IO.File]::ReadAllBytes($PSCommandPath)))");
    const ScriptResult r = run(runner, script);
    QCOMPARE(QByteArray::fromBase64(r.standardOutput.toLatin1()), script.toUtf8());
}

// The script writes 50 MiB, far more than a pipe holds, before it touches standard error. It can
// only end if its output is read while it runs.
void TestRunner::largeOutputIsCollectedWhole()
{
    PowerShellRunner runner(noScripts, testPowerShell());
    const ScriptResult r =
        run(runner, QStringLiteral("$block = 'x' * 1048576\n"
                                   "for ($i = 0; $i -lt 50; $i++) { [Console]::Out.Write($block) }\n"
                                   "[Console]::Error.Write('done')"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.standardOutput.size(), qsizetype(50) * 1048576);
    QCOMPARE(r.standardError, QStringLiteral("done"));
}

void TestRunner::takenNamesAreNeverOverwritten()
{
    QTemporaryDir folder;
    PowerShellRunner runner(noScripts, testPowerShell(), folder.path());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Takes the names for now up to now + 199 ms, so a name made from the clock within that span
    // is already in use.
    for (qint64 ms = now; ms < now + 200; ++ms) {
        QFile f(folder.filePath(QStringLiteral("temp_%1.ps1").arg(ms)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const ScriptResult r = run(runner, QStringLiteral("[Console]::Out.Write('ran')"));
    QCOMPARE(r.standardOutput, QStringLiteral("ran"));
    const QStringList left = scriptFiles(folder.path());
    // Exactly 200 files means that the run removed its own file and none of these.
    QCOMPARE(left.size(), 200);
    for (const QString& name : left) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep"));
    }
}

void TestRunner::unwritableFolderStartsNothing()
{
    QTemporaryDir base;
    // The marker lies in the folder that does exist, so the script could create it if it ever ran.
    // Its absence shows that nothing started.
    const QString marker = base.filePath(QStringLiteral("ran"));
    PowerShellRunner runner(noScripts, testPowerShell(), base.filePath(QStringLiteral("missing")));
    QVERIFY_THROWS_EXCEPTION(Error,
                             run(runner, QStringLiteral("New-Item -ItemType File -Path '%1'").arg(marker)));
    QVERIFY(!QFile::exists(marker));
}

void TestRunner::missingPowerShellLeavesTheFile()
{
    QTemporaryDir folder;
    PowerShellRunner runner(noScripts, QStringLiteral("no-such-powershell-here"), folder.path());
    QString error;
    try {
        run(runner, QStringLiteral("# never runs"));
    } catch (const Error& e) {
        error = e.message();
    }
    QVERIFY2(error.startsWith(QStringLiteral("no-such-powershell-here could not be started")),
             qPrintable(error));
    // Unlike after a completed run, the script file stays in the folder when the program cannot be
    // started.
    QCOMPARE(scriptFiles(folder.path()).size(), 1);
}

void TestRunner::heldScriptFileIsTriedAgain_data()
{
    QTest::addColumn<int>("holdMs"); // how long the file cannot be deleted, from the script's end; -1: for good
    QTest::newRow("held for half a second") << 500;
    QTest::newRow("held for good") << -1;
}

// A file that is held for a moment after the script (a virus scanner reading the new script)
// costs a short wait, not the run's result.
void TestRunner::heldScriptFileIsTriedAgain()
{
    QFETCH(int, holdMs);
    QTemporaryDir folder;
    const QString ending = folder.filePath(QStringLiteral("ending"));
    PowerShellRunner runner(noScripts, testPowerShell(), folder.path());
    // Declared after the folder, so that the hold is destroyed first even on an early return and
    // the folder can then be removed.
    std::optional<Undeletable> hold;
    bool couldHold = true;
    QElapsedTimer held;
    QTimer watch;
    watch.setInterval(10);
    // Polls every 10 ms while run() waits. The script creates the marker and then sleeps 50 ms,
    // which leaves a few ticks to take the hold before it ends. A later tick releases it once
    // holdMs has passed; with -1 no tick does.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!hold && QFile::exists(ending)) {
            const QStringList files = scriptFiles(folder.path());
            hold.emplace(folder.filePath(files.value(0)));
            couldHold = hold->holds();
            held.start();
        } else if (hold && holdMs >= 0 && held.elapsed() >= holdMs) {
            hold.reset();
            // Must stop here: the marker still exists and hold is empty again, so the next tick
            // would take a new hold.
            watch.stop();
        }
    });
    watch.start();
    std::optional<ScriptResult> result;
    QString error;
    try {
        result = run(runner, QStringLiteral("New-Item -ItemType File -Path '%1' | Out-Null\nStart-Sleep -Milliseconds 50\n'done'")
                                 .arg(ending));
    } catch (const Error& e) {
        error = e.message();
    }
    watch.stop();
    // Released after the timer has stopped, so it cannot be taken again. The file held for good
    // becomes deletable here, before the folder is cleaned up.
    hold.reset();
    if (!couldHold)
        QSKIP("No way to make a file undeletable here: root without CAP_LINUX_IMMUTABLE, or a file system "
              "without the immutable attribute");
    if (holdMs >= 0) {
        QVERIFY2(result, qPrintable(error));
        QCOMPARE(result->standardOutput.trimmed(), QStringLiteral("done"));
        QVERIFY(scriptFiles(folder.path()).isEmpty());
    } else {
        QVERIFY2(error.contains(QStringLiteral("cannot be deleted")), qPrintable(error));
    }
}

void TestRunner::runsScriptsByNameFromItsPack()
{
    zip::Writer w;
    w.add(QStringLiteral("discover-tolvan.ps1"),
          QByteArray("\xef\xbb\xbf[Console]::Out.Write('discovery ' + $args.Count)\n"),
          zip::Writer::Method::Deflate);
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the text is
    // invalid even though it is only a comment.
    w.add(QStringLiteral("delete-items.ps1"), QByteArray("# \xc3\x28\n"), zip::Writer::Method::Stored);
    AssetPack pack = AssetPack::fromArchive(w.finish());
    QTemporaryDir folder;
    PowerShellRunner runner(pack, testPowerShell(), folder.path());

    const ScriptResult r = testing::await(runner.run(Script::discovery, {QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.standardOutput, QStringLiteral("discovery 2"));

    // A script that is not valid UTF-8, or not in the pack, is never written or run.
    QVERIFY_THROWS_EXCEPTION(FormatError, testing::await(runner.run(Script::deletion, {})));
    try {
        testing::await(runner.run(Script::uninstall, {}));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Asset uninstall-elevated.ps1 not found in pack"));
    }
    QVERIFY(scriptFiles(folder.path()).isEmpty());
    // The byte-order mark stays in the loaded text as its first character.
    QCOMPARE(tolvan::loadScriptText(pack, QStringLiteral("discover-tolvan.ps1")).left(1), QStringLiteral("\ufeff"));
}

// Starts a core application without a GUI, which still provides the event loop that timers need.
QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
