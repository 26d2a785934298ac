/*
 * Checks how a refresh of the installation state reads the discovery script: its exit code, its
 * standard output and the errors on the way. The table-driven tests feed canned script results
 * through a runner double, while the last one runs the real script in PowerShell against a Wine
 * prefix. In every test that refreshes, initialise() comes first, because it builds the
 * application item that refresh() fills in. The thread through all of them is that "not installed"
 * is a definite answer, kept apart from "nothing is known", which arrives as an exception and
 * leaves the stored registration as it was. The doubles and sandboxes are local to each test, so
 * no state passes from one to the next.
 */
#include "doubles.h"
#include "install/discovery.h"
#include "install/model.h"
#include "base/error.h"
#include "peakmemory.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "taskwait.h"

#include <QtTest>

using namespace tolvan;

namespace {

// No separator at the end here, so what is appended starts with one; kRoaming below ends with its
// separator and takes a bare folder name.
const QString kDocuments = QStringLiteral("C:\\users\\ann\\Documents");
const QString kRoaming = QStringLiteral("C:\\users\\ann\\AppData\\Roaming\\Quellmark\\");
const QString kVst = QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3");

// Builds a result with nothing on standard error; the "failed" branch of outcomes() puts its text
// there afterwards.
ScriptResult scriptAnswer(int code, const QString& out)
{
    return {code, out, QString()};
}

} // namespace

// QtTest calls the private slots as test functions. A slot with the suffix _data is not a test
// itself: it fills the table through which the slot of the same name runs once per row.
class TestDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data();
    void outcomes();
    void answer_data();
    void answer();
    void largeOutputInBoundedMemory_data();
    void largeOutputInBoundedMemory();
    void presenceErrorAfterTheApplicationItem();
    void missingScriptChangesNothing();
    void realDiscoveryThroughPowerShell();
};

