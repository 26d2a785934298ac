// The three packed scripts, run with real PowerShell against a sandbox Wine prefix.
#include "install/discovery.h"
#include "platform/platform.h"
#include "pwshenv.h"
#include "sandbox.h"
#include "taskwait.h"
#include "runner/powershellrunner.h"
#include "uninstall/uninstall.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#endif
#include <filesystem>

using namespace tolvan;

namespace {

const QString kUninstallKey =
    QStringLiteral("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\");
const QString kWowKey =
    QStringLiteral("Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\");

ScriptResult runPacked(const QString& name, const QStringList& args)
{
    AssetPack none;
    PowerShellRunner runner(none, testPowerShell());
    return testing::await(runner.runText(readText(packedScriptPath(name)), args));
}

void writeRegistry(const WineSandbox& box, const QString& file, const QString& body)
{
    QVERIFY(box.writeRegistry(file, body));
}

QString section(const QString& key, const QStringList& values)
{
    return QStringLiteral("[%1] 1700000000\n#time=1d9f\n").arg(key) + values.join(QLatin1Char('\n')) +
           QStringLiteral("\n\n");
}

// Stand-ins for wine and wineserver: wine records its arguments, one a line, prints a line and
// exits with 7; wineserver records its arguments and the prefix, after a pause that the script must
// wait out, and prints a line too. Both append to "log" in order. What they print must not change
// the exit code the script hands on. With `wineSeconds` or `serverSeconds`, that program works that
// long first (an uninstaller at work, a prefix with a program still running), its process ids in
// "wine.pid" or "wineserver.pid", and logs "<name> finished" once it is done.
QString fakeWine(const QTemporaryDir& dir, int wineSeconds = 0, int serverSeconds = 0)
{
    const auto write = [&](const QString& name, const QByteArray& body) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(body);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    const auto work = [](const char* name, int seconds) {
        if (seconds <= 0)
            return QByteArray();
        return QStringLiteral("echo $$ > \"$d/%1.pid\"\nsleep %2 &\necho $! >> \"$d/%1.pid\"\nwait $!\n"
                              "echo '%1 finished' >> \"$d/log\"\n")
            .arg(QLatin1String(name))
            .arg(seconds)
            .toUtf8();
    };
    write(QStringLiteral("wine"), "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                                  "echo wine >> \"$d/log\"\necho 'wine printed this'\n" +
                                      work("wine", wineSeconds) + "exit 7\n");
    write(QStringLiteral("wineserver"), "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nsleep 1\n" +
                                            work("wineserver", serverSeconds) +
                                            "echo \"wineserver $* $WINEPREFIX\" >> \"$d/log\"\n"
                                            "echo 'wineserver printed this'\n");
    return dir.path();
}

// The processes a stand-in of fakeWine() left at work, by the ids it wrote to "<name>.pid": whether
// the first (the stand-in itself) still runs, then all of them ended.
bool endStandIn(const QTemporaryDir& dir, const char* name)
{
    const QStringList ids =
        readText(dir.filePath(QLatin1String(name) + QStringLiteral(".pid"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    bool running = false;
#ifndef Q_OS_WIN
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const pid_t id = static_cast<pid_t>(ids[i].trimmed().toLong());
        if (id <= 0)
            continue;
        if (i == 0)
            running = ::kill(id, 0) == 0;
        ::kill(id, SIGTERM);
    }
#endif
    return running;
}



// How a script is run by an account without privileges over the sandbox: permissions are then
// obeyed, as they are not for root. As root, the prefix is handed to "nobody" and the script runs
// as that user, with a home folder of its own; as anyone else, as that user.
struct UnprivilegedRun {
    QTemporaryDir home;
    QStringList command; // put before the program
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    bool ready = true;

    explicit UnprivilegedRun(const WineSandbox& box)
    {
#ifndef Q_OS_WIN
        namespace fs = std::filesystem;
        if (geteuid() != 0)
            return;
        const passwd* nobody = getpwnam("nobody");
        ready = nobody != nullptr;
        if (!ready)
            return;
        const fs::path prefix = box.prefix().toStdString();
        ready = lchown(prefix.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
        for (const auto& entry : fs::recursive_directory_iterator(prefix))
            ready = ready && lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
        ready = ready && chown(home.path().toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) == 0;
        environment.insert(QStringLiteral("HOME"), home.path());
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(nobody->pw_uid)
                << QStringLiteral("--regid=%1").arg(nobody->pw_gid) << QStringLiteral("--clear-groups")
                << QStringLiteral("--");
#else
        Q_UNUSED(box);
#endif
    }
};

// Everything under a folder as it stands, links not followed: path, type, permission bits, link
// target and content. Entries under `skip` are left out.
QStringList snapshot(const QString& root, const QStringList& skip = {})
{
    namespace fs = std::filesystem;
    QStringList lines;
    const fs::path base = root.toStdString();
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const QString rel = QString::fromStdString(it->path().lexically_relative(base).generic_string());
        const bool skipped = std::any_of(skip.begin(), skip.end(), [&](const QString& s) {
            return rel == s || rel.startsWith(s + QLatin1Char('/'));
        });
        if (skipped) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        const fs::file_status st = it->symlink_status();
        QString line = rel + QStringLiteral(" type=%1 mode=%2")
                                 .arg(static_cast<int>(st.type()))
                                 .arg(static_cast<unsigned>(st.permissions()), 0, 8);
        if (fs::is_symlink(st)) {
            line += QStringLiteral(" -> ") + QString::fromStdString(fs::read_symlink(it->path()).string());
        } else if (fs::is_regular_file(st)) {
            QFile f(QString::fromStdString(it->path().string()));
            f.open(QIODevice::ReadOnly);
            line += QStringLiteral(" content=") + QString::fromLatin1(f.readAll().toHex());
        }
        lines.append(line);
    }
    lines.sort();
    return lines;
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(preparePowerShell()); }
    void scriptsUseOnlyWindowsPowerShell51();
    void ps51CheckFindsWhatItIsFor_data();
    void ps51CheckFindsWhatItIsFor();
    void wineUserFolders_data();
    void wineUserFolders();
    void wineLayer_data();
    void wineLayer();
    void discovery_data();
    void discovery();
    void discoveryEscapesNonAscii();
    void noWinePrefixIsNoAnswer_data();
    void noWinePrefixIsNoAnswer();
    void scriptsWriteUtf8_data();
    void scriptsWriteUtf8();
    void uninstallCommandForms_data();
    void uninstallCommandForms();
    void orphanedRegistration_data();
    void orphanedRegistration();
    void unlistableFolderIsNoProof();
    void prefixEnvironmentFromItsRegistry();
    void sameAnswerInEveryLanguage_data();
    void sameAnswerInEveryLanguage();
    void handOffCopiesWaitedFor();
    void handOffWaitIsBounded_data();
    void handOffWaitIsBounded();
    void unansweredWmiEndsTheScript();
    void uninstallerWaitIsBounded_data();
    void uninstallerWaitIsBounded();
    void windowsWaitIsBounded_data();
    void windowsWaitIsBounded();
    void deletionNeverFollowsLinks();
    void deletionOfAwkwardPaths();
    void deletionChangesNothingOutsideItsList_data();
    void deletionChangesNothingOutsideItsList();
    void oneBadPathDoesNotStopTheOthers();
    void deletionWalksWhatThePlatformRefuses_data();
    void deletionWalksWhatThePlatformRefuses();
    void hostilePathListsDeleteAndRunNothing_data();
    void hostilePathListsDeleteAndRunNothing();
};

namespace {

// $USER as a row sets it (nothing: unset), and the login whose folders Wine uses then.
struct WineUserCase {
    const char* tag;
    std::optional<QByteArray> user;
    QString login;
};

QList<WineUserCase> wineUserCases()
{
    QByteArray account; // the name of this process's account
#ifndef Q_OS_WIN
    if (const passwd* pw = getpwuid(getuid()))
        account = pw->pw_name;
#endif
    return {{"unset", std::nullopt, QString::fromLocal8Bit(account)},
            {"empty", QByteArray(), QString::fromLocal8Bit(account)},
            {"the account's name", account, QString::fromLocal8Bit(account)},
            {"another name", QByteArray("tolvan-probe"), QStringLiteral("tolvan-probe")}};
}

struct LayerCase {
    QString tag;
    QString expression;
    QString expected;
};

QList<LayerCase> wineLayerCases()
{
    QList<LayerCase> cases;
    // A PowerShell expression over the layer's functions, and what it must give. Paths are mapped
    // into the prefix /p exactly as the program maps them (platform::hostPath).
    qputenv("WINEPREFIX", "/p");
    auto mapped = [](const QString& windowsPath) {
        const std::optional<std::filesystem::path> host = platform::hostPath(windowsPath);
        return host ? QString::fromStdString(host->generic_string()) : QStringLiteral("nothing");
    };
    // A PowerShell string constant of a text.
    auto literal = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    };
    // An expression's value, or "nothing" for $null.
    auto orNothing = [](const QString& expression) {
        return QStringLiteral("$r = %1; if ($null -eq $r) { 'nothing' } else { $r }").arg(expression);
    };
    // The scripts' one mapping, ConvertTo-HostPath, in both of its forms: under Wine they are one.
    auto mapping = [&](const QString& windowsPath) {
        return QStringLiteral("$h = ConvertTo-HostPath %1; $e = ConvertTo-HostPath %1 -Extended; "
                              "if ($h -cne $e) { 'the forms differ: ' + $e } elseif ($null -eq $h) { 'nothing' } else { $h }")
            .arg(literal(windowsPath));
    };
    for (const QString& path : {QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3"),
                                QStringLiteral("c:/users/ann/./AppData//Roaming/"),
                                QStringLiteral("C:\\a\\..\\..\\..\\b"), QStringLiteral("D:\\o'brien\\x"),
                                QStringLiteral("\\\\server\\share\\a"), QStringLiteral("relative\\path"),
                                QStringLiteral("C:")})
        cases.append({QStringLiteral("map ") + path, mapping(path), mapped(path)});
    cases.append({"prefix from WINEPREFIX", "$env:WINEPREFIX = '/else/where'; Get-WinePrefix", "/else/where"});
    cases.append({"prefix by default", "$env:WINEPREFIX = ''; Get-WinePrefix", QDir::homePath() + QStringLiteral("/.wine")});
    cases.append({"UNC root", "(Split-WindowsPath '\\\\srv\\share\\a\\..\\b').Root + '|' + "
                                 "((Split-WindowsPath '\\\\srv\\share\\a\\..\\b').Elements -join '|')"
                              , "\\\\srv\\share|b"});
    const std::pair<const char*, const char*> strings[] = {
        {"plain", "plain"},           {"a\\nb", "a\nb"},        {"a\\rb", "a\rb"},
        {"a\\tb", "a\tb"},         {"\\101\\102", "AB"},   {"\\x41\\x00e9", "A\u00e9"},
        {"\\a\\b\\e\\f\\v", "\a\b\x1b\f\v"},  {"\\\\ \\\"", "\\ \""},
        {"\\q", "q"},               {"\\xz\\9", "z9"},
        // Only doubled backslashes and quotes, then an escape that needs the decoder.
        {"\\\\\\\"\\\\x41", "\\\"\\x41"}, {"\\\\\\\"\\\\\\x41", "\\\"\\A"},
        // A backslash before a combining mark: a search by culture would not see it.
        {"\\\xcc\x81", "\xcc\x81"}, {"\\\\\\\xcc\x81", "\\\xcc\x81"}};
    for (const auto& [stored, text] : strings)
        cases.append({QStringLiteral("decode ") + QString::fromUtf8(stored),
                      QStringLiteral("ConvertFrom-WineString '%1'").arg(QString::fromUtf8(stored)),
                      QString::fromUtf8(text)});

    // The mapping's Windows forms, with Test-OnWindows answering yes: the path as it stands, or
    // with -Extended its extended form, resolved here since that form is not resolved by Windows.
    const std::tuple<const char*, const char*, const char*> windowsForms[] = {
        {"C:\\a\\..\\b", "", "C:\\a\\..\\b"},
        {"tools\\u.exe", "", "tools\\u.exe"},
        {"c:/a/../../b/./c", "-Extended", "\\\\?\\c:\\b\\c"},
        {"\\\\srv\\share\\a\\..\\b", "-Extended", "\\\\?\\UNC\\srv\\share\\b"},
        {"tools\\u.exe", "-Extended", "nothing"}};
    for (const auto& [path, form, expected] : windowsForms)
        cases.append({QStringLiteral("on Windows %1 %2").arg(QString::fromLatin1(path), QString::fromLatin1(form)),
                      QStringLiteral("& { function Test-OnWindows { $true }; %1 }")
                          .arg(orNothing(QStringLiteral("ConvertTo-HostPath %1 %2")
                                             .arg(literal(QString::fromLatin1(path)), QString::fromLatin1(form)))),
                      QString::fromLatin1(expected)});

    // The product's name, as discovery finds it and the uninstall script checks an orphaned key.
    const std::pair<const char*, bool> names[] = {
        {"TOLVAN", true},          {"Tolvan version 2.0", true},  {"tolvan v1.2-beta", true},
        {"TOLVAN VERSION 2", true}, {" TOLVAN 1.4.2 ", true},     {"TOLVAN Presets Pack", false},
        {"My TOLVAN", false},      {"TOLVANS", false},            {"TOLVAN version", false},
        {"TOLVAN 1.0 beta", false}, {"", false}};
    for (const auto& [name, matches] : names)
        cases.append({QStringLiteral("name '%1'").arg(QString::fromLatin1(name)),
                      QStringLiteral("Test-TolvanName %1").arg(literal(QString::fromLatin1(name))),
                      matches ? QStringLiteral("True") : QStringLiteral("False")});
    cases.append({"name between wide spaces", "Test-TolvanName ([string][char]0xA0 + 'TOLVAN 1.0' + [char]0x3000)", "True"});
    // The Kelvin sign is a "k" to a case-insensitive match in any language: not a letter of a version.
    cases.append({"name with a Kelvin sign", "Test-TolvanName ('TOLVAN 1.' + [char]0x212A)", "False"});
    cases.append({"name in Turkish",
                  "$c = [cultureinfo]::CurrentCulture; try { [cultureinfo]::CurrentCulture = 'tr-TR'; "
                  "[string](Test-TolvanName 'TOLVAN VERSION 2') + (Test-TolvanName 'tolvan version 2') } "
                  "finally { [cultureinfo]::CurrentCulture = $c }",
                  "TrueTrue"});

    // One key of a registry file read: its string values by lower-case name, "name=value" in order.
    auto keyText = [&](const QStringList& lines) {
        QStringList quoted;
        for (const QString& line : lines)
            quoted.append(literal(line));
        return QStringLiteral("(@(%1) -join \"`n\")").arg(quoted.join(QLatin1Char(',')));
    };
    const QString listed = QStringLiteral("if ($null -eq $v) { 'nothing' } else { "
                                          "(@($v.Keys) | Sort-Object | ForEach-Object { $_ + '=' + $v[$_] }) -join '|' }");
    const std::tuple<const char*, QString, QStringList> keys[] = {
        {"each kind of string, and no other value",
         QStringLiteral("displayname=TOLVAN 1.0|hex1=TO|hex2=C:\\u|path=%ProgramFiles%\\Q"),
         {"[Software\\\\Tolvan] 1700000000", "#time=1d9f", "\"DisplayName\"=\"TOLVAN 1.0\"",
          "\"Path\"=str(2):\"%ProgramFiles%\\\\Q\"", "\"Hex1\"=hex(1):54,00,4f,00",
          "\"Hex2\"=hex(2):43,00,3a,00,5c,00,\\", "  75,00,00,00", "\"Size\"=dword:00000010",
          "\"Bin\"=hex:01,02,\\", "  03", "\"Multi\"=hex(7):41,00,00,00,00,00", "@=\"default\""}},
        {"names in any letter case, the last counts",
         QStringLiteral("displayname=b|quote=say \"x\" \\ \u00e9"),
         {"[T] 1", "\"DISPLAYNAME\"=\"a\"", "\"displayName\"=\"b\"",
          "\"Quote\"=\"say \\\"x\\\" \\\\ \\x00e9\""}},
        {"lines cut short", QStringLiteral("ok=yes"),
         {"[T] 1", "\"Cut\"=\"short", "\"Odd", "\"Tail\"=\"cut short\\", "\"Bad\"=hex(2):zz,00",
          "\"Ok\"=\"yes\""}}};
    for (const auto& [tag, expected, lines] : keys)
        cases.append({QStringLiteral("registry key: ") + QString::fromLatin1(tag),
                      QStringLiteral("$v = Read-WineKeyValues %1; ").arg(keyText(lines)) + listed, expected});
    // A key found in the prefix's registry file by its path, in any letter case, and no other.
    const QStringList systemReg{"WINE REGISTRY Version 2", "",
                                "[Software\\\\Quellmark\\\\Sub] 1", "\"A\"=\"sub\"", "",
                                "[Software\\\\Quellmark] 1", "\"A\"=\"top\"", "",
                                "[Software\\\\Quellmark2] 1", "\"A\"=\"other\""};
    const std::tuple<const char*, const char*, const char*> lookups[] = {
        {"system.reg", "SOFTWARE\\QUELLMARK", "a=top"},
        {"system.reg", "Software\\Nothing", "nothing"},
        {"user.reg", "Software\\Quellmark", "nothing"}};
    for (const auto& [file, key, expected] : lookups)
        cases.append({QStringLiteral("registry file %1 %2").arg(QString::fromLatin1(file), QString::fromLatin1(key)),
                      QStringLiteral("$d = [IO.Path]::Combine([IO.Path]::GetTempPath(), [guid]::NewGuid().ToString()); "
                                     "[void][IO.Directory]::CreateDirectory($d); $env:WINEPREFIX = $d; try { "
                                     "[IO.File]::WriteAllText([IO.Path]::Combine($d, 'system.reg'), %1); "
                                     "$v = Get-WineKeyValues %2 %3; ")
                              .arg(keyText(systemReg), literal(QString::fromLatin1(file)),
                                   literal(QString::fromLatin1(key))) +
                          listed + QStringLiteral(" } finally { [IO.Directory]::Delete($d, $true) }"),
                      QString::fromLatin1(expected)});

    // wine and wineserver: the first program of the name on the PATH.
    static QTemporaryDir bins;
    for (const char* program : {"first/wine", "second/wine", "second/wineserver"}) {
        QDir(bins.path()).mkpath(QString::fromLatin1(program).section(QLatin1Char('/'), 0, 0));
        QFile f(bins.filePath(QString::fromLatin1(program)));
        if (f.open(QIODevice::WriteOnly))
            f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    QDir(bins.path()).mkpath(QStringLiteral("empty"));
    // A file of the name that may not be run, and a folder of the name: a shell passes both over.
    QDir(bins.path()).mkpath(QStringLiteral("plain/wineserver"));
    QFile plain(bins.filePath(QStringLiteral("plain/wine")));
    if (plain.open(QIODevice::WriteOnly))
        plain.write("not a program\n");
    plain.close();
    const QString both = bins.filePath(QStringLiteral("first")) + QLatin1Char(':') + bins.filePath(QStringLiteral("second"));
    const QString plainFirst = bins.filePath(QStringLiteral("plain")) + QLatin1Char(':') + both;
    const std::tuple<QString, const char*, QString> programs[] = {
        {both, "wine", bins.filePath(QStringLiteral("first/wine"))},
        {both, "wineserver", bins.filePath(QStringLiteral("second/wineserver"))},
        {plainFirst, "wine", bins.filePath(QStringLiteral("first/wine"))},
        {plainFirst, "wineserver", bins.filePath(QStringLiteral("second/wineserver"))},
        {bins.filePath(QStringLiteral("empty")), "wine", QStringLiteral("nothing")}};
    for (const auto& [path, program, expected] : programs)
        cases.append({QStringLiteral("program %1 on %2").arg(QString::fromLatin1(program), path),
                      QStringLiteral("$saved = $env:PATH; try { $env:PATH = %1; %2 } finally { $env:PATH = $saved }")
                          .arg(literal(path), orNothing("Find-WineProgram " + literal(QString::fromLatin1(program)))),
                      expected});

    // The user whose folders the prefix's programs use, by Wine's rule: $USER when it is set and not
    // empty, else the account's name. The program (platform::nativeDocuments) must give the same
    // answer for each row.
    for (const WineUserCase& c : wineUserCases()) {
        const QString as = QStringLiteral("$saved = $env:USER; try { $env:USER = %1; %2 } finally { $env:USER = $saved }");
        const QString user = c.user ? literal(QString::fromLocal8Bit(*c.user)) : QStringLiteral("$null");
        cases.append({QStringLiteral("documents with USER %1").arg(QLatin1String(c.tag)),
                      as.arg(user, QStringLiteral("(Get-WineProfile) + '\\Documents'")),
                      QStringLiteral("C:\\users\\%1\\Documents").arg(c.login)});
        cases.append({QStringLiteral("roaming with USER %1").arg(QLatin1String(c.tag)),
                      as.arg(user, QStringLiteral("(Get-WineProfile) + '\\AppData\\Roaming'")),
                      QStringLiteral("C:\\users\\%1\\AppData\\Roaming").arg(c.login)});
    }
    qunsetenv("WINEPREFIX");
    return cases;
}

} // namespace

void TestScripts::wineLayer_data()
{
    // A PowerShell expression over the layer's functions, and what it must give.
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    for (const LayerCase& c : wineLayerCases())
        QTest::newRow(qPrintable(c.tag)) << c.expression << c.expected;
}

// The program's side of the layer's rows "documents/roaming with USER ...": the same folders.
void TestScripts::wineUserFolders_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("login");
    for (const WineUserCase& c : wineUserCases())
        QTest::newRow(c.tag) << c.user.has_value() << c.user.value_or(QByteArray()) << c.login;
}

void TestScripts::wineUserFolders()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, user);
    QFETCH(QString, login);
    const std::optional<QByteArray> saved =
        qEnvironmentVariableIsSet("USER") ? std::optional<QByteArray>(qgetenv("USER")) : std::nullopt;
    if (set)
        qputenv("USER", user);
    else
        qunsetenv("USER");
    const QString documents = platform::nativeDocuments().documentsFolder();
    const std::optional<QString> roaming = platform::nativeDocuments().roamingFolder();
    if (saved)
        qputenv("USER", *saved);
    else
        qunsetenv("USER");
    QCOMPARE(documents, QStringLiteral("C:\\users\\%1\\Documents").arg(login));
    QCOMPARE(roaming, std::optional<QString>(QStringLiteral("C:\\users\\%1\\AppData\\Roaming").arg(login)));
}

void TestScripts::wineLayer()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    const QString layer = readText(QStringLiteral(TOLVAN_SOURCE_DIR "/assets/layer/wine-prefix.ps1"));
    // Every packed script carries the layer exactly once, word for word.
    for (const char* name : {"discover-tolvan.ps1", "uninstall-elevated.ps1", "delete-items.ps1"}) {
        const QString script = readText(packedScriptPath(QString::fromLatin1(name)));
        QCOMPARE(script.count(layer), 1);
        QCOMPARE(script.count(QStringLiteral("function ConvertFrom-WineString")), 1);
    }
    // All rows in one PowerShell process (a start costs seconds): each expression's result on a
    // line of its own, as Base64 of its UTF-8.
    static QHash<QString, QString> results;
    if (results.isEmpty()) {
        QString script = layer + QStringLiteral("\n$ErrorActionPreference = 'Stop'\nSet-StrictMode -Version 2\n");
        QStringList expressions;
        for (const LayerCase& c : wineLayerCases())
            expressions.append(c.expression);
        for (const QString& e : expressions)
            script += QStringLiteral("$env:WINEPREFIX = '/p'\n[Console]::Out.WriteLine([Convert]::ToBase64String("
                                     "[Text.Encoding]::UTF8.GetBytes([string]$(%1))))\n")
                          .arg(e);
        AssetPack none;
        PowerShellRunner runner(none, testPowerShell());
        const ScriptResult r = testing::await(runner.runText(script, {}));
        QVERIFY2(r.exitCode == 0, qPrintable(r.standardError));
        const QStringList lines = r.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expressions.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            results.insert(expressions[i], QString::fromUtf8(QByteArray::fromBase64(lines[i].trimmed().toLatin1())));
    }
    QVERIFY(results.contains(expression));
    QCOMPARE(results.value(expression), expected);
}

namespace {

// A case of check-ps51.ps1: a script (on the Windows path unless it says otherwise) and what the
// check must find in it, or nothing.
struct Ps51Case {
    const char* tag;
    const char* script;
    const char* finding; // empty: no finding at all
};

QList<Ps51Case> ps51Cases()
{
    QList<Ps51Case> cases{
        // Syntax that Windows PowerShell 5.1 lacks, and comparisons by the machine's language.
        {"??", "$a = $b ?? 1", "QuestionQuestion"},
        {"$IsWindows", "if ($IsWindows) { $x = 1 }", "$IsWindows"},
        {"ternary", "$x = $true ? 1 : 2", "QuestionMark"},
        {"&&", "Get-Item x && Get-Item y", "AndAnd"},
        {"-Parallel", "1..2 | ForEach-Object -Parallel { $_ }", "-Parallel"},
        {"?.", "${c}?.Name", "QuestionDot"},
        {"IndexOf by language", "$i = 'x'.IndexOf('%')",
         "'x'.IndexOf('%') compares by the machine's language"},
        {"-match by language", "$m = 'TOLVAN' -match 'tolvan'", "'TOLVAN' -match 'tolvan' ignores case"},
        {"IgnoreCase alone", "$r = [regex]::IsMatch('A', 'a', 'IgnoreCase')",
         "IgnoreCase without CultureInvariant"},
        {"Contains(char)", "$h = 'x'.Contains([char]'x')",
         "'x'.Contains([char]'x') is not in .NET Framework 4.8"},
        // What is ordinal, or has no letters to compare, passes.
        {"ordinal", "$ok = 'x'.IndexOf([char]'%') + 'x'.StartsWith('y', [StringComparison]::Ordinal)", ""},
        {"no letters", "$ok2 = 'TOLVAN' -cmatch '[Tt]olvan' -or 'a b' -split ' '", ""},
    };
#ifdef TOLVAN_PS51_REFERENCE
    cases += QList<Ps51Case>{
        // .NET that Windows PowerShell 5.1's .NET Framework 4.8 lacks, and cmdlets and parameters
        // that 5.1 lacks.
        {"Encoding.Latin1", "$e = [Text.Encoding]::Latin1",
         "System.Text.Encoding has no static property or field Latin1 in .NET Framework 4.8"},
        {"Contains(char) bound", "$c = 'a'.Contains([char]'b')",
         "binds System.String.Contains(System.Char) on .NET 10, which .NET Framework 4.8 lacks"},
        {"Path.Join", "$j = [IO.Path]::Join('a', 'b')", "System.IO.Path has no Join in .NET Framework 4.8"},
        {"Start-Sleep -Duration", "Start-Sleep -Duration ([timespan]::FromSeconds(1))",
         "Start-Sleep has no parameter -Duration in Windows PowerShell 5.1"},
        {"-ProgressAction", "Get-Process -ProgressAction SilentlyContinue",
         "Windows PowerShell 5.1 has no common parameter -ProgressAction"},
        {"Split on a string", "$s = 'a, b'.Split(', ')", "there a string splits on each of its characters"},
        {"member of .NET Core on a variable", "$l = $text.ReplaceLineEndings()",
         "ReplaceLineEndings is a member of System.String in .NET 10 but of none of the everyday types"},
        {"char overload on a variable", "$y = $text.StartsWith([char]'b')",
         "if the receiver is a System.String (its type is not evident here), this binds "
         "System.String.StartsWith(System.Char)"},
        {"overload of .NET Core on a variable", "$process.Kill($true)",
         "if the receiver is a System.Diagnostics.Process (its type is not evident here), this binds "
         "System.Diagnostics.Process.Kill(System.Boolean)"},
        {"what a method returns", "[System.Diagnostics.Process]::GetCurrentProcess().Kill($true)",
         "GetCurrentProcess().Kill($true): binds System.Diagnostics.Process.Kill(System.Boolean)"},
        {"typed parameter",
         "function Test-Suffix([string]$Name) { return $Name.EndsWith([char]'x') }\n$t = Test-Suffix 'a'",
         "$Name.EndsWith([char]'x'): binds System.String.EndsWith(System.Char)"},
        {"accelerator", "$v = [semver]'1.0.0'",
         "[semver] is not a type of .NET Framework 4.8 or Windows PowerShell 5.1"},
        {"cmdlet", "$j = 'a', 'b' | Join-String -Separator ','",
         "Join-String is not a cmdlet of Windows PowerShell 5.1"},
        {"parameter sets", "Get-Process -Name x -Id 1", "-Id of Get-Process shares no parameter set"},
        {"New-Object", "$q = New-Object 'System.Collections.Generic.PriorityQueue[string,int]'",
         "[System.Collections.Generic.PriorityQueue`2] is not a type of .NET Framework 4.8"},
        {"assembly not loaded", "$h = [System.Web.HttpUtility]::UrlEncode('a b')",
         "[System.Web.HttpUtility] is in System.Web.dll, which Windows PowerShell 5.1 loads only on "
         "Add-Type -AssemblyName"},
        // What 4.8 and 5.1 have pass.
        {"Path.Combine", "$p = [IO.Path]::Combine('a', 'b')", ""},
        {"Contains(string)", "$c = 'a'.Contains('b')", ""},
        {"Split on a character", "$s = 'a,b'.Split(',')", ""},
        {"number of another width", "$t = [timespan]::FromMinutes(15)", ""},
        {"char to params char[]", "$x = 'a'.Trim([char]'a')", ""},
        {"parameter prefix and alias", "Start-Sleep -Milli 5; sleep -s 0; Get-Process -ea SilentlyContinue",
         ""},
        {"assembly the script loads",
         "Add-Type -AssemblyName System.Web\n$h = [System.Web.HttpUtility]::UrlEncode('a b')", ""},
        // On the Wine path anything goes; what is not shown to be on it is on the Windows path.
        {"else of Test-OnWindows", "if (Test-OnWindows) { $e = 1 } else { $e = [Text.Encoding]::Latin1 }",
         ""},
        {"-not Test-OnWindows",
         "if (-not (Test-OnWindows)) { Start-Sleep -Duration ([timespan]::FromSeconds(1)) }", ""},
        {"after the Windows return",
         "function Get-Joined { if (Test-OnWindows) { return 'a' }; return [IO.Path]::Join('a', 'b') }\n"
         "$t = Get-Joined",
         ""},
        {"function of the Wine path",
         "function Get-Latin1 { return [Text.Encoding]::Latin1 }\n"
         "if (Test-OnWindows) { $t = $null } else { $t = Get-Latin1 }",
         ""},
        {"function of both paths",
         "function Get-Latin1 { return [Text.Encoding]::Latin1 }\n"
         "if (Test-OnWindows) { $t = Get-Latin1 } else { $t = Get-Latin1 }",
         "no static property or field Latin1"},
        {"condition that proves nothing",
         "if ($env:X -and (Test-OnWindows)) { $e = 1 } else { $e = [Text.Encoding]::Latin1 }",
         "no static property or field Latin1"},
        {"return that may not come",
         "function Get-Joined {\n"
         "    if (Test-OnWindows) { if ($env:X) { return 'a' } }\n"
         "    return [IO.Path]::Join('a', 'b')\n"
         "}\n"
         "$t = Get-Joined",
         "System.IO.Path has no Join"},
    };
#endif
    return cases;
}

// One run of check-ps51.ps1 (a PowerShell start costs seconds, the reference's loading more) over
// the packed scripts and a file for each case, each case's file starting with the Wine layer's
// Test-OnWindows, the test by which the scripts part their Windows path from their Wine path.
// Where the build has restored the reference of .NET Framework 4.8 and Windows PowerShell 5.1
// (tests/CMakeLists.txt: ps51_reference), the check covers what the scripts use of .NET and of
// cmdlets too; elsewhere (Windows, whose tests run the scripts on 5.1 itself) only their syntax and
// comparisons.
struct Ps51Run {
    QString problem; // why the check could not run
    int exitCode = -1;
    QHash<QString, QStringList> findings; // by file
    QStringList strayLines;               // output that names no file of the run
    QString standardError;
    QHash<QString, QString> caseFiles; // by tag
};

const Ps51Run& ps51Run()
{
    static QTemporaryDir dir;
    static Ps51Run run;
    static bool done = false;
    if (done)
        return run;
    done = true;
#ifdef TOLVAN_PS51_REFERENCE
    if (!QFileInfo::exists(QStringLiteral(TOLVAN_PS51_REFERENCE "/reference.stamp"))) {
        run.problem =
            QStringLiteral("the reference assemblies are not restored in " TOLVAN_PS51_REFERENCE
                           ": ctest restores them (ps51_reference), as does scripts/make-ps51-reference");
        return run;
    }
#endif
    const QString layer = readText(QStringLiteral(TOLVAN_SOURCE_DIR "/assets/layer/wine-prefix.ps1"));
    const qsizetype from = layer.indexOf(QStringLiteral("function Test-OnWindows {"));
    const qsizetype to = layer.indexOf(QStringLiteral("\n}\n"), from);
    if (from < 0 || to < 0) {
        run.problem = QStringLiteral("no function Test-OnWindows in the Wine layer");
        return run;
    }
    const QString prelude = layer.mid(from, to + 3 - from);
    QStringList files{packedScriptPath(QStringLiteral("discover-tolvan.ps1")),
                      packedScriptPath(QStringLiteral("uninstall-elevated.ps1")),
                      packedScriptPath(QStringLiteral("delete-items.ps1"))};
    const QList<Ps51Case> cases = ps51Cases();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("case%1.ps1").arg(i));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write((prelude + QString::fromUtf8(cases[i].script) + QLatin1Char('\n')).toUtf8()) < 0) {
            run.problem = QStringLiteral("cannot write ") + file;
            return run;
        }
        files.append(file);
        run.caseFiles.insert(QString::fromUtf8(cases[i].tag), file);
    }
    QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-File"),
                          QStringLiteral(TOLVAN_SOURCE_DIR "/tests/check-ps51.ps1")};