void TestDiscovery::outcomes_data()
{
    // The outcome word picks the branch in outcomes(). The uninstall string is compared only for
    // "installed" and "absent"; in the other rows it is a filler.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("outcome"); // installed, absent, failed, format, type
    QTest::addColumn<QString>("uninstallString");

    const QString obj =
        QStringLiteral("{\"Name\":\"TOLVAN\",\"Publisher\":true,\"UninstallString\":\"C:\\\\u.exe /S\"}");
    // The script could not look: whatever it printed, nothing is known, which is not "not installed".
    QTest::newRow("exit code 1 with an object") << 1 << obj << "failed"
                                                << "";
    QTest::newRow("exit code 1, nothing printed") << 1 << "" << "failed"
                                                  << "";
    QTest::newRow("exit code -1 (PowerShell killed)") << -1 << "" << "failed"
                                                      << "";
    QTest::newRow("the answer that nothing is registered") << 0 << notRegisteredAnswer() + "\n"
                                                           << "absent"
                                                           << "";
    // The mark comes before the line break, so both have to be stripped before the text is
    // compared with the answer.
    QTest::newRow("that answer after a byte-order mark, in line breaks")
        << 0 << QStringLiteral("\ufeff\r\n") + notRegisteredAnswer() + "\r\n"
        << "absent"
        << "";
    // Exit code 0 without an answer: a PowerShell that ran nothing (Wine's own powershell.exe is
    // such a stub) or a script cut short. Nothing is known, which is not "not installed".
    QTest::newRow("nothing printed") << 0 << ""
                                     << "format"
                                     << "";
    QTest::newRow("only line breaks and spaces") << 0 << "\r\n  \n\t \n"
                                                 << "format"
                                                 << "";
    QTest::newRow("only a note") << 0 << "This is a stub: nothing was run.\n"
                                 << "format"
                                 << "";
    // A prefix of the answer is not the answer. If it passed, a script that died while printing
    // would report the product as absent.
    QTest::newRow("the answer cut short") << 0 << "TOLVAN is not regis"
                                          << "format"
                                          << "";
    // The answer has to be the whole output apart from the space around it; finding it somewhere
    // in the text is not enough.
    QTest::newRow("the answer after a note") << 0 << "Note\n" + notRegisteredAnswer() << "format"
                                             << "";
    // Any object means registered, even one without members. The missing uninstall string is then
    // stored as an empty string.
    QTest::newRow("empty object") << 0 << "{}"
                                  << "installed"
                                  << "";
    QTest::newRow("uninstall string null") << 0 << "{\"UninstallString\":null}"
                                           << "installed"
                                           << "";
    QTest::newRow("full object") << 0 << obj + "\n"
                                 << "installed"
                                 << "C:\\u.exe /S";
    QTest::newRow("blank lines first") << 0 << "\n\n  \n" + obj << "installed"
                                       << "C:\\u.exe /S";
    QTest::newRow("byte-order mark first") << 0 << QStringLiteral("\ufeff") + obj << "installed"
                                           << "C:\\u.exe /S";
    // The space to strip goes beyond ASCII: em space, no-break space and ideographic space in
    // front, line separator and next-line character behind.
    QTest::newRow("Unicode spaces around")
        << 0 << QStringLiteral("\u2003\u00a0\u3000") + obj + QStringLiteral("\u2028\u0085") << "installed"
        << "C:\\u.exe /S";
    // Keys are matched by exact case. The object still counts as a registration, but its uninstall
    // string is treated as missing.
    QTest::newRow("key in lower case") << 0 << "{\"uninstallstring\":\"C:\\\\u.exe\"}"
                                       << "installed"
                                       << "";
    QTest::newRow("unknown keys") << 0 << "{\"Other\":[1,2],\"UninstallString\":\"x\"}"
                                  << "installed"
                                  << "x";
    // From here on the text is valid JSON of the wrong shape, which gives a type error. Text that
    // is not one JSON value gives a format error, as further down.
    QTest::newRow("empty array") << 0 << "[]"
                                 << "type"
                                 << "";
    QTest::newRow("null") << 0 << "null"
                          << "type"
                          << "";
    QTest::newRow("number") << 0 << "3"
                            << "type"
                            << "";
    QTest::newRow("string") << 0 << "\"TOLVAN\""
                            << "type"
                            << "";
    QTest::newRow("number for UninstallString") << 0 << "{\"UninstallString\":3}"
                                                << "type"
                                                << "";
    QTest::newRow("string for Publisher") << 0 << "{\"Publisher\":\"Quellmark\"}"
                                          << "type"
                                          << "";
    QTest::newRow("object for Name") << 0 << "{\"Name\":{}}"
                                     << "type"
                                     << "";
    // The counterpart of the "absent" answer after a note: an object is not searched for behind
    // other text either.
    QTest::newRow("text line before the object") << 0 << "WARNING: something\n" + obj << "format"
                                                 << "";
    QTest::newRow("two objects") << 0 << "{} {}"
                                 << "format"
                                 << "";
    QTest::newRow("broken literal") << 0 << "nul"
                                    << "format"
                                    << "";
    QTest::newRow("cut off object") << 0 << "{\"Name\":"
                                    << "format"
                                    << "";
    // If the reader put the text between brackets of its own, this would become [{}],[{}], with
    // each half looking well formed. It has to be refused as the text it is.
    QTest::newRow("brackets that try to escape") << 0 << "{}],[{}"
                                                 << "format"
                                                 << "";
    // Depth and size: a format error, never a stack overflow or an unbounded copy.
    QTest::newRow("arrays nested 10,000 deep")
        << 0 << QString(10000, u'[') + QString(10000, u']') << "format"
        << "";
    QTest::newRow("objects nested 10,000 deep")
        << 0 << QStringLiteral("{\"a\":").repeated(10000) + QStringLiteral("{}") + QString(10000, u'}')
        << "format"
        << "";
    // The nesting sits in a member that would otherwise be ignored as unknown, next to a usable
    // uninstall string. Depth anywhere spoils the whole answer; the good part is not picked out.
    QTest::newRow("registration nested 10,000 deep in a member")
        << 0 << QStringLiteral("{\"UninstallString\":\"u\",\"Other\":") + QString(10000, u'[') + QString(10000, u']') + u'}'
        << "format"
        << "";
    // The JSON around the name takes 33 characters, so the object comes to the cap - 40 + 33 = cap
    // - 7. All of it is ASCII, so characters and UTF-8 bytes count the same.
    const QString longName = QString(kMaxDiscoveryOutput - 40, u'n');
    // With 1000 spaces behind it the output is 993 characters over the cap, yet it is accepted:
    // the cap applies to what is left once the surrounding space is stripped.
    QTest::newRow("registration just under the size cap")
        << 0 << QStringLiteral("{\"Name\":\"%1\",\"UninstallString\":\"u\"}").arg(longName) + QString(1000, u' ')
        << "installed"
        << "u";
    // The extra letters are more than the 7 characters that were left, so the object itself is
    // over the cap. It is well-formed JSON, so size is the one reason for the format error.
    QTest::newRow("registration just over the size cap")
        << 0 << QStringLiteral("{\"Name\":\"%1\",\"UninstallString\":\"u\"}").arg(longName + QStringLiteral("nnnnnnnnnnnnn"))
        << "format"
        << "";
    QTest::newRow("50 MB of output") << 0 << QString(50'000'000, u'x') << "format"
                                     << "";
}