#ifdef TOLVAN_PS51_REFERENCE
    arguments << QStringLiteral("-Reference") << QStringLiteral(TOLVAN_PS51_REFERENCE)
              << QStringLiteral("-Cmdlets") << QStringLiteral(TOLVAN_SOURCE_DIR "/tests/ps51-cmdlets.json");
#endif
    QProcess check;
    check.start(testPowerShell(), arguments + files);
    if (!check.waitForFinished(300000)) {
        run.problem = QStringLiteral("check-ps51.ps1 did not finish");
        return run;
    }
    run.exitCode = check.exitStatus() == QProcess::NormalExit ? check.exitCode() : -1;
    run.standardError = QString::fromUtf8(check.readAllStandardError());
    const QStringList lines =
        QString::fromUtf8(check.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const auto owner = std::find_if(files.cbegin(), files.cend(), [&](const QString& f) {
            return line.startsWith(f + QLatin1Char(':'));
        });
        if (owner == files.cend())
            run.strayLines.append(line);
        else
            run.findings[*owner].append(line);
    }
    return run;
}

} // namespace

void TestScripts::scriptsUseOnlyWindowsPowerShell51()
{
    // ASCII only: Windows PowerShell 5.1 reads a script file without a byte order mark in the
    // system's ANSI code page (PowerShell 6 and later read it as UTF-8), and ASCII reads the same
    // in both. The rule can go once the program no longer runs its scripts with Windows
    // PowerShell 5.1.
    const QStringList scripts{packedScriptPath(QStringLiteral("discover-tolvan.ps1")),
                              packedScriptPath(QStringLiteral("uninstall-elevated.ps1")),
                              packedScriptPath(QStringLiteral("delete-items.ps1"))};
    for (const QString& s : scripts) {
        QFile f(s);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(s));
        const QByteArray bytes = f.readAll();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            QVERIFY2(static_cast<unsigned char>(bytes[i]) < 0x80,
                     qPrintable(s + QStringLiteral(" has a non-ASCII byte")));
    }
    const Ps51Run& run = ps51Run();
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    // The cases' findings end the run with 1; anything else is the check's own failure.
    QVERIFY2(run.exitCode == 1 && run.strayLines.isEmpty(),
             qPrintable(QStringLiteral("exit code %1\n%2\n%3")
                            .arg(run.exitCode)
                            .arg(run.strayLines.join(QLatin1Char('\n')), run.standardError)));
    for (const QString& s : scripts) {
        QVERIFY2(!run.findings.contains(s), qPrintable(run.findings.value(s).join(QLatin1Char('\n'))));
#ifdef TOLVAN_PS51_REFERENCE
        // The check of what the script uses saw it, and told its Windows path from its Wine path:
        // a check that looked at nothing would find nothing too.
        const QRegularExpressionMatch counts =
            QRegularExpression(
                QStringLiteral("check-ps51-surface: %1: (\\d+) type names, (\\d+) member uses and (\\d+) "
                               "commands checked on the Windows path; (\\d+) on the Wine path exempt")
                    .arg(QRegularExpression::escape(s)))
                .match(run.standardError);
        QVERIFY2(counts.hasMatch(), qPrintable(run.standardError));
        for (int i = 1; i <= 4; ++i)
            QVERIFY2(counts.captured(i).toInt() > 0, qPrintable(counts.captured(0)));
#endif
    }
}

void TestScripts::ps51CheckFindsWhatItIsFor_data()
{
    QTest::addColumn<QString>("finding");
    for (const Ps51Case& c : ps51Cases())
        QTest::newRow(c.tag) << QString::fromUtf8(c.finding);
}

void TestScripts::ps51CheckFindsWhatItIsFor()
{
    QFETCH(QString, finding);
    const Ps51Run& run = ps51Run();
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    const QString file = run.caseFiles.value(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(!file.isEmpty());
    const QString found = run.findings.value(file).join(QLatin1Char('\n'));
    if (finding.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(finding),
                 qPrintable(QStringLiteral("no \"%1\" among:\n%2").arg(finding, found)));
}

void TestScripts::discovery_data()
{
    QTest::addColumn<QString>("systemReg"); // empty: the sandbox's own, empty
    QTest::addColumn<QString>("userReg");
    QTest::addColumn<QString>("expectedKey"); // empty: the answer that nothing is registered
    QTest::addColumn<QString>("expectedUninstall");

    const QString exe = QStringLiteral("\"\\\"C:\\\\Program Files\\\\Quellmark\\\\unins000.exe\\\"\"");
    const QString exeText = QStringLiteral("\"C:\\Program Files\\Quellmark\\unins000.exe\"");
    QTest::newRow("an empty registry") << QString() << QString() << QString() << QString();
    QTest::newRow("64-bit view") << section(kUninstallKey + QStringLiteral("{AB-12}"),
                                            {QStringLiteral("\"DisplayName\"=\"TOLVAN 1.4.2\""),
                                             QStringLiteral("\"Publisher\"=\"Quellmark\""),
                                             QStringLiteral("\"UninstallString\"=") + exe})
                                 << QString()
                                 << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AB-12}"
                                 << exeText;
    QTest::newRow("32-bit view only")
        << section(kWowKey + QStringLiteral("Tolvan_is1"),
                   {QStringLiteral("\"DisplayName\"=\"Tolvan version 2.0\""),
                    QStringLiteral("\"UninstallString\"=") + exe})
        << QString()
        << "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1"
        << exeText;
    QTest::newRow("expandable string")
        << section(kUninstallKey + QStringLiteral("T"),
                   {QStringLiteral("\"DisplayName\"=\"TOLVAN\""),
                    QStringLiteral("\"UninstallString\"=str(2):\"%ProgramFiles%\\\\Quellmark\\\\u.exe\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T"
        << "%ProgramFiles%\\Quellmark\\u.exe";
    QTest::newRow("per-user registration ignored")
        << section(kUninstallKey + QStringLiteral("Other"),
                   {QStringLiteral("\"DisplayName\"=\"Something else\"")})
        << section(kUninstallKey + QStringLiteral("T"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\""),
                                                         QStringLiteral("\"UninstallString\"=") + exe})
        << QString() << QString();
    QTest::newRow("names that are other products")
        << section(kUninstallKey + QStringLiteral("A"),
                   {QStringLiteral("\"DisplayName\"=\"TOLVAN Presets Pack\"")}) +
               section(kUninstallKey + QStringLiteral("B"),
                       {QStringLiteral("\"DisplayName\"=\"My TOLVAN\"")}) +
               section(kUninstallKey + QStringLiteral("C"), {QStringLiteral("\"Publisher\"=\"Quellmark\"")})
        << QString() << QString() << QString();
    QTest::newRow("Quellmark's registration before another view's")
        << section(kUninstallKey + QStringLiteral("Fake"), {QStringLiteral("\"DisplayName\"=\"TOLVAN 1.0\""),
                                                            QStringLiteral("\"Publisher\"=\"Someone\"")}) +
               section(kWowKey + QStringLiteral("Real"),
                       {QStringLiteral("\"DisplayName\"=\"tolvan v1.2-beta\""),
                        QStringLiteral("\"Publisher\"=\"Quellmark\""),
                        QStringLiteral("\"UninstallString\"=") + exe})
        << QString() << "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Real"
        << exeText;
    QTest::newRow("64-bit view before 32-bit view")
        << section(kWowKey + QStringLiteral("W"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\""),
                                                   QStringLiteral("\"Publisher\"=\"Quellmark\"")}) +
               section(kUninstallKey + QStringLiteral("N"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\""),
                                                             QStringLiteral("\"Publisher\"=\"Quellmark\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\N" << QString();
    // Wine keeps a string without its final NUL as bytes, long ones over several lines.
    QTest::newRow("strings stored as bytes")
        << section(kUninstallKey + QStringLiteral("Hex"),
                   {QStringLiteral("\"DisplayName\"=hex(1):54,00,4f,00,4c,00,56,00,41,00,4e,00"),
                    QStringLiteral("\"UninstallString\"=hex(2):43,00,3a,00,5c,00,75,00,2e,00,65,00,\\\n"
                                   "  78,00,65,00,00,00")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hex"
        << "C:\\u.exe";
    // Of two equal registrations the file's first is taken, whether its name is kept as text or as
    // bytes.
    QTest::newRow("the file's first of equal registrations")
        << section(kUninstallKey + QStringLiteral("Hex"),
                   {QStringLiteral("\"DisplayName\"=hex(1):54,00,4f,00,4c,00,56,00,41,00,4e,00")}) +
               section(kUninstallKey + QStringLiteral("Text"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hex" << QString();
    QTest::newRow("a subkey's values are not its key's")
        << section(kUninstallKey + QStringLiteral("T"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\"")}) +
               section(kUninstallKey + QStringLiteral("T\\\\Sub"),
                       {QStringLiteral("\"UninstallString\"=\"C:\\\\wrong.exe\"")}) +
               section(QStringLiteral("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstaller\\\\X"),
                       {QStringLiteral("\"DisplayName\"=\"TOLVAN\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\T" << QString();
    // Registry key names are not case-sensitive; Wine keeps the letter case they were made in.
    QTest::newRow("key names in another letter case")
        << section(kWowKey.toUpper() + QStringLiteral("Tolvan_is1"),
                   {QStringLiteral("\"DisplayName\"=\"TOLVAN\""), QStringLiteral("\"UninstallString\"=") + exe})
        << QString()
        << "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1"
        << exeText;
    // Value names are not case-sensitive either, also for a name kept as bytes.
    QTest::newRow("a name kept as bytes, its value name in small letters")
        << section(kUninstallKey + QStringLiteral("Hex"),
                   {QStringLiteral("\"displayname\"=hex(2):54,00,4f,00,4c,00,56,00,41,00,4e,00,00,00")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hex" << QString();
    // The uninstall keys' path written in another key's value is no key of its own, and the search
    // goes on past it.
    QTest::newRow("the path of a registration in a value")
        << section(QStringLiteral("Software\\\\Classes\\\\Shortcut"),
                   {QStringLiteral("@=\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\TOLVAN\"")}) +
               section(kUninstallKey + QStringLiteral("Tolvan_is1"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1" << QString();
    QTest::newRow("a malformed key hides nothing")
        << section(kUninstallKey + QStringLiteral("Broken"),
                   {QStringLiteral("\"DisplayName\"=\"TOLVAN 1.0"), QStringLiteral("\"Odd")}) +
               section(kUninstallKey + QStringLiteral("Good"),
                       {QStringLiteral("\"Note\"=\"cut short\\"),
                        QStringLiteral("\"DisplayName\"=\"TOLVAN 1.0\"")})
        << QString() << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Good" << QString();
}

void TestScripts::discovery()
{
    QFETCH(QString, systemReg);
    QFETCH(QString, userReg);
    QFETCH(QString, expectedKey);
    QFETCH(QString, expectedUninstall);
    WineSandbox box;
    writeRegistry(box, QStringLiteral("system.reg"), systemReg);
    if (!userReg.isEmpty())
        writeRegistry(box, QStringLiteral("user.reg"), userReg);

    const ScriptResult r =
        runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.standardError));
    if (expectedKey.isEmpty()) {
        QCOMPARE(r.standardOutput, notRegisteredAnswer() + QLatin1Char('\n'));
        return;
    }
    QVERIFY(r.standardOutput.endsWith(QLatin1Char('\n')));
    QCOMPARE(r.standardOutput.count(QLatin1Char('\n')), 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.standardOutput.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.keys().size(), 7);
    QCOMPARE(o.value(QStringLiteral("RegistryKey")).toString(), expectedKey);
    QCOMPARE(o.value(QStringLiteral("IdentifyingNumber")).toString(),
             expectedKey.section(QLatin1Char('\\'), -1));
    QVERIFY(o.value(QStringLiteral("Publisher")).isBool());
    if (expectedUninstall.isEmpty())
        QVERIFY(o.value(QStringLiteral("UninstallString")).isNull());
    else
        QCOMPARE(o.value(QStringLiteral("UninstallString")).toString(), expectedUninstall);
    QVERIFY(o.value(QStringLiteral("QuietUninstallString")).isNull());
    // Keys in their fixed order.
    const QString out = r.standardOutput;
    QVERIFY(out.indexOf(QStringLiteral("\"Name\"")) < out.indexOf(QStringLiteral("\"Publisher\"")));
    QVERIFY(out.indexOf(QStringLiteral("\"InstallLocation\"")) <
            out.indexOf(QStringLiteral("\"RegistryKey\"")));
    QVERIFY(out.indexOf(QStringLiteral("\"RegistryKey\"")) <
            out.indexOf(QStringLiteral("\"IdentifyingNumber\"")));
}

void TestScripts::discoveryEscapesNonAscii()
{
    WineSandbox box;
    // Wine writes characters outside ASCII as \x escapes.
    writeRegistry(
        box, QStringLiteral("system.reg"),
        section(kUninstallKey + QStringLiteral("T"),
                {QStringLiteral("\"DisplayName\"=\"\\x00a0TOLVAN 1.0\\x3000\""),
                 QStringLiteral("\"Publisher\"=\"Quellmark\""),
                 QStringLiteral("\"InstallLocation\"=\"C:\\\\Users\\\\J\\x00f6rg \\x2019\\xd83c\\xdfb8\"")}));
    const ScriptResult r =
        runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()});
    QCOMPARE(r.exitCode, 0);
    for (const QChar c : r.standardOutput)
        QVERIFY2(c.unicode() < 0x7F, qPrintable(r.standardOutput));
    const QJsonObject o = QJsonDocument::fromJson(r.standardOutput.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("InstallLocation")).toString(),
             QStringLiteral("C:\\Users\\J\u00f6rg \u2019\U0001F3B8"));
    QCOMPARE(o.value(QStringLiteral("Publisher")).toBool(), true);
    // The name matches once trimmed, and is reported as registered, spaces and all.
    QCOMPARE(o.value(QStringLiteral("Name")).toString(), QStringLiteral("\u00a0TOLVAN 1.0\u3000"));
}

// A folder without system.reg is no Wine prefix (a mistyped WINEPREFIX, a prefix never started):
// neither script takes it for one without the product. Discovery fails rather than answer "not
// registered", and an orphaned registration is not taken to be gone already.
void TestScripts::noWinePrefixIsNoAnswer_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("prefix"); // "missing", "no registry" (a sandbox without system.reg), "default"
    QTest::newRow("discovery, a folder that is not there") << "discover-tolvan" << "missing";
    QTest::newRow("discovery, a folder without system.reg") << "discover-tolvan" << "no registry";
    QTest::newRow("discovery, no ~/.wine") << "discover-tolvan" << "default";
    QTest::newRow("orphaned registration, a folder without system.reg") << "uninstall-elevated" << "no registry";
}

void TestScripts::noWinePrefixIsNoAnswer()
{
    QFETCH(QString, script);
    QFETCH(QString, prefix);
    WineSandbox box;
    QVERIFY(box.makeDir(QStringLiteral("C:\\Program Files\\Quellmark")));
    QFile::remove(box.prefix() + QStringLiteral("/system.reg"));
    QString shown = box.prefix();
    const QByteArray home = qgetenv("HOME");
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    if (prefix == QLatin1String("missing")) {
        shown = box.prefix() + QStringLiteral("/no/such/folder");
        qputenv("WINEPREFIX", shown.toLocal8Bit());
    } else if (prefix == QLatin1String("default")) {
        QVERIFY(QDir(box.prefix()).mkdir(QStringLiteral("home")));
        qputenv("HOME", (box.prefix() + QStringLiteral("/home")).toLocal8Bit());
        qunsetenv("WINEPREFIX");
        shown = box.prefix() + QStringLiteral("/home/.wine");
    }
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin).toLocal8Bit() + ':' + oldPath);
    const QStringList arguments =
        script == QLatin1String("discover-tolvan")
            ? QStringList{QStringLiteral("-UninstallString"), QString()}
            : QStringList{QStringLiteral("-UninstallString"),
                          QStringLiteral("\"C:\\Program Files\\Quellmark\\gone\\unins000.exe\" /SILENT"),
                          QStringLiteral("-RegistryKey"),
                          QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1")};
    const ScriptResult r = runPacked(script + QStringLiteral(".ps1"), arguments);
    qputenv("PATH", oldPath);
    QVERIFY2(r.exitCode == 1, qPrintable(r.standardError));
    QCOMPARE(r.standardOutput, QString());
    QCOMPARE(r.standardError, QStringLiteral("%1: %2 is not a Wine prefix: it holds no system.reg\n").arg(script, shown));
    QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("args")))); // nothing run, no reg delete
}

// Each script writes UTF-8 on both streams, whatever the console's character set: a path with
// letters beyond ASCII reaches the program as it is. Run in a locale whose character set is
// Latin-1, which PowerShell 7 would otherwise write in, and read as bytes (the program's own
// reading takes a line that is not UTF-8 byte for byte).
void TestScripts::scriptsWriteUtf8_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // %1: the prefix
    QTest::newRow("delete-items")
        << "delete-items" << QStringList{"-Paths", "@('C:\\users\\zo\u00eb\\..\\..')"}
        << "delete-items: C:\\users\\zo\u00eb\\..\\..: a drive or share root is never deleted\n";
    QTest::newRow("discover-tolvan")
        << "discover-tolvan" << QStringList{"-UninstallString", ""}
        << "discover-tolvan: %1/zo\u00eb is not a Wine prefix: it holds no system.reg\n";
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1");
    QTest::newRow("uninstall-elevated")
        << "uninstall-elevated"
        << QStringList{"-UninstallString", "\"C:\\users\\zo\u00eb\\gone\\unins000.exe\"", "-RegistryKey", key}
        << "uninstall-elevated: the uninstaller C:\\users\\zo\u00eb\\gone\\unins000.exe does not exist, and the "
           "registration " + key + " is already gone\n";
}

void TestScripts::scriptsWriteUtf8()
{
    QFETCH(QString, script);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    WineSandbox box;
    writeRegistry(box, QStringLiteral("system.reg"), QString());
    QVERIFY(box.makeDir(QStringLiteral("C:\\users\\zo\u00eb")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.ISO-8859-1"));
    if (script == QLatin1String("discover-tolvan"))
        environment.insert(QStringLiteral("WINEPREFIX"), box.prefix() + QStringLiteral("/zo\u00eb"));
    QProcess pwsh;
    pwsh.setProcessEnvironment(environment);
    pwsh.start(testPowerShell(), QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-File"),
                                             packedScriptPath(script + QStringLiteral(".ps1"))} +
                                     arguments);
    QVERIFY(pwsh.waitForFinished(120000));
    const QByteArray errors = pwsh.readAllStandardError();
    QVERIFY2(errors == QString(said).replace(QStringLiteral("%1"), box.prefix()).toUtf8(), errors.toHex(' ').constData());
}

void TestScripts::uninstallCommandForms_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("wineArguments");

    QTest::newRow("quoted program")
        << "\"C:\\Program Files\\Quellmark\\unins000.exe\" /SILENT \"/LOG=C:\\a b.txt\""
        << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe", "/SILENT", "/LOG=C:\\a b.txt"};
    QTest::newRow("unquoted path with spaces")
        << "C:\\Program Files\\Quellmark\\Tolvan Uninstall.exe /VERYSILENT"
        << QStringList{"C:\\Program Files\\Quellmark\\Tolvan Uninstall.exe", "/VERYSILENT"};
    QTest::newRow("shortest existing prefix")
        << "C:\\Program Files\\Quellmark\\unins000.exe C:\\other.exe"
        << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe", "C:\\other.exe"};
    // A program named without a folder is the system folder's, handed to wine by its full path (a
    // search by name would look in the current folder and on the PATH first), found in any letter
    // case, with ".exe" added when the name has no extension.
    QTest::newRow("MsiExec install becomes removal")
        << "MsiExec.exe /I{5C6A1A7E-1111-2222-3333-444455556666} /qn"
        << QStringList{"C:\\windows\\system32\\MsiExec.exe", "/X{5C6A1A7E-1111-2222-3333-444455556666}", "/qn"};
    QTest::newRow("MsiExec removal stays")
        << "msiexec /x {5C6A1A7E-1111-2222-3333-444455556666}"
        << QStringList{"C:\\windows\\system32\\msiexec.exe", "/x", "{5C6A1A7E-1111-2222-3333-444455556666}"};
    QTest::newRow("a quoted program without a folder")
        << "\"msiexec.exe\" /x{5C6A1A7E-1111-2222-3333-444455556666}"
        << QStringList{"C:\\windows\\system32\\msiexec.exe", "/x{5C6A1A7E-1111-2222-3333-444455556666}"};
    QTest::newRow("a name with an extension of its own")
        << "tolvan-tool.com /S" << QStringList{"C:\\windows\\system32\\tolvan-tool.com", "/S"};
    // %NAME% means what the prefix's programs see, not this machine's environment.
    QTest::newRow("the prefix's ProgramFiles")
        << "\"%ProgramFiles%\\Quellmark\\unins000.exe\" /S"
        << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe", "/S"};
    QTest::newRow("unquoted, names in any case")
        << "%programw6432%\\Quellmark\\unins000.exe /S"
        << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe", "/S"};
    QTest::newRow("this machine's environment is not the prefix's")
        << "\"%TOLVAN_TEST_ROOT%\\Quellmark\\unins000.exe\""
        << QStringList{"%TOLVAN_TEST_ROOT%\\Quellmark\\unins000.exe"};
    QTest::newRow("unknown name stays as written")
        << "\"%NoSuchName%\\u.exe\" /S" << QStringList{"%NoSuchName%\\u.exe", "/S"};
    // The user's folders as the program finds them (platform::nativeDocuments).
    QTest::newRow("user folders") << "\"%APPDATA%\\Quellmark\\u.exe\""
                                  << QStringList{platform::nativeDocuments().roamingFolder().value_or(QString()) +
                                                 "\\Quellmark\\u.exe"};
    // Wine finds a file in any letter case, so the program is found so too, also where an earlier
    // ".exe" in the path would split the command at the wrong place.
    QTest::newRow("unquoted, in capitals")
        << "C:\\TOOLS.EXE KIT\\UNINS000.EXE /S" << QStringList{"C:\\TOOLS.EXE KIT\\UNINS000.EXE", "/S"};
    QTest::newRow("unquoted, with spaces, in mixed case")
        << "c:\\tools.EXE kit\\Unins000.exe /S C:\\other.exe"
        << QStringList{"c:\\tools.EXE kit\\Unins000.exe", "/S", "C:\\other.exe"};
    QTest::newRow("program alone") << "\"C:\\Program Files\\Quellmark\\unins000.exe\""
                                   << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe"};
}

void TestScripts::uninstallCommandForms()
{
    QFETCH(QString, command);
    QFETCH(QStringList, wineArguments);
    WineSandbox box;
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\Tolvan Uninstall.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Tools.exe Kit\\unins000.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\windows\\system32\\msiexec.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\windows\\system32\\tolvan-tool.com")));
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin).toLocal8Bit() + ':' + oldPath);
    qputenv("TOLVAN_TEST_ROOT", "C:\\Program Files");
    const ScriptResult r =
        runPacked(QStringLiteral("uninstall-elevated.ps1"), {QStringLiteral("-UninstallString"), command});
    qputenv("PATH", oldPath);
    qunsetenv("TOLVAN_TEST_ROOT");
    QVERIFY2(r.exitCode == 7, qPrintable(r.standardError)); // the uninstaller's own exit code
    // What wine and wineserver printed is passed on, not lost and not taken for the exit code.
    QVERIFY2(r.standardError.contains(QStringLiteral("wine printed this")) &&
                 r.standardError.contains(QStringLiteral("wineserver printed this")),
             qPrintable(r.standardError));
    QStringList recorded = readText(bin.filePath(QStringLiteral("args"))).split(QLatin1Char('\n'));
    recorded.removeLast();
    QCOMPARE(recorded, wineArguments);
    // Only once the prefix's server has ended (so its registry is written) does the script return.
    QCOMPARE(readText(bin.filePath(QStringLiteral("log"))),
             QStringLiteral("wine\nwineserver -w %1\n").arg(box.prefix()));
}