// Runs each row twice: through refresh(), to see what reaches the state, and through discover(),
// to see the bare result. Rows for "format" and "type" have no second part.
void TestDiscovery::outcomes()
{
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, outcome);
    QFETCH(QString, uninstallString);

    ProbeDouble probe;
    DocumentsDouble docs(kDocuments);
    InstallationState state(probe, docs);
    state.initialise();
    // Start from values that no row produces together. An error has to leave both as they are, and
    // an answer has to overwrite both, also when it brings no uninstall string.
    state.applicationItem->present = true;
    state.applicationItem->uninstallString = QStringLiteral("before");
    AssetPack pack = scriptPack();
    RunnerDouble runner;
    runner.results = {scriptAnswer(exitCode, output)};

    if (outcome == QLatin1String("failed")) {
        // The message takes the first line that is not blank, trimmed: the leading line break, the
        // indent and the line "more" must not show up in it.
        runner.results.first().standardError = QStringLiteral("\n  discover-tolvan: access denied\nmore\n");
        try {
            testing::await(state.refresh(runner));
            QFAIL("a failed discovery gave an answer");
        } catch (const DiscoveryError& e) {
            QCOMPARE(e.exitCode(), exitCode);
            QCOMPARE(e.message(), QStringLiteral("The discovery script ended with exit code %1: "
                                                 "discover-tolvan: access denied")
                                      .arg(exitCode));
        }
        // Nothing changed.
        QVERIFY(state.applicationItem->present);
        QCOMPARE(*state.applicationItem->uninstallString, QStringLiteral("before"));
    } else if (outcome == QLatin1String("format") || outcome == QLatin1String("type")) {
        QString error;
        // Both kinds are caught, but the flag is set only for the one the row names. With no
        // exception at all it stays false as well, and the check below fails with an empty
        // message.
        bool rightKind = false;
        try {
            testing::await(state.refresh(runner));
        } catch (const FormatError& e) {
            error = e.message();
            rightKind = outcome == QLatin1String("format");
        } catch (const TypeError& e) {
            error = e.message();
            rightKind = outcome == QLatin1String("type");
        }
        QVERIFY2(rightKind, qPrintable(error));
        QVERIFY2(error.startsWith(outcome == QLatin1String("format") ? QStringLiteral("Format error")
                                                                     : QStringLiteral("Type error")),
                 qPrintable(error));
        // Nothing changed.
        QVERIFY(state.applicationItem->present);
        QCOMPARE(*state.applicationItem->uninstallString, QStringLiteral("before"));
    } else {
        // The probe double knows no directories, so nothing on disk can turn the answer to true
        // and it has to equal the registration alone. How folders count is the subject of
        // answer().
        const bool answer = testing::await(state.refresh(runner));
        const bool installed = outcome == QLatin1String("installed");
        QCOMPARE(answer, installed);
        QCOMPARE(state.applicationItem->present, installed);
        // The optional has to hold a value after any successful refresh, since it is dereferenced
        // here; an empty string stands for "none given".
        QCOMPARE(*state.applicationItem->uninstallString, uninstallString);
    }
    // Holds for the failing rows too: a bad exit code or bad output is not tried a second time.
    QCOMPARE(runner.calls.size(), 1);
    // The option is passed with an empty value, and that empty argument must not be dropped from
    // the list.
    QCOMPARE(runner.calls[0].arguments, (QStringList{QStringLiteral("-UninstallString"), QString()}));
    QCOMPARE(runner.calls[0].script, Script::discovery);

    // The discovery result on its own.
    RunnerDouble again;
    again.results = {scriptAnswer(exitCode, output)};
    if (outcome == QLatin1String("installed")) {
        const DiscoveryResult r = testing::await(discover(again));
        // An entry exists even for the output {}; it is the entry, not its members, that says the
        // product is registered.
        QVERIFY(r.status.success && r.status.installed && r.entry);
    } else if (outcome == QLatin1String("absent")) {
        const DiscoveryResult r = testing::await(discover(again));
        // The script ran and ended with 0, yet success is false: the flag means that a
        // registration was found, not that the script worked. A script that failed throws instead.
        QVERIFY(!r.status.success && !r.status.installed && !r.entry);
    } else if (outcome == QLatin1String("failed")) {
        QVERIFY_THROWS_EXCEPTION(DiscoveryError, testing::await(discover(again)));
    }
}