// The registered uninstaller's program file is gone: the script deletes exactly the given key, and
// only while it is an uninstall registration that still names TOLVAN; anything else runs as before.
void TestScripts::orphanedRegistration_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("registered"); // the key's DisplayName in system.reg; empty: no such key
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("wineArguments"); // empty: wine never started
    QTest::addColumn<QString>("said");

    const QString missing = QStringLiteral("\"C:\\Program Files\\Quellmark\\gone\\unins000.exe\" /SILENT");
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1");
    const QString wowKey =
        QStringLiteral("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1");
    const QStringList deleteKey{"reg", "delete", key, "/f", "/reg:64"};
    // reg delete's own exit code (the stand-in wine's 7, after printing), not its output.
    QTest::newRow("missing program, TOLVAN key: deleted")
        << missing << key << "TOLVAN 1.4.2" << 7 << deleteKey << "removing the orphaned registration " + key;
    QTest::newRow("the exit code of reg delete is handed on")
        << missing << key << "TOLVAN 1.4.2" << 7 << deleteKey << "ended with exit code 7";
    QTest::newRow("the 32-bit view's key")
        << missing << wowKey << "TOLVAN" << 7 << QStringList{"reg", "delete", wowKey, "/f", "/reg:64"}
        << "removing the orphaned registration " + wowKey;
    QTest::newRow("missing after %ProgramFiles% is expanded")
        << "%ProgramFiles%\\Quellmark\\gone\\unins000.exe /S" << key << "TOLVAN 1.4.2" << 7 << deleteKey
        << "removing the orphaned registration";
    QTest::newRow("key names another product now")
        << missing << key << "TOLVAN Presets Pack" << 1 << QStringList{} << "no longer names TOLVAN";
    QTest::newRow("key already gone") << missing << key << "" << 0 << QStringList{} << "already gone";
    QTest::newRow("not an uninstall registration")
        << missing << "HKLM\\SOFTWARE\\Quellmark" << "TOLVAN" << 1 << QStringList{}
        << "is not an uninstall registration";
    QTest::newRow("the Uninstall key itself")
        << missing << "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" << "TOLVAN" << 1
        << QStringList{} << "is not an uninstall registration";
    QTest::newRow("program present: run as always")
        << "\"C:\\Program Files\\Quellmark\\unins000.exe\" /SILENT" << key << "TOLVAN 1.4.2" << 7
        << QStringList{"C:\\Program Files\\Quellmark\\unins000.exe", "/SILENT"} << "";
    QTest::newRow("a program named without a folder: the system folder's, run")
        << "MsiExec.exe /X{5C6A1A7E-1111-2222-3333-444455556666}" << key << "TOLVAN 1.4.2" << 7
        << QStringList{"C:\\windows\\system32\\MsiExec.exe", "/X{5C6A1A7E-1111-2222-3333-444455556666}"} << "";
    // A name is no path: that the system folder lacks it proves nothing of the registration.
    QTest::newRow("a name the system folder lacks: nothing run, the key stays")
        << "unins000.exe /SILENT" << key << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "the uninstaller unins000.exe is named without a folder, and the system folder has no "
           "C:\\windows\\system32\\unins000.exe; nothing was run; the registration " + key + " was left as it is";
    QTest::newRow("a name the system folder lacks, no key given: nothing run")
        << "unins000 /SILENT" << "" << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "the system folder has no C:\\windows\\system32\\unins000.exe; nothing was run\n";
    // Absence is taken as proven only when the drive answers, the nearest folder that exists can be
    // listed and the next element is not in it. Anything else leaves the key alone and says why.
    QTest::newRow("a drive that is not there")
        << "\"G:\\Quellmark\\unins000.exe\" /S" << key << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "cannot be reached: G: is not there";
    QTest::newRow("a drive linked to a mount point that is gone")
        << "\"M:\\Quellmark\\unins000.exe\" /S" << key << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "cannot be reached: M: is not there";
    QTest::newRow("a drive whose mount point holds nothing")
        << "\"N:\\Quellmark\\unins000.exe\" /S" << key << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "cannot be reached: N: holds nothing";
    QTest::newRow("a share that does not answer")
        << "\"\\\\tolvan-nowhere.invalid\\share\\unins000.exe\" /S" << key << "TOLVAN 1.4.2" << 1
        << QStringList{} << "the uninstaller \\\\tolvan-nowhere.invalid\\share\\unins000.exe cannot be reached";
    QString longPath = QStringLiteral("C:\\Program Files\\Quellmark");
    while (longPath.size() < 270)
        longPath += QStringLiteral("\\deeper-folder-name");
    QTest::newRow("a path over 260 characters")
        << "\"" + longPath + "\\unins000.exe\"" << key << "TOLVAN 1.4.2" << 1 << QStringList{}
        << "cannot be reached: the path is 260 characters or longer";
    // Wine finds a program file in any letter case: so does the script.
    QTest::newRow("the program named in another letter case: run as always")
        << "\"C:\\PROGRAM FILES\\quellmark\\UNINS000.EXE\" /SILENT" << key << "TOLVAN 1.4.2" << 7
        << QStringList{"C:\\PROGRAM FILES\\quellmark\\UNINS000.EXE", "/SILENT"} << "";
    QTest::newRow("no key given: run as always")
        << missing << "" << "TOLVAN 1.4.2" << 7
        << QStringList{"C:\\Program Files\\Quellmark\\gone\\unins000.exe", "/SILENT"} << "";
}

void TestScripts::orphanedRegistration()
{
    QFETCH(QString, command);
    QFETCH(QString, key);
    QFETCH(QString, registered);
    QFETCH(int, exitCode);
    QFETCH(QStringList, wineArguments);
    QFETCH(QString, said);
    WineSandbox box;
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\windows\\system32\\msiexec.exe")));
    // M: leads to a mount point that is gone, N: to one with nothing mounted on it.
    namespace fs = std::filesystem;
    const fs::path devices = (box.prefix() + QStringLiteral("/dosdevices")).toStdString();
    fs::create_directory_symlink(devices.parent_path() / "not-mounted", devices / "m:");
    fs::create_directory(devices.parent_path() / "mount-point");
    fs::create_directory_symlink(devices.parent_path() / "mount-point", devices / "n:");
    QString body;
    if (!registered.isEmpty()) {
        const QString name = key.contains(QLatin1String("WOW6432Node")) ? kWowKey : kUninstallKey;
        const QString leaf = key.section(QLatin1Char('\\'), -1);
        body += section(key.startsWith(QLatin1String("HKLM\\SOFTWARE\\Quellmark"))
                            ? QStringLiteral("Software\\\\Quellmark")
                            : name + leaf,
                        {QStringLiteral("\"DisplayName\"=\"%1\"").arg(registered)});
    }
    body += section(kUninstallKey + QStringLiteral("Other"), {QStringLiteral("\"DisplayName\"=\"TOLVAN\"")});
    writeRegistry(box, QStringLiteral("system.reg"), body);
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin).toLocal8Bit() + ':' + oldPath);
    QStringList arguments{QStringLiteral("-UninstallString"), command};
    if (!key.isEmpty())
        arguments << QStringLiteral("-RegistryKey") << key;
    const ScriptResult r = runPacked(QStringLiteral("uninstall-elevated.ps1"), arguments);
    qputenv("PATH", oldPath);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.standardError));
    QVERIFY2(r.standardError.contains(said), qPrintable(r.standardError));
    if (wineArguments.isEmpty()) {
        QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("args"))));
        QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("log"))));
        return;
    }
    QStringList recorded = readText(bin.filePath(QStringLiteral("args"))).split(QLatin1Char('\n'));
    recorded.removeLast();
    QCOMPARE(recorded, wineArguments);
    // The prefix's server writes the change before the script returns.
    QCOMPARE(readText(bin.filePath(QStringLiteral("log"))),
             QStringLiteral("wine\nwineserver -w %1\n").arg(box.prefix()));
}

// A folder this account may not list may well hold the uninstaller: the key stays. Run by the
// folder's owner, as the deletion's rows are, since root lists every folder.
void TestScripts::unlistableFolderIsNoProof()
{
    namespace fs = std::filesystem;
    WineSandbox box;
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1");
    QVERIFY(box.registerProduct(QStringLiteral("\"C:\\Program Files\\Quellmark\\locked\\unins000.exe\"")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\locked\\unins000.exe")));
    QTemporaryDir bin;
    fakeWine(bin);
    fs::permissions(bin.path().toStdString(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    UnprivilegedRun as(box);
    QVERIFY(as.ready);
    const fs::path locked = box.host(QStringLiteral("C:\\Program Files\\Quellmark\\locked")).toStdString();
    fs::permissions(locked, fs::perms::none);
    const auto unlock = qScopeGuard([&] { fs::permissions(locked, fs::perms::owner_all); });
    QStringList command = as.command;
    command << testPowerShell() << QStringLiteral("-NoProfile") << QStringLiteral("-File")
            << packedScriptPath(QStringLiteral("uninstall-elevated.ps1")) << QStringLiteral("-UninstallString")
            << QStringLiteral("\"C:\\Program Files\\Quellmark\\locked\\unins000.exe\" /SILENT")
            << QStringLiteral("-RegistryKey") << key;
    QProcessEnvironment environment = as.environment;
    environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(command.takeFirst(), command);
    QVERIFY(p.waitForFinished(120000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 1, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("C:\\Program Files\\Quellmark\\locked cannot be listed")), qPrintable(errors));
    QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("args")))); // neither run nor reg delete
}

void TestScripts::prefixEnvironmentFromItsRegistry()
{
    WineSandbox box;
    writeRegistry(box, QStringLiteral("system.reg"),
                  section(QStringLiteral("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion"),
                          {QStringLiteral("\"CommonFilesDir\"=\"D:\\\\Common\""),
                           QStringLiteral("\"ProgramFilesDir\"=\"D:\\\\Apps\"")}) +
                      section(QStringLiteral("System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment"),
                              {QStringLiteral("\"ToolRoot\"=str(2):\"%ProgramFiles%\\\\Tools\""),
                               QStringLiteral("\"windir\"=str(2):\"%SystemRoot%\"")}));
    writeRegistry(box, QStringLiteral("user.reg"),
                  section(QStringLiteral("Environment"), {QStringLiteral("\"TEMP\"=str(2):\"D:\\\\Scratch\"")}));
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin).toLocal8Bit() + ':' + oldPath);
    const ScriptResult r =
        runPacked(QStringLiteral("uninstall-elevated.ps1"),
                  {QStringLiteral("-UninstallString"),
                   QStringLiteral("%ToolRoot%\\%TEMP%\\%windir%\\%CommonProgramFiles%\\u.exe /S")});
    qputenv("PATH", oldPath);
    QVERIFY2(r.exitCode == 7, qPrintable(r.standardError));
    QCOMPARE(readText(bin.filePath(QStringLiteral("args"))),
             QStringLiteral("D:\\Apps\\Tools\\D:\\Scratch\\C:\\windows\\D:\\Common\\u.exe\n/S\n"));
}

void TestScripts::sameAnswerInEveryLanguage_data()
{
    // Languages in which "I" and "i" are not the same letter in another case.
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("culture");
    QTest::newRow("Turkish") << QByteArray("tr_TR.UTF-8") << QStringLiteral("tr-TR");
    QTest::newRow("Azerbaijani") << QByteArray("az_AZ.UTF-8") << QStringLiteral("az-");
}

// Names in capitals, as some installers write them, found and acted on as in English.
void TestScripts::sameAnswerInEveryLanguage()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, culture);
    const QByteArray oldLocale = qgetenv("LC_ALL");
    qputenv("LC_ALL", locale);
    const auto restore = qScopeGuard([&] { qputenv("LC_ALL", oldLocale); });
    QProcess check;
    check.start(testPowerShell(), {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                   QStringLiteral("[Console]::Out.Write([cultureinfo]::CurrentCulture.Name)")});
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(QString::fromUtf8(check.readAllStandardOutput()).startsWith(culture), "the language was not taken up");

    WineSandbox box;
    const QString key = QStringLiteral("SOFTWARE\\\\MICROSOFT\\\\WINDOWS\\\\CURRENTVERSION\\\\UNINSTALL\\\\TOLVAN_IS1");
    writeRegistry(box, QStringLiteral("system.reg"),
                  section(key, {QStringLiteral("\"DisplayName\"=\"TOLVAN VERSION 2\""),
                                QStringLiteral("\"UninstallString\"=\"MSIEXEC.EXE /I{AB-12}\"")}));
    const ScriptResult found =
        runPacked(QStringLiteral("discover-tolvan.ps1"), {QStringLiteral("-UninstallString"), QString()});
    QVERIFY2(found.exitCode == 0, qPrintable(found.standardError));
    const QJsonObject o = QJsonDocument::fromJson(found.standardOutput.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("RegistryKey")).toString(),
             QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TOLVAN_IS1"));

    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\Tolvan.exe")));
    // The system folder's msiexec.exe, in small letters as Wine has it, is found for the name in
    // capitals: "I" and "i" are one letter to that lookup.
    QVERIFY(box.writeFile(QStringLiteral("C:\\windows\\system32\\msiexec.exe")));
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin).toLocal8Bit() + ':' + oldPath);
    const ScriptResult msi = runPacked(QStringLiteral("uninstall-elevated.ps1"),
                                       {QStringLiteral("-UninstallString"), QStringLiteral("MSIEXEC.EXE /I{AB-12}")});
    QCOMPARE(readText(bin.filePath(QStringLiteral("args"))),
             QStringLiteral("C:\\windows\\system32\\MSIEXEC.EXE\n/X{AB-12}\n"));
    QCOMPARE(msi.exitCode, 7);
    // An orphaned registration named in capitals is still TOLVAN's, and its key an uninstall key.
    const ScriptResult orphan = runPacked(
        QStringLiteral("uninstall-elevated.ps1"),
        {QStringLiteral("-UninstallString"), QStringLiteral("\"C:\\PROGRAM FILES\\QUELLMARK\\GONE\\UNINS000.EXE\""),
         QStringLiteral("-RegistryKey"),
         QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\TOLVAN_IS1")});
    qputenv("PATH", oldPath);
    QVERIFY2(orphan.standardError.contains(QStringLiteral("removing the orphaned registration")),
             qPrintable(orphan.standardError));
    QCOMPARE(readText(bin.filePath(QStringLiteral("args"))),
             QStringLiteral("reg\ndelete\nHKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\TOLVAN_IS1\n"
                            "/f\n/reg:64\n"));
}

void TestScripts::handOffCopiesWaitedFor()
{
    // The script's rule for which processes are an uninstaller's hand-off copies, on made-up
    // process lists (the waiting itself needs Windows). The script itself is process 99.
    const QString script = packedScriptPath(QStringLiteral("uninstall-elevated.ps1"));
    const QString probe = QStringLiteral(R"(
. '%1'
$t0 = [datetime]'2026-01-01T10:00:00'
function P($id, $parent, $path, $sec, $name = 'x') { New-Object PSObject -Property @{ Id = $id; ParentId = $parent; Name = $name; Path = $path; Started = $t0.AddSeconds($sec) } }
$temps = @('C:\Users\ann\AppData\Local\Temp\', 'C:\Users\ann\AppData\Local\Temp')
$list = @(
  (P 10 1 'C:\Program Files\Quellmark\unins000.exe' 1),
  (P 11 10 'C:\Users\ann\AppData\Local\Temp\_iu14D2N.tmp\_unins.tmp' 2),
  (P 12 4 'c:\users\ann\appdata\local\temp\~nsu1.tmp\Au_.exe' 3),
  (P 13 4 'C:\Users\ann\AppData\Local\Temp\old.exe' -60),
  (P 14 4 'C:\Windows\notepad.exe' 5),
  (P 15 11 $null 6),
  (P 16 15 $null 7),
  (P 17 4 $null 8),
  (P 18 4 'C:\Users\ann\AppData\Local\TempX\a.exe' 9),
  (P 19 4 $null 10 '_iu0A1B.tmp'),
  (P 20 4 $null 11 'Au_'),
  (P 21 10 'C:\Windows\System32\regsvr32.exe' 12),
  (P 22 99 'C:\Users\ann\AppData\Local\Temp\mine.exe' 13),
  (P 23 4 $null 14 'WmiPrvSE'))
$ids = @(Select-HandOffProcesses $list $temps $t0 10 99 | ForEach-Object { $_.Id } | Sort-Object)
[Console]::Out.Write(($ids -join ','))
$none = @(Select-HandOffProcesses @((P 14 4 'C:\Windows\notepad.exe' 5)) $temps $t0 10 99)
[Console]::Out.Write(';' + $none.Count)
)")
                              .arg(script);
    QProcess pwsh;
    pwsh.start(testPowerShell(), {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), probe});
    QVERIFY(pwsh.waitForFinished(120000));
    QCOMPARE(QString::fromUtf8(pwsh.readAllStandardOutput()), QStringLiteral("11,12,15,16,19,20,21;0"));
}

namespace {

// A module folder for $env:PSModulePath with a stand-in Get-CimInstance, which PowerShell finds
// there in every runspace: one that answers that a service (600) started the processes 77 and
// 5001 to 5100, or one that never answers, as WMI on a Windows whose repository is broken, or
// under Wine.
bool writeStandInWmi(const QTemporaryDir& modules, bool answers)
{
    if (!QDir(modules.path()).mkpath(QStringLiteral("StandInCim")))
        return false;
    QFile module(modules.filePath(QStringLiteral("StandInCim/StandInCim.psm1")));
    if (!module.open(QIODevice::WriteOnly))
        return false;
    module.write(answers ? R"(
function Get-CimInstance {
    $now = Get-Date
    return @((@(77) + @(5001..5100)) | ForEach-Object {
        New-Object PSObject -Property @{ ProcessId = $_; ParentProcessId = 600; ExecutablePath = $null; CreationDate = $now } })
}
Export-ModuleMember -Function Get-CimInstance
)" : R"(
function Get-CimInstance { [System.Threading.Thread]::Sleep([System.Threading.Timeout]::Infinite) }
Export-ModuleMember -Function Get-CimInstance
)");
    return true;
}

// What the stand-in Get-Process shows at each poll: a new process of its own every time (Path
// unreadable, as for an elevated one), and the uninstaller's copy (77) for `copyPolls` polls; and a
// Start-Sleep that counts the polls.
const char* const kStandInProcesses = R"(
$script:poll = 0
$script:next = 5000
function Get-Process {
    $script:next++
    $all = @(
        (New-Object PSObject -Property @{ Id = 4; ProcessName = 'System'; Path = $null; StartTime = $null }),
        (New-Object PSObject -Property @{ Id = $script:next; ProcessName = 'WmiPrvSE'; Path = $null; StartTime = (Get-Date) }))
    if (COPY_POLLS -lt 0 -or $script:poll -lt COPY_POLLS) {
        $all += New-Object PSObject -Property @{ Id = 77; ProcessName = '_iu1234.tmp'; Path = $null; StartTime = $null }
    }
    return $all
}
function Start-Sleep {
    $script:poll++
    if ($script:poll -gt 400) { throw 'still waiting after 400 polls' }
    [System.Threading.Thread]::Sleep(50)
}
)";

QProcessEnvironment withModules(const QTemporaryDir& modules)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PSModulePath"), modules.path());
    return env;
}

struct ProbeRun {
    bool ended = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a probe script from a file (as the program runs its scripts: -File) with the stand-in
// modules first on the module path.
ProbeRun runProbeFile(const QString& probe, const QTemporaryDir& modules)
{
    ProbeRun run;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("probe.ps1")));
    if (!file.open(QIODevice::WriteOnly))
        return run;
    file.write(probe.toUtf8());
    file.close();
    QProcess pwsh;
    pwsh.setProcessEnvironment(withModules(modules));
    pwsh.start(testPowerShell(), {QStringLiteral("-NoProfile"), QStringLiteral("-File"), file.fileName()});
    run.ended = pwsh.waitForFinished(120000);
    run.exitCode = pwsh.exitCode();
    run.out = QString::fromUtf8(pwsh.readAllStandardOutput());
    run.err = QString::fromUtf8(pwsh.readAllStandardError());
    return run;
}

} // namespace

void TestScripts::handOffWaitIsBounded_data()
{
    QTest::addColumn<int>("copyPolls"); // -1: the copy never ends
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("quiet");    // "-Quiet": the caller says why it stopped waiting
    QTest::addColumn<QString>("expected"); // polls taken, whether the wait said it gave up, and its answer
    QTest::newRow("unrelated processes keep appearing") << 0 << "00:15:00" << "" << "polls=3 gaveUp=False answered=False";
    QTest::newRow("an elevated copy is waited for") << 3 << "00:15:00" << "" << "polls=4 gaveUp=False answered=False";
    QTest::newRow("a copy that never ends: the deadline") << -1 << "00:00:01" << "" << "gaveUp=True answered=True";
    QTest::newRow("a copy that never ends, quietly") << -1 << "00:00:01" << "-Quiet" << "gaveUp=False answered=True";
}