void TestDiscovery::answer_data()
{
    // The folders exist on disk while the registry side finds nothing, so the answer depends on
    // the disk alone.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("expected");
    QTest::newRow("nothing") << QStringList{} << false;
    QTest::newRow("no registration but the VST3 bundle") << QStringList{kVst} << true;
    // Presets, captures and impulse responses are the user's own documents. They can outlive the
    // product and must not make it look installed.
    QTest::newRow("only the Documents folders")
        << QStringList{kDocuments + QStringLiteral("\\Tolvan\\Presets"),
                       kDocuments + QStringLiteral("\\Tolvan\\Captures"),
                       kDocuments + QStringLiteral("\\Tolvan\\Impulse Responses")}
        << false;
    // In contrast to the documents, a single roaming folder is enough for a yes.
    QTest::newRow("only the roaming Licenses folder")
        << QStringList{kRoaming + QStringLiteral("Licenses")} << true;
}

// Uses the native file system instead of a probe double. It maps Windows paths into the Wine
// prefix in use, so the sandbox has to stand before initialise() tests the disk.
void TestDiscovery::answer()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, expected);
    WineSandbox box;
    QVERIFY(box.makeDir(kDocuments));
    for (const QString& f : folders)
        QVERIFY(box.makeDir(f));
    DocumentsDouble docs(kDocuments);
    InstallationState state(platform::nativeFileSystem(), docs);
    state.initialise();
    AssetPack pack = scriptPack();
    RunnerDouble runner; // its answer: no registration
    QCOMPARE(testing::await(state.refresh(runner)), expected);
    QVERIFY(!state.applicationItem->present);
    // An answer of "not registered" stores an empty string, where initialise() had left no value
    // at all.
    QCOMPARE(*state.applicationItem->uninstallString, QString());
}

void TestDiscovery::largeOutputInBoundedMemory_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("outcome"); // absent, format
    // Counted in UTF-16 units of two bytes, so each text takes about 100 MB before it is parsed.
    const qsizetype size = 50'000'000;
    QTest::newRow("50 MB object") << QStringLiteral("{\"Name\":\"") + QString(size, u'x') + QStringLiteral("\"}")
                                  << "format";
    // Nothing is left after stripping, so this is output without an answer. The scan has to walk
    // the whole text and must not copy it.
    QTest::newRow("50 MB of spaces") << QString(size, u' ') << "format";
    QTest::newRow("50 MB nested") << QString(size / 2, u'[') + QString(size / 2, u']') << "format";
}

void TestDiscovery::largeOutputInBoundedMemory()
{
    // The runner hands over the output it collected; reading it adds at most a few MiB of its own
    // (the cap's UTF-8 copy and its parse), whatever its length.
    QFETCH(QString, output);
    QFETCH(QString, outcome);
    // Measuring starts once the row's text is in memory, so the growth covers the parse and not
    // the input.
    const PeakMemory peak;
    if (!peak.available())
        QSKIP("this system does not report peak resident memory");
    QString error;
    bool entry = false;
    try {
        entry = parseDiscoveryOutput(output).has_value();
    } catch (const FormatError& e) {
        error = e.message();
    }
    // Read before the checks below can allocate. For the limit of 16 MiB: the shadow of
    // 100,000,000 bytes is 12,500,000, about 12 MiB, which leaves some 4 MiB for the parse.
    const qint64 growth = peak.growthBytes();
    QCOMPARE(!error.isEmpty(), outcome == QLatin1String("format"));
    QVERIFY(!entry);
    // Under AddressSanitizer the scan over the text also brings its shadow in: an eighth of it.
    QVERIFY2(growth <= 16 * PeakMemory::kMiB,
             qPrintable(QStringLiteral("grew by %1 MiB").arg(growth / PeakMemory::kMiB)));
}

// refresh() stores the registration first and tests the disk afterwards. A file system error
// therefore reaches the caller with the application item already updated, unlike a discovery
// error, which changes nothing.
void TestDiscovery::presenceErrorAfterTheApplicationItem()
{
    ProbeDouble probe;
    DocumentsDouble docs(kDocuments);
    InstallationState state(probe, docs);
    state.initialise();
    // Set after initialise(), which tests the same path and would already throw.
    probe.failing = {defaultPathFor(ComponentType::aax)};
    AssetPack pack = scriptPack();
    RunnerDouble runner;
    runner.results = {scriptAnswer(0, QStringLiteral("{\"UninstallString\":\"u.exe\"}"))};
    QVERIFY_THROWS_EXCEPTION(FileSystemError, testing::await(state.refresh(runner)));
    QVERIFY(state.applicationItem->present);
    QCOMPARE(*state.applicationItem->uninstallString, QStringLiteral("u.exe"));
}