void TestScripts::handOffWaitIsBounded()
{
    QFETCH(int, copyPolls);
    QFETCH(QString, limit);
    QFETCH(QString, quiet);
    QFETCH(QString, expected);
    QTemporaryDir modules;
    QVERIFY(writeStandInWmi(modules, true));
    const QString probe = QStringLiteral(R"(
. '%1'
%2
$launched = (Get-Date).AddSeconds(-2)
$errors = [System.IO.StringWriter]::new()
$saved = [Console]::Error
[Console]::SetError($errors)
try { $answer = Wait-HandOff 10 $launched ([timespan]'%3') %4 } finally { [Console]::SetError($saved) }
$said = $errors.ToString()
[Console]::Out.Write('polls=' + ($script:poll + 1) + ' gaveUp=' + $said.Contains('stopped waiting') + ' answered=' + $answer +
    ' ' + $said + ' running=' + $script:StillRunning)
)")
                              .arg(packedScriptPath(QStringLiteral("uninstall-elevated.ps1")))
                              .arg(QString::fromLatin1(kStandInProcesses).replace(QStringLiteral("COPY_POLLS"), QString::number(copyPolls)))
                              .arg(limit, quiet);
    QProcess pwsh;
    pwsh.setProcessEnvironment(withModules(modules));
    pwsh.start(testPowerShell(), {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), probe});
    QVERIFY(pwsh.waitForFinished(120000));
    const QString out = QString::fromUtf8(pwsh.readAllStandardOutput());
    QVERIFY2(out.contains(expected), qPrintable(out + QString::fromUtf8(pwsh.readAllStandardError())));
    if (copyPolls < 0) {
        QVERIFY2(out.contains(QStringLiteral(" running=_iu1234.tmp (77)")), qPrintable(out));
        QCOMPARE(out.contains(QStringLiteral("still running: _iu1234.tmp (77)")), quiet.isEmpty());
    }
    QVERIFY2(!out.contains(QStringLiteral("WMI did not answer")), qPrintable(out)); // it answered
}

// WMI that never answers: the wait goes on without it, says so once, and the script ends with the
// uninstaller's exit code, although the thread that asked WMI never returns.
void TestScripts::unansweredWmiEndsTheScript()
{
    QTemporaryDir modules;
    QVERIFY(writeStandInWmi(modules, false));
    const QString probe = QStringLiteral(R"(
. '%1'
%2
function Test-OnWindows { return $true }
# The uninstaller, elevated: it has ended with 3010 when the wait begins; its copy (77) runs on.
function Start-Elevated {
    $p = New-Object PSObject -Property @{ Id = 10; ExitCode = 3010 }
    $p | Add-Member -MemberType ScriptMethod -Name WaitForExit -Value { }
    return $p
}
$script:WmiSeconds = 2
$UninstallString = '"C:\Quellmark\unins000.exe" /SILENT'
Invoke-Main
)")
                              .arg(packedScriptPath(QStringLiteral("uninstall-elevated.ps1")))
                              .arg(QString::fromLatin1(kStandInProcesses).replace(QStringLiteral("COPY_POLLS"), QStringLiteral("4")));
    const ProbeRun run = runProbeFile(probe, modules);
    QVERIFY2(run.ended, "the script did not end");
    const QString err = run.err;
    QCOMPARE(run.exitCode, 3010 & 0xFF); // this system keeps 8 bits of it
    QCOMPARE(err.count(QStringLiteral("uninstall-elevated: WMI did not answer (no answer within 2 seconds)")), 1);
}

// -WaitSeconds under Wine: the whole wait for the uninstaller (wine, then the prefix's server; wine's
// reg delete for an orphaned registration) ends at the bound. What runs is then left running, the
// script says why on standard error, writes only the line the program looks for on standard output
// and ends with ERROR_TIMEOUT (1460, of which this system keeps 8 bits). Without a bound, with 0, or
// within the bound, the uninstaller is waited out as before.
void TestScripts::uninstallerWaitIsBounded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("wineSeconds");   // how long the stand-in wine works
    QTest::addColumn<int>("serverSeconds"); // how long the stand-in wineserver -w waits
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("leftRunning"); // the stand-in still at work when the script has ended

    const QStringList run{"-UninstallString", "\"C:\\Program Files\\Quellmark\\unins000.exe\" /SILENT"};
    const QStringList orphaned{"-UninstallString", "\"C:\\Program Files\\Quellmark\\gone\\unins000.exe\" /SILENT",
                               "-RegistryKey",
                               "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan_is1"};
    const QStringList bound{"-WaitSeconds", "2"};
    QTest::newRow("the uninstaller outlasts the bound") << run + bound << 60 << 0 << 1460 << "wine";
    QTest::newRow("a program left in the prefix outlasts the bound") << run + bound << 0 << 60 << 1460 << "wineserver";
    QTest::newRow("reg delete outlasts the bound") << orphaned + bound << 60 << 0 << 1460 << "wine";
    QTest::newRow("done within the bound") << run + QStringList{"-WaitSeconds", "120"} << 1 << 1 << 7 << "";
    QTest::newRow("no bound") << run << 2 << 0 << 7 << "";
    QTest::newRow("a bound of 0 is none") << run + QStringList{"-WaitSeconds", "0"} << 2 << 0 << 7 << "";
}

void TestScripts::uninstallerWaitIsBounded()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, wineSeconds);
    QFETCH(int, serverSeconds);
    QFETCH(int, exitCode);
    QFETCH(QString, leftRunning);
    WineSandbox box;
    QVERIFY(box.writeFile(QStringLiteral("C:\\Program Files\\Quellmark\\unins000.exe")));
    writeRegistry(box, QStringLiteral("system.reg"),
                  section(kUninstallKey + QStringLiteral("Tolvan_is1"), {QStringLiteral("\"DisplayName\"=\"TOLVAN 1.4.2\"")}));
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", fakeWine(bin, wineSeconds, serverSeconds).toLocal8Bit() + ':' + oldPath);
    const ScriptResult r = runPacked(QStringLiteral("uninstall-elevated.ps1"), arguments);
    qputenv("PATH", oldPath);
    // Whether each stand-in was still at work when the script had ended; ended now either way.
    const bool wineRunning = endStandIn(bin, "wine");
    const bool serverRunning = endStandIn(bin, "wineserver");
    QVERIFY2(r.exitCode == (exitCode & 0xFF), qPrintable(r.standardError));
    QCOMPARE(wineRunning, leftRunning == QLatin1String("wine"));
    QCOMPARE(serverRunning, leftRunning == QLatin1String("wineserver"));
    const QString log = readText(bin.filePath(QStringLiteral("log")));
    if (!leftRunning.isEmpty()) {
        QCOMPARE(r.standardOutput, QStringLiteral("uninstaller-timed-out\n"));
        QVERIFY2(r.standardError.contains(QStringLiteral(
                     "uninstall-elevated: the uninstaller did not finish within 2 seconds; it was left running\n")),
                 qPrintable(r.standardError));
        QVERIFY2(!log.contains(leftRunning + QStringLiteral(" finished")), qPrintable(log));
        return;
    }
    // Waited out: wine's work done, then the prefix's server.
    QVERIFY2(r.standardOutput.isEmpty(), qPrintable(r.standardOutput));
    QVERIFY2(!r.standardError.contains(QStringLiteral("did not finish")), qPrintable(r.standardError));
    QCOMPARE(log, QStringLiteral("wine\nwine finished\n%1wineserver -w %2\n")
                      .arg(serverSeconds > 0 ? QStringLiteral("wineserver finished\n") : QString(), box.prefix()));
}

// -WaitSeconds on the Windows branch, with stand-ins for the elevated start and the process list:
// the bound holds for the started process and then for its hand-off copies, whose wait keeps its
// own limit only while the bound leaves more. Nothing is waited for without a bound.
void TestScripts::windowsWaitIsBounded_data()
{
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<bool>("ends");     // whether the started process ends within what it is given
    QTest::addColumn<int>("copyPolls"); // -1: the copy never ends
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("the uninstaller outlasts the bound") << 1 << false << 0 << 1460
        << "uninstall-elevated: the uninstaller did not finish within 1 second; it was left running\n";
    // Long enough for the stand-in WMI to answer on a busy machine: the copy, started by the
    // uninstaller, is known as one only by its parent.
    QTest::newRow("its copy outlasts the bound") << 4 << true << -1 << 1460
        << "uninstall-elevated: the uninstaller did not finish within 4 seconds; it was left running\n"
           "uninstall-elevated: still running: _iu1234.tmp (77)\n";
    QTest::newRow("its copy ends within the bound") << 120 << true << 3 << 3010 << "";
    QTest::newRow("no bound") << 0 << true << 3 << 3010 << "";
}

void TestScripts::windowsWaitIsBounded()
{
    QFETCH(int, waitSeconds);
    QFETCH(bool, ends);
    QFETCH(int, copyPolls);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir modules;
    QVERIFY(writeStandInWmi(modules, true));
    // The started process: WaitForExit with a time answers whether it ended in it; without one
    // (no bound) it returns once the process has ended.
    const QString probe = QStringLiteral(R"(
. '%1'
%2
function Test-OnWindows { return $true }
function Start-Elevated {
    $p = New-Object PSObject -Property @{ Id = 10; ExitCode = 3010 }
    $p | Add-Member -MemberType ScriptMethod -Name WaitForExit -Value {
        param($Milliseconds)
        if ($null -eq $Milliseconds) { if (%3 -gt 0) { throw 'waited without the bound' }; return }
        if ($Milliseconds -lt 0 -or $Milliseconds -gt %3 * 1000) { throw ('waited ' + $Milliseconds + ' ms') }
        return $%4
    }
    return $p
}
$UninstallString = '"C:\Quellmark\unins000.exe" /SILENT'
$WaitSeconds = %3
Invoke-Main
)")
                              .arg(packedScriptPath(QStringLiteral("uninstall-elevated.ps1")))
                              .arg(QString::fromLatin1(kStandInProcesses).replace(QStringLiteral("COPY_POLLS"), QString::number(copyPolls)))
                              .arg(waitSeconds)
                              .arg(ends ? QStringLiteral("true") : QStringLiteral("false"));
    const ProbeRun run = runProbeFile(probe, modules);
    QVERIFY2(run.ended, "the script did not end");
    const QString out = run.out;
    const QString err = run.err;
    QVERIFY2(run.exitCode == (exitCode & 0xFF), qPrintable(err));
    QCOMPARE(out, exitCode == 1460 ? QStringLiteral("uninstaller-timed-out\n") : QString());
    QCOMPARE(err, said);
}

void TestScripts::deletionNeverFollowsLinks()
{
    WineSandbox box;
    const QString outside = QStringLiteral("C:\\users\\ann\\Documents\\Tolvan\\Presets");
    QVERIFY(box.writeFile(outside + QStringLiteral("\\mine.preset"), QByteArray("precious \x01\x02", 11)));
    QVERIFY(box.writeFile(QStringLiteral("C:\\keep\\file.txt"), "also precious"));
    const QString target = QStringLiteral("C:\\users\\ann\\AppData\\Roaming\\Quellmark\\Tolvan");
    QVERIFY(box.writeFile(target + QStringLiteral("\\cache\\a.bin")));
    namespace fs = std::filesystem;
    const fs::path t = box.host(target).toStdString();
    fs::create_directory_symlink(box.host(outside).toStdString(), t / "presets-link");
    fs::create_symlink(box.host(QStringLiteral("C:\\keep\\file.txt")).toStdString(),
                       t / "cache" / "file-link");
    // A listed path that is itself a link: the link goes, its target stays.
    const QString linkTop = QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3");
    QVERIFY(box.makeDir(QStringLiteral("C:\\Program Files\\Common Files\\VST3")));
    fs::create_directory_symlink(box.host(QStringLiteral("C:\\keep")).toStdString(),
                                 box.host(linkTop).toStdString());

    const ScriptResult r =
        runPacked(QStringLiteral("delete-items.ps1"),
                  {QStringLiteral("-Paths"), pathsArrayExpression({target, linkTop, QStringLiteral("C:\\none")})});
    QVERIFY2(r.exitCode == 0, qPrintable(r.standardError));
    QVERIFY(!box.exists(target));
    QVERIFY(!fs::is_symlink(box.host(linkTop).toStdString()) && !box.exists(linkTop));
    QFile preset(box.host(outside + QStringLiteral("\\mine.preset")));
    QVERIFY(preset.open(QIODevice::ReadOnly));
    QCOMPARE(preset.readAll(), QByteArray("precious \x01\x02", 11));
    QCOMPARE(readText(box.host(QStringLiteral("C:\\keep\\file.txt"))), QStringLiteral("also precious"));
}