void TestDiscovery::missingScriptChangesNothing()
{
    ProbeDouble probe;
    DocumentsDouble docs(kDocuments);
    InstallationState state(probe, docs);
    state.initialise();
    // A pack that lacks the named script.
    AssetPack pack = scriptPack(QStringLiteral("discover-tolvan.ps1"));
    RunnerDouble runner;
    // The runner gets the address of the pack, so the pack has to outlive its use.
    runner.pack = &pack;
    try {
        testing::await(state.refresh(runner));
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Asset discover-tolvan.ps1 not found in pack"));
    }
    // The script is looked up before anything is run, so no call is recorded.
    QVERIFY(runner.calls.isEmpty());
    // Still without a value, as initialise() left it. An empty string here would mean that a
    // discovery had answered.
    QVERIFY(!state.applicationItem->uninstallString);

    RunnerDouble failing;
    // The other way to get no answer: the script is there, but the process does not start.
    failing.failWith = QStringLiteral("pwsh could not be started");
    QVERIFY_THROWS_EXCEPTION(Error, testing::await(state.refresh(failing)));
    QVERIFY(!state.applicationItem->uninstallString);
}

// One state goes through a series of registries: registered, unreadable, missing, empty. The order
// matters, because the two errors in the middle are checked against the "present" that the first
// run stored.
void TestDiscovery::realDiscoveryThroughPowerShell()
{
    QVERIFY(preparePowerShell());
    WineSandbox box;
    QVERIFY(box.registerProduct(QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\"")));
    // Used for its file name only; the file is removed and replaced below and is not opened
    // through this object.
    QFile reg(box.prefix() + QStringLiteral("/system.reg"));
    DocumentsDouble docs(kDocuments);
    InstallationState state(platform::nativeFileSystem(), docs);
    state.initialise();
    AssetPack pack = scriptPack();
    PowerShellRunner runner(pack, testPowerShell());
    QVERIFY(testing::await(state.refresh(runner)));
    QVERIFY(state.applicationItem->present);
    QCOMPARE(*state.applicationItem->uninstallString,
             QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\""));

    // A registry that cannot be read (every read of this file fails with an I/O error): the
    // script ends with 1, and that is an error, not "not installed"; the state stays as it was.
    QVERIFY(QFile::remove(reg.fileName()));
    // Linux only: reading this file from its start fails because nothing is mapped at address 0.
    // Taking away permissions would not do, as root can read such a file anyway.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), reg.fileName()));
    try {
        testing::await(state.refresh(runner));
        QFAIL("an unreadable registry gave an answer");
    } catch (const DiscoveryError& e) {
        QCOMPARE(e.exitCode(), 1);
        QVERIFY2(e.message().startsWith(QStringLiteral("The discovery script ended with exit code 1: "
                                                       "discover-tolvan: ")),
                 qPrintable(e.message()));
    }
    // Still the answer of the first run.
    QVERIFY(state.applicationItem->present);

    // No registry file at all: no Wine prefix (a mistyped WINEPREFIX), which answers nothing. The
    // error names the folder, and the state stays as it was.
    QVERIFY(QFile::remove(reg.fileName()));
    try {
        testing::await(state.refresh(runner));
        QFAIL("a folder without system.reg gave an answer");
    } catch (const DiscoveryError& e) {
        QVERIFY2(e.message().contains(box.prefix() + QStringLiteral(" is not a Wine prefix")), qPrintable(e.message()));
    }
    QVERIFY(state.applicationItem->present);

    // An empty registry: nothing registered, not installed.
    QVERIFY(box.writeRegistry(QStringLiteral("system.reg"), QString()));
    // Now the state does change. The sandbox holds a registration but no product folders, so once
    // that is gone nothing is left to count as installed.
    QVERIFY(!testing::await(state.refresh(runner)));
    QVERIFY(!state.applicationItem->present);
    QCOMPARE(*state.applicationItem->uninstallString, QString());

    // PowerShell that cannot be started is an error as well.
    PowerShellRunner missing(pack, box.prefix() + QStringLiteral("/no-such-pwsh"));
    QVERIFY_THROWS_EXCEPTION(Error, testing::await(state.refresh(missing)));
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