void TestScripts::deletionOfAwkwardPaths()
{
    WineSandbox box;
    const QStringList paths{
        QStringLiteral("C:\\users\\o'brien\\AppData\\Roaming\\Quellmark\\Db"),
        QStringLiteral("C:\\users\\O\u2019Neil \u2018x\u2019 \u201Ay\u201B\\Roaming\\Quellmark\\Licenses"),
        QStringLiteral("C:\\users\\J\u00f6rg M\u00fcller\\AppData\\Roaming\\Quellmark\\Tolvan"),
    };
    for (const QString& p : paths)
        QVERIFY(box.writeFile(p + QStringLiteral("\\data.bin")));
    // A read-only file and a path deeper than 260 characters.
    const QString readOnly = paths[0] + QStringLiteral("\\locked.lic");
    QVERIFY(box.writeFile(readOnly));
    QFile::setPermissions(box.host(readOnly), QFileDevice::ReadOwner);
    QString deep = paths[2];
    while (deep.size() < 320)
        deep += QStringLiteral("\\deeper-folder-name");
    QVERIFY(box.writeFile(deep + QStringLiteral("\\leaf.txt")));
    const QString sibling = QStringLiteral("C:\\users\\o'brien\\AppData\\Roaming\\Quellmark\\Keep");
    QVERIFY(box.writeFile(sibling + QStringLiteral("\\stay.txt")));

    const ScriptResult r =
        runPacked(QStringLiteral("delete-items.ps1"), {QStringLiteral("-Paths"), pathsArrayExpression(paths)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.standardError));
    for (const QString& p : paths)
        QVERIFY2(!box.exists(p), qPrintable(p));
    QVERIFY(box.exists(sibling + QStringLiteral("\\stay.txt")));
}

void TestScripts::deletionChangesNothingOutsideItsList_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("removed"); // relative to the prefix
    QTest::addColumn<int>("exitCode");

    const QString bundle = QStringLiteral("C:\\list\\Tolvan.vst3");
    QTest::newRow("links deeper down") << QStringList{bundle} << QStringList{"drive_c/list/Tolvan.vst3"} << 0;
    QTest::newRow("link to a read-only file at the top")
        << QStringList{"C:\\list\\file-link"} << QStringList{"drive_c/list/file-link"} << 0;
    QTest::newRow("link to a read-only folder at the top")
        << QStringList{"C:\\list\\folder-link"} << QStringList{"drive_c/list/folder-link"} << 0;
    QTest::newRow("hard link to a read-only file at the top")
        << QStringList{"C:\\list\\hard"} << QStringList{"drive_c/list/hard"} << 0;
    // Resolved as Windows resolves them: what lies beside the drive cannot be named.
    QTest::newRow("parent elements stay in the drive")
        << QStringList{"C:\\..\\escape", "C:\\..\\..\\system.reg", "C:/../system.reg", "C:\\..\\dosdevices"}
        << QStringList{} << 0;
    QTest::newRow("parent elements resolved before deleting")
        << QStringList{"C:\\..\\..\\list\\.\\x\\..\\Tolvan.vst3"} << QStringList{"drive_c/list/Tolvan.vst3"} << 0;
    QTest::newRow("a drive root is never deleted")
        << QStringList{"C:\\..", "C:\\list\\..\\..\\.", "C:\\"} << QStringList{} << 1;
}

void TestScripts::deletionChangesNothingOutsideItsList()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, removed);
    QFETCH(int, exitCode);
    namespace fs = std::filesystem;
    using fs::perms;
    WineSandbox box;
    // Read-only things outside every listed path, and links to them inside.
    QVERIFY(box.writeFile(QStringLiteral("C:\\outside\\ro.txt"), "read-only file"));
    QVERIFY(box.writeFile(QStringLiteral("C:\\outside\\rodir\\inner.txt"), "inside a read-only folder"));
    const fs::path outside = box.host(QStringLiteral("C:\\outside")).toStdString();
    fs::permissions(outside / "ro.txt", perms::owner_read | perms::group_read | perms::others_read);
    fs::permissions(outside / "rodir" / "inner.txt", perms::owner_read | perms::group_read | perms::others_read);
    fs::permissions(outside / "rodir", perms::owner_read | perms::owner_exec | perms::group_read |
                                           perms::group_exec | perms::others_read | perms::others_exec);
    QVERIFY(box.writeFile(QStringLiteral("C:\\list\\Tolvan.vst3\\Contents\\x64\\Tolvan.vst3"), "plug-in"));
    const fs::path list = box.host(QStringLiteral("C:\\list")).toStdString();
    const fs::path deep = list / "Tolvan.vst3" / "Contents";
    fs::create_symlink(outside / "ro.txt", deep / "file-link");
    fs::create_directory_symlink(outside / "rodir", deep / "folder-link");
    fs::create_symlink("../../../outside/ro.txt", deep / "relative-link");
    fs::create_hard_link(outside / "ro.txt", deep / "hard");
    fs::create_symlink(outside / "ro.txt", list / "file-link");
    fs::create_directory_symlink(outside / "rodir", list / "folder-link");
    fs::create_hard_link(outside / "rodir" / "inner.txt", list / "hard");
    // Enough folders for the bundle to be taken apart side by side, with links among them and
    // inside one of them.
    for (int group = 0; group < 12; ++group)
        QVERIFY(box.writeFile(QStringLiteral("C:\\list\\Tolvan.vst3\\Contents\\Resources\\group%1\\data.bin").arg(group)));
    fs::create_directory_symlink(outside, deep / "Resources" / "outside-link");
    fs::create_directory_symlink(outside / "rodir", deep / "Resources" / "group3" / "folder-link");
    fs::create_symlink(outside / "ro.txt", deep / "Resources" / "group3" / "file-link");
    // Beside the drive: a folder and the prefix's own registry.
    QVERIFY(QDir(box.prefix()).mkdir(QStringLiteral("escape")));
    QFile keep(box.prefix() + QStringLiteral("/escape/keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("beside the drive") > 0);
    keep.close();
    QFile reg(box.prefix() + QStringLiteral("/system.reg"));
    QVERIFY(reg.open(QIODevice::WriteOnly) && reg.write("WINE REGISTRY Version 2\n") > 0);
    reg.close();
    QVERIFY(QDir(box.prefix()).exists(QStringLiteral("escape")));

    const QStringList before = snapshot(box.prefix(), removed);
    const ScriptResult r =
        runPacked(QStringLiteral("delete-items.ps1"), {QStringLiteral("-Paths"), pathsArrayExpression(paths)});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.standardError));
    for (const QString& gone : removed)
        QVERIFY2(!fs::exists(fs::symlink_status((box.prefix() + QLatin1Char('/') + gone).toStdString())),
                 qPrintable(gone));
    QCOMPARE(snapshot(box.prefix(), removed), before);
}

void TestScripts::oneBadPathDoesNotStopTheOthers()
{
    WineSandbox box;
    namespace fs = std::filesystem;
    fs::create_symlink("loop", box.host(QStringLiteral("C:\\loop")).toStdString());
    const QString looping = QStringLiteral("C:\\loop\\Tolvan.vst3");
    const QString tooLong = QStringLiteral("C:\\") + QString(300, QLatin1Char('n'));
    const QString first = QStringLiteral("C:\\Quellmark\\Db");
    const QString last = QStringLiteral("C:\\Quellmark\\Tolvan");
    QVERIFY(box.writeFile(first + QStringLiteral("\\a.db")));
    QVERIFY(box.writeFile(last + QStringLiteral("\\b.bin")));

    const ScriptResult r = runPacked(QStringLiteral("delete-items.ps1"),
                                     {QStringLiteral("-Paths"), pathsArrayExpression({first, looping, tooLong, last})});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!box.exists(first));
    QVERIFY(!box.exists(last));
    QVERIFY2(r.standardError.contains(looping) && r.standardError.contains(tooLong), qPrintable(r.standardError));
}

void TestScripts::deletionWalksWhatThePlatformRefuses_data()
{
    QTest::addColumn<QString>("locked"); // the folder without write permission, below the listed one
    QTest::newRow("folder deep inside") << QStringLiteral("Contents/x64/locked");
    QTest::newRow("the listed folder itself") << QString();
    QTest::newRow("inside a folder deleted side by side") << QStringLiteral("Contents/Resources/group2/locked");
}

// A folder without write permission keeps its entries from the platform's recursive deletion; the
// careful walk then takes them, and still follows no link out of the list and changes no mode
// outside it. Run by the folder's owner: as root every entry goes at once, so a root test run
// hands the prefix to "nobody" and runs the script as that user.
void TestScripts::deletionWalksWhatThePlatformRefuses()
{
    QFETCH(QString, locked);
    namespace fs = std::filesystem;
    using fs::perms;
    WineSandbox box;
    const QString bundle = QStringLiteral("C:\\list\\Tolvan.vst3");
    const fs::path top = box.host(bundle).toStdString();
    const fs::path lockedDir = locked.isEmpty() ? top : top / locked.toStdString();
    QVERIFY(box.writeFile(bundle + QStringLiteral("\\Contents\\Resources\\a.bin")));
    // Enough folders for the bundle to be taken apart side by side.
    for (int group = 0; group < 12; ++group)
        QVERIFY(box.writeFile(bundle + QStringLiteral("\\Contents\\Resources\\group%1\\data.bin").arg(group)));
    QVERIFY(box.writeFile(QStringLiteral("C:\\outside\\rodir\\inner.txt"), "inside a read-only folder"));
    fs::create_directories(lockedDir / "sub");
    for (const char* name : {"one.bin", "two.bin", "sub/three.bin"})
        QVERIFY(box.writeFile(bundle + QLatin1Char('\\') +
                              QString::fromStdString((lockedDir / name).lexically_relative(top).string())
                                  .replace(QLatin1Char('/'), QLatin1Char('\\'))));
    const fs::path outside = box.host(QStringLiteral("C:\\outside\\rodir")).toStdString();
    fs::create_directory_symlink(outside, lockedDir / "folder-link");
    fs::create_symlink(outside / "inner.txt", lockedDir / "file-link");
    const perms readOnlyDir = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                              perms::others_read | perms::others_exec;
    fs::permissions(outside, readOnlyDir);
    fs::permissions(lockedDir, readOnlyDir);

    UnprivilegedRun as(box);
    QVERIFY(as.ready);
    QStringList command = as.command;
    QProcessEnvironment environment = as.environment;
    command << testPowerShell() << QStringLiteral("-NoProfile") << QStringLiteral("-File")
            << packedScriptPath(QStringLiteral("delete-items.ps1")) << QStringLiteral("-Paths")
            << pathsArrayExpression({bundle});

    const QString removed = QStringLiteral("drive_c/list/Tolvan.vst3");
    const QStringList before = snapshot(box.prefix(), {removed});
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(command.takeFirst(), command);
    QVERIFY(p.waitForFinished(300000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(errors));
    QVERIFY(!fs::exists(fs::symlink_status(top)));
    QCOMPARE(snapshot(box.prefix(), {removed}), before);
    fs::permissions(outside, perms::owner_all, fs::perm_options::add);
}

void TestScripts::hostilePathListsDeleteAndRunNothing_data()
{
    QTest::addColumn<QString>("paths"); // %1: the canary folder, %2: the host path a run would create
    QTest::addColumn<bool>("refused");
    QTest::newRow("second statement") << "@('%1'); New-Item -ItemType File -Path '%2'" << true;
    QTest::newRow("double-quoted string") << "@(\"%1\")" << true;
    QTest::newRow("subexpression") << "@('%1', $(New-Item -ItemType File -Path '%2'))" << true;
    QTest::newRow("expression in the array") << "@('%1' + '')" << true;
    QTest::newRow("command in the array") << "@(New-Item -ItemType File -Path '%2')" << true;
    QTest::newRow("not an array expression") << "'%1'" << true;
    QTest::newRow("parse error") << "@('%1'" << true;
    QTest::newRow("two statements inside") << "@('%1'; New-Item -ItemType File -Path '%2')" << true;
    QTest::newRow("quote closed early") << "@('%1'');New-Item -ItemType File -Path ''%2')" << false;
    QTest::newRow("pipeline") << "@('%1') | Remove-Item -Recurse" << true;
    // Requirements and using statements are acted on before a script runs.
    QTest::newRow("requirement before the array") << "#requires -Modules Foo\n@('%1')" << true;
    QTest::newRow("requirement inside the array") << "@('%1'\n#requires -Version 3\n)" << true;
    QTest::newRow("using module") << "using module '%2'\n@('%1')" << true;
    QTest::newRow("using namespace") << "using namespace System.IO\n@('%1')" << true;
    QTest::newRow("parameter block") << "param($x = (New-Item -ItemType File -Path '%2'))\n@('%1')" << true;
    QTest::newRow("attribute") << "[CmdletBinding()]param()@('%1')" << true;
}

void TestScripts::hostilePathListsDeleteAndRunNothing()
{
    QFETCH(QString, paths);
    QFETCH(bool, refused);
    WineSandbox box;
    const QString canary = QStringLiteral("C:\\canary");
    QVERIFY(box.writeFile(canary + QStringLiteral("\\bird.txt")));
    const QString marker = box.prefix() + QStringLiteral("/ran");
    const ScriptResult r =
        runPacked(QStringLiteral("delete-items.ps1"), {QStringLiteral("-Paths"), paths.arg(canary, marker)});
    // A list that parses as one odd path is no refusal: that path simply does not exist.
    QCOMPARE(r.exitCode != 0, refused);
    QVERIFY(box.exists(canary + QStringLiteral("\\bird.txt")));
    QVERIFY(!QFile::exists(marker));
}

QTEST_GUILESS_MAIN(TestScripts)
#include "test_scripts.moc"
