/*
 * Checks the model of what is installed: the default component paths, the test for a directory
 * behind a Windows path, the roaming folders derived from the Documents folder, and the profiles
 * of other people. Most tests give an InstallationState a probe double and a documents double,
 * call initialise() and look at the items it built; others use the native lookups on a temporary
 * Wine prefix. Presence flags are taken at initialise() or rescan() and stay until the next one.
 * The failure tests pin the order in which the parts are built and stored, since an exception
 * leaves behind whatever came before it.
 */
#include "doubles.h"
#include "errorof.h"
#include "install/model.h"
#include "base/error.h"
#include "platform/platform.h"
#include "sandbox.h"
#include "taskwait.h"

#include <QtTest>


using namespace tolvan;

namespace {

const QString kVst = QStringLiteral("C:\\Program Files\\Common Files\\VST3\\Tolvan.vst3");
const QString kAax =
    QStringLiteral("C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins\\Tolvan.aaxplugin");
// The path of a file, where the other two are bundle directories. No presence test by directory
// can find it, so registration decides for the application.
const QString kExe = QStringLiteral("C:\\Program Files\\Quellmark\\Tolvan.exe");

} // namespace

// The slots share no fields: each builds its own doubles or sandbox, and the doubles have to
// outlive the state that is built on them.
class TestModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultPaths();
    void presenceTest_data();
    void presenceTest();
    void mappingIntoAGivenPrefix();
    void roamingFolders_data();
    void roamingFolders();
    void systemRoamingFolder_data();
    void systemRoamingFolder();
    void everyProfileForTheMachineAccount_data();
    void everyProfileForTheMachineAccount();
    void profileListOfAWinePrefix_data();
    void profileListOfAWinePrefix();
    void initialiseAgainstPrefix();
    void failingDocumentsLookupChangesNothing();
    void failingPresenceTestDuringInitialise();
    void failingPresenceTestDuringRescan();
    void addPresentComponentPath();
    void wineDocumentsFolder();
};

void TestModel::defaultPaths()
{
    QCOMPARE(defaultPathFor(ComponentType::standalone), kExe);
    QCOMPARE(defaultPathFor(ComponentType::vst), kVst);
    QCOMPARE(defaultPathFor(ComponentType::aax), kAax);
    // There is no path for AU and no empty string in its place: a caller that goes through all
    // component types has to leave it out or catch this.
    QVERIFY_THROWS_EXCEPTION(UnsupportedError, defaultPathFor(ComponentType::au));
    QCOMPARE(errorOf([] { defaultPathFor(ComponentType::au); }),
             QStringLiteral("AU is not available on Windows!"));
}

void TestModel::presenceTest_data()
{
    // A missing directory is an answer, "false"; "error" is for paths where the system cannot
    // tell.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "true", "false" or "error"

    QTest::newRow("empty directory") << "C:\\dir"
                                     << "true";
    QTest::newRow("forward slashes") << "C:/dir"
                                     << "true";
    // Drive entries in a Wine prefix are named in lower case (d:), so the letter's case has to be
    // folded before the lookup.
    QTest::newRow("drive letter in lower case") << "c:\\dir"
                                                << "true";
    QTest::newRow("trailing separator") << "C:\\dir\\"
                                        << "true";
    QTest::newRow("second drive") << "D:\\other"
                                  << "true";
    QTest::newRow("regular file") << "C:\\file.txt"
                                  << "false";
    QTest::newRow("missing") << "C:\\missing"
                             << "false";
    // The system reports "not a directory" for this, which is a different error from "not found"
    // but still a plain no.
    QTest::newRow("component is a regular file") << "C:\\file.txt\\below"
                                                 << "false";
    QTest::newRow("link to a directory") << "C:\\link-to-dir"
                                         << "true";
    QTest::newRow("link to a file") << "C:\\link-to-file"
                                    << "false";
    // The link exists but its target does not. Links are followed, so this counts as missing.
    QTest::newRow("dangling link") << "C:\\dangling"
                                   << "false";
    QTest::newRow("drive without a mapping") << "Q:\\dir"
                                             << "false";
    QTest::newRow("relative path") << "dir"
                                   << "false";
    // Without a separator Windows takes this as relative to the drive's current directory, and a
    // relative path names nothing here.
    QTest::newRow("drive without separator") << "C:dir"
                                             << "false";
    QTest::newRow("UNC path") << "\\\\server\\share"
                              << "false";
    // Windows resolves '.' and '..' before anything is looked up; '..' at the root stays there.
    QTest::newRow("dot elements") << "C:\\.\\dir\\."
                                  << "true";
    // Resolved as text before the disk is touched. Handed to a POSIX system as it is, the path
    // would fail at the folder that does not exist.
    QTest::newRow("parent element") << "C:\\missing\\..\\dir"
                                    << "true";
    QTest::newRow("parent element at the root") << "C:\\..\\..\\dir"
                                                << "true";
    QTest::newRow("parent elements never leave the drive") << "C:\\..\\escape"
                                                           << "false";
    // Following the link never ends at anything, so the system gives up with an error. That must
    // not pass for "not there".
    QTest::newRow("link loop") << "C:\\loop"
                               << "error";
    // 300 characters are more than the 255 that common Linux file systems allow for one name.
    QTest::newRow("name too long") << QStringLiteral("C:\\") + QString(300, QLatin1Char('n')) << "error";
}

void TestModel::presenceTest()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    WineSandbox box;
    QVERIFY(box.makeDir(QStringLiteral("C:\\dir")));
    QVERIFY(box.makeDir(QStringLiteral("D:\\other")));
    QVERIFY(box.writeFile(QStringLiteral("C:\\file.txt")));
    // The links are made through the host path of the drive root, since the sandbox calls used
    // here create plain files and folders.
    const std::filesystem::path c = box.host(QStringLiteral("C:\\")).toStdString();
    // The targets are relative, so they resolve from the folder that holds the link, whatever the
    // current directory is.
    std::filesystem::create_directory_symlink("dir", c / "link-to-dir");
    std::filesystem::create_symlink("file.txt", c / "link-to-file");
    std::filesystem::create_symlink("nowhere", c / "dangling");
    std::filesystem::create_symlink("loop", c / "loop");
    // A folder beside the drive, which no Windows path can name.
    QVERIFY(QDir().mkpath(box.prefix() + QStringLiteral("/escape")));

    const platform::FileSystemProbe& probe = platform::nativeFileSystem();
    if (expected == QLatin1String("error")) {
        // Turns the exception into its text. If none comes, the placeholder takes its place and
        // the check below fails with it as the reason.
        const QString error = [&] {
            try {
                probe.directoryExists(path);
            } catch (const FileSystemError& e) {
                return e.message();
            }
            return QStringLiteral("<no error>");
        }();
        QVERIFY2(error.startsWith(QStringLiteral("Cannot examine ") + path), qPrintable(error));
    } else {
        QCOMPARE(probe.directoryExists(path), expected == QLatin1String("true"));
    }
}

void TestModel::mappingIntoAGivenPrefix()
{
    // Two prefixes at once, WINEPREFIX naming the second: each maps into its own, and the
    // program's mapping is the one into the prefix in use.
    auto text = [](const std::optional<std::filesystem::path>& p) {
        return p ? QString::fromStdString(p->string()) : QStringLiteral("<nothing>");
    };
    // The order counts: the sandbox made last is the one in use, so hostPath() below has to follow
    // the second.
    WineSandbox first;
    WineSandbox second;
    // The parent element is resolved before mapping: D:\a\..\b\c becomes D:\b\c, then
    // dosdevices/d:/b/c under the prefix.
    const QString path = QStringLiteral("D:\\a\\..\\b\\c");
    QCOMPARE(text(platform::winePrefixPath(first.prefix(), path)), first.prefix() + QStringLiteral("/dosdevices/d:/b/c"));
    QCOMPARE(text(platform::hostPath(path)), second.prefix() + QStringLiteral("/dosdevices/d:/b/c"));
    // A UNC path belongs to no drive of the prefix, so there is no host path at all.
    QCOMPARE(text(platform::winePrefixPath(first.prefix(), QStringLiteral("\\\\server\\share"))),
             QStringLiteral("<nothing>"));
    // A sandbox writes into its own prefix even while another one is in use.
    QVERIFY(first.makeDir(QStringLiteral("C:\\only-first")));
    QVERIFY(QFileInfo(first.prefix() + QStringLiteral("/drive_c/only-first")).isDir());
    QVERIFY(!QFileInfo::exists(second.prefix() + QStringLiteral("/drive_c/only-first")));
}

// The roaming base is derived from the Documents folder as text: its parent with AppData\Roaming
// appended. Nothing on disk is consulted for it.
void TestModel::roamingFolders_data()
{
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("licenses");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("database");

    QTest::newRow("usual profile") << "C:\\Users\\ann\\Documents"
                                   << "C:\\Users\\ann\\AppData\\Roaming"
                                   << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Licenses"
                                   << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Tolvan"
                                   << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Db";
    // The base follows the redirected Documents folder to the other drive.
    QTest::newRow("redirected") << "D:\\Sync\\ann\\Documents"
                                << "D:\\Sync\\ann\\AppData\\Roaming"
                                << "D:\\Sync\\ann\\AppData\\Roaming\\Quellmark\\Licenses"
                                << "D:\\Sync\\ann\\AppData\\Roaming\\Quellmark\\Tolvan"
                                << "D:\\Sync\\ann\\AppData\\Roaming\\Quellmark\\Db";
    QTest::newRow("under a drive root") << "D:\\Docs"
                                        << "D:\\\\AppData\\Roaming"
                                        << "D:\\\\AppData\\Roaming\\Quellmark\\Licenses"
                                        << "D:\\\\AppData\\Roaming\\Quellmark\\Tolvan"
                                        << "D:\\\\AppData\\Roaming\\Quellmark\\Db";
    // The separator at the end must not count as an empty last element, or the parent would be the
    // Documents folder itself.
    QTest::newRow("trailing separator") << "C:\\Users\\ann\\Documents\\"
                                        << "C:\\Users\\ann\\AppData\\Roaming"
                                        << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Licenses"
                                        << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Tolvan"
                                        << "C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Db";
    QTest::newRow("forward slashes") << "C:/Users/bob/Documents"
                                     << "C:\\Users\\bob\\AppData\\Roaming"
                                     << "C:\\Users\\bob\\AppData\\Roaming\\Quellmark\\Licenses"
                                     << "C:\\Users\\bob\\AppData\\Roaming\\Quellmark\\Tolvan"
                                     << "C:\\Users\\bob\\AppData\\Roaming\\Quellmark\\Db";
}

void TestModel::roamingFolders()
{
    QFETCH(QString, documents);
    QFETCH(QString, base);
    QFETCH(QString, licenses);
    QFETCH(QString, product);
    QFETCH(QString, database);

    ProbeDouble probe;
    DocumentsDouble docs(documents);
    InstallationState state(probe, docs);
    state.initialise();
    // Checked before it is dereferenced below: user data exists once initialise() has come to its
    // end.
    QVERIFY(state.userData);
    QCOMPARE(state.userData->roamingBase, base);
    QCOMPARE(state.userData->folder(RoamingFolderKind::licenses)->path, licenses);
    QCOMPARE(state.userData->folder(RoamingFolderKind::product)->path, product);
    QCOMPARE(state.userData->folder(RoamingFolderKind::database)->path, database);
    // Uninstall strings belong to a registered application; a folder has none.
    QVERIFY(!state.userData->folder(RoamingFolderKind::licenses)->uninstallString);
    // Component items are built and tested in order; there is none for AU. The application is
    // there when it is registered, which no test of the disk tells.
    QCOMPARE(probe.asked.mid(0, 2), (QStringList{kVst, kAax}));
    // The double reports no separate system folder and no other profiles, so exactly three folders
    // are tested, in this order. roamingPaths() lists them in a different one.
    QCOMPARE(probe.asked.mid(2), (QStringList{licenses, product, database}));
}

// When Documents is redirected, the folder next to it and the system's roaming folder can differ,
// and product data may lie in both. The rows say when both are listed and when they are one.
void TestModel::systemRoamingFolder_data()
{
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("systemRoaming");
    QTest::addColumn<QStringList>("onDisk"); // product folders that exist
    QTest::addColumn<QStringList>("deletion"); // what the procedure would list

    const QString home = QStringLiteral("C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\");
    const QString oneDrive = QStringLiteral("C:\\Users\\ann\\OneDrive\\AppData\\Roaming\\Quellmark\\");
    // Keeps the doubled backslash that a Documents folder directly under a drive root leads to.
    const QString otherDrive = QStringLiteral("D:\\\\AppData\\Roaming\\Quellmark\\");
    // The order in which paths are listed for deletion: Db, Licenses, Tolvan.
    const auto three = [](const QString& base) {
        return QStringList{base + QStringLiteral("Db"), base + QStringLiteral("Licenses"), base + QStringLiteral("Tolvan")};
    };
    // One folder on disk is enough to list all three; the list is not narrowed down to those that
    // exist.
    QTest::newRow("Documents at home") << "C:\\Users\\ann\\Documents"
                                       << "C:\\Users\\ann\\AppData\\Roaming" << QStringList{home + "Db"}
                                       << three(home);
    // Case and a separator at the end are ignored when the two bases are compared. Otherwise the
    // same three folders would be listed twice.
    QTest::newRow("same folder written differently") << "C:\\Users\\ann\\Documents"
                                                     << "c:\\users\\ANN\\AppData\\Roaming\\"
                                                     << QStringList{home + "Tolvan"} << three(home);
    // The folders next to Documents come first, then those of the system, even though only a
    // system one exists.
    QTest::newRow("Documents redirected to OneDrive")
        << "C:\\Users\\ann\\OneDrive\\Documents"
        << "C:\\Users\\ann\\AppData\\Roaming" << QStringList{home + "Licenses"} << three(oneDrive) + three(home);
    QTest::newRow("Documents on another drive")
        << "D:\\Docs"
        << "C:\\Users\\ann\\AppData\\Roaming" << QStringList{home + "Db", otherDrive + "Tolvan"}
        << three(otherDrive) + three(home);
    // With nothing on disk the list is empty, although six folders are being watched.
    QTest::newRow("nothing in either") << "C:\\Users\\ann\\OneDrive\\Documents"
                                       << "C:\\Users\\ann\\AppData\\Roaming" << QStringList{} << QStringList{};
    // Without a system folder the one next to Documents has to do, and that is not an error.
    QTest::newRow("system folder unknown") << "C:\\Users\\ann\\OneDrive\\Documents" << QString()
                                           << QStringList{oneDrive + "Db"} << three(oneDrive);
}

void TestModel::systemRoamingFolder()
{
    QFETCH(QString, documents);
    QFETCH(QString, systemRoaming);
    QFETCH(QStringList, onDisk);
    QFETCH(QStringList, deletion);

    ProbeDouble probe;
    probe.directories = QSet<QString>(onDisk.begin(), onDisk.end());
    DocumentsDouble docs(documents);
    // An empty column leaves the double as it is, reporting no system folder; setting an empty
    // path would be a different case.
    if (!systemRoaming.isEmpty())
        docs.roaming = systemRoaming;
    InstallationState state(probe, docs);
    state.initialise();
    QCOMPARE(state.userData->anyRoamingPresent, !onDisk.isEmpty());
    const QStringList paths = state.userData->roamingPaths();
    QCOMPARE(paths, deletion);
    // The documents folders are never among them.
    for (const QString& p : paths)
        QVERIFY(!p.contains(QStringLiteral("Documents")));

    // A rescan sees the system folder's copies go.
    probe.directories.clear();
    // Flags change only on a rescan, and it has to cover the second set of folders as well as the
    // first.
    state.userData->rescan();
    QVERIFY(!state.userData->anyRoamingPresent);
}

// Run as the machine's own account (a fleet tool's LocalSystem), the roaming folders of every
// person's profile are looked after as well as the account's own; a person's run keeps to theirs.
void TestModel::everyProfileForTheMachineAccount_data()
{
    QTest::addColumn<bool>("machine");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QStringList>("onDisk");
    QTest::addColumn<QStringList>("deletion");
    QTest::addColumn<QStringList>("profilesOfFolders"); // of the folders after the account's own three
    const auto three = [](const QString& base) {
        const QString q = base + QStringLiteral("\\Quellmark\\");
        return QStringList{q + QStringLiteral("Db"), q + QStringLiteral("Licenses"), q + QStringLiteral("Tolvan")};
    };
    const QString system = QStringLiteral("C:\\windows\\system32\\config\\systemprofile");
    const QString ann = QStringLiteral("C:\\Users\\ann\\AppData\\Roaming");
    const QString bob = QStringLiteral("C:\\Users\\bob\\AppData\\Roaming");
    const QString bobRedirected = QStringLiteral("D:\\Roaming\\bob");
    // One element per folder: three for ann, then six for bob, who has a base in his profile and
    // another one that his hive names.
    const QStringList threeEach{"C:\\Users\\ann", "C:\\Users\\ann", "C:\\Users\\ann", "C:\\Users\\bob",
                                "C:\\Users\\bob", "C:\\Users\\bob", "C:\\Users\\bob", "C:\\Users\\bob",
                                "C:\\Users\\bob"};
    // Only a folder in bob's redirected base exists, and still every base is listed in full: the
    // account's own, ann's and both of bob's.
    QTest::newRow("machine: every profile, and a loaded hive's own roaming folder")
        << true << system + QStringLiteral("\\Documents") << QStringList{three(bobRedirected)[1]}
        << three(system + QStringLiteral("\\AppData\\Roaming")) + three(ann) + three(bob) + three(bobRedirected)
        << threeEach;
    QTest::newRow("machine: only another person's licences")
        << true << system + QStringLiteral("\\Documents") << QStringList{three(ann)[1]}
        << three(system + QStringLiteral("\\AppData\\Roaming")) + three(ann) + three(bob) + three(bobRedirected)
        << threeEach;
    // The list for deletion is empty, but the nine folders of the others are still in the model,
    // so a later rescan can find them.
    QTest::newRow("machine: nothing anywhere") << true << system + QStringLiteral("\\Documents") << QStringList{}
                                               << QStringList{} << threeEach;
    // An account whose own profile is in the list (an administrator's task in session 0) looks at
    // its own folders once.
    QTest::newRow("machine: its own profile among them")
        << true << QStringLiteral("C:\\Users\\ann\\Documents") << QStringList{three(ann)[0]}
        << three(ann) + three(bob) + three(bobRedirected)
        << QStringList{"C:\\Users\\bob", "C:\\Users\\bob", "C:\\Users\\bob", "C:\\Users\\bob",
                       "C:\\Users\\bob", "C:\\Users\\bob"};
    // Bob's folder is on disk, but the run is not the machine's, so no folder beyond the account's
    // own three is even built.
    QTest::newRow("a person: another's folders are not theirs")
        << false << QStringLiteral("C:\\Users\\ann\\Documents") << QStringList{three(bob)[0]} << QStringList{}
        << QStringList{};
}

void TestModel::everyProfileForTheMachineAccount()
{
    QFETCH(bool, machine);
    QFETCH(QString, documents);
    QFETCH(QStringList, onDisk);
    QFETCH(QStringList, deletion);
    QFETCH(QStringList, profilesOfFolders);

    ProbeDouble probe;
    probe.directories = QSet<QString>(onDisk.begin(), onDisk.end());
    DocumentsDouble docs(documents);
    docs.kind = machine ? platform::AccountKind::machine : platform::AccountKind::person;
    // The fields are SID, profile folder and roaming folder. Ann's roaming folder is unknown and
    // gets derived from her profile; bob's is known and is looked at in addition to the derived
    // one.
    docs.profiles = {{QStringLiteral("S-1-5-21-1-2-3-1001"), QStringLiteral("C:\\Users\\ann"), std::nullopt},
                     {QStringLiteral("S-1-5-21-1-2-3-1002"), QStringLiteral("C:\\Users\\bob"),
                      QStringLiteral("D:\\Roaming\\bob")}};
    InstallationState state(probe, docs);
    state.initialise();
    // Compared with the deletion list, not with what is on disk: in the last row a folder exists,
    // but in a profile that is none of this run's business.
    QCOMPARE(state.userData->anyRoamingPresent, !deletion.isEmpty());
    QCOMPARE(state.userData->roamingPaths(), deletion);
    QStringList profiles;
    // The first three entries are the account's own folders, so the other profiles start at index
    // 3. The rows rely on that order.
    for (qsizetype i = 3; i < state.userData->folders.size(); ++i)
        profiles << state.userData->folders[i].profile;
    QCOMPARE(profiles, profilesOfFolders);
    // The full plan is checked too, since it may hold more paths than the roaming ones.
    for (const QString& p : state.plan().paths)
        QVERIFY(!p.contains(QStringLiteral("Documents")));
    // The account's own folders are still those next to its Documents folder.
    QCOMPARE(state.userData->folder(RoamingFolderKind::licenses)->path,
             parentFolder(documents) + QStringLiteral("\\AppData\\Roaming\\Quellmark\\Licenses"));
}

void TestModel::profileListOfAWinePrefix_data()
{
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<QStringList>("profiles"); // SID=folder
    const QByteArray head = WineSandbox::registryHead();
    // Left open at the end: each row adds a SID and the closing bracket. The registry file writes
    // every backslash twice, which the C++ literal doubles once more.
    const QByteArray key = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList\\\\";
    // S-1-5-18 is the machine's own account, not a person, so it is left out. The time after the
    // bracket and the #time line have to be skipped over.
    QTest::newRow("as Wine makes it")
        << head + key + "S-1-5-18] 1700000000\n\"Flags\"=dword:0000000c\n\"ProfileImagePath\"=str(2):\"%SystemRoot%\\\\system32\\\\config\\\\systemprofile\"\n\n" +
               key + "S-1-5-21-0-0-0-1000] 1700000000\n#time=1da\n\"ProfileImagePath\"=\"C:\\\\users\\\\ann\"\n\"State\"=dword:00000000\n"
        << QStringList{"S-1-5-21-0-0-0-1000=C:\\users\\ann"};
    // Kept: 1001, with its value name in lower case, %SystemDrive% replaced by C: and \x00eb read
    // as one character; and 1003, with escaped quotes. Left out: the service account, the .bak
    // copy, the key below a profile, 1002 because it has no folder, and a key that merely starts
    // like ProfileList.
    QTest::newRow("two people, escapes, a backup and the service accounts")
        << head + key + "S-1-5-19]\n\"ProfileImagePath\"=\"C:\\\\windows\\\\ServiceProfiles\\\\LocalService\"\n" +
               key + "S-1-5-21-7-8-9-1001]\n\"profileimagepath\"=str(2):\"%SystemDrive%\\\\Users\\\\zo\\x00eb\"\n" +
               key + "S-1-5-21-7-8-9-1001.bak]\n\"ProfileImagePath\"=\"C:\\\\Users\\\\TEMP\"\n" +
               key + "S-1-5-21-7-8-9-1001\\\\Sub]\n\"ProfileImagePath\"=\"C:\\\\nested\"\n" +
               key + "S-1-5-21-7-8-9-1002]\n\"Flags\"=dword:00000000\n" +
               key + "S-1-5-21-7-8-9-1003]\n\"ProfileImagePath\"=\"D:\\\\Home\\\\Ann \\\"Q\\\" Smith\"\n" +
               "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileListX\\\\S-1-5-21-4]\n\"ProfileImagePath\"=\"C:\\\\no\"\n"
        << QStringList{QString::fromUtf8("S-1-5-21-7-8-9-1001=C:\\Users\\zo\xc3\xab"),
                       "S-1-5-21-7-8-9-1003=D:\\Home\\Ann \"Q\" Smith"};
    QTest::newRow("no profile list") << head << QStringList{};
    // Unreadable content gives an empty list, not an exception.
    QTest::newRow("not a registry at all") << QByteArray("\x89PNG\r\n") << QStringList{};
}

void TestModel::profileListOfAWinePrefix()
{
    QFETCH(QByteArray, registry);
    QFETCH(QStringList, profiles);
    QStringList found;
    for (const platform::UserProfile& profile : platform::profilesInWineRegistry(registry)) {
        found << profile.sid + QLatin1Char('=') + profile.folder;
        // This list tells the profile folder alone; where a person's roaming folder was moved to
        // has to come from elsewhere.
        QVERIFY(!profile.roamingFolder);
    }
    QCOMPARE(found, profiles);

    // The prefix's own list, read by the native lookup.
    WineSandbox box;
    // The head is cut off here because the sandbox's writer is given the part after it.
    QVERIFY(box.writeRegistry(QStringLiteral("system.reg"), QString::fromUtf8(registry.mid(WineSandbox::registryHead().size()))));
    if (registry.startsWith(WineSandbox::registryHead()))
        QCOMPARE(platform::nativeDocuments().userProfiles().size(), profiles.size());
}

// The same model on a real directory tree, where files lie in the places of folders to show that
// the kind of entry matters and not just its name.
void TestModel::initialiseAgainstPrefix()
{
    WineSandbox box;
    const QString roaming = QStringLiteral("C:\\users\\ann\\AppData\\Roaming\\Quellmark\\");
    QVERIFY(box.makeDir(QStringLiteral("C:\\users\\ann\\Documents")));
    QVERIFY(box.writeFile(kExe)); // the executable is a file: not a directory
    QVERIFY(box.writeFile(kVst)); // a file named Tolvan.vst3 is not the bundle
    QVERIFY(box.makeDir(kAax));   // an empty bundle directory counts
    QVERIFY(box.makeDir(roaming + QStringLiteral("Db")));
    QVERIFY(box.writeFile(roaming + QStringLiteral("Licenses"))); // a file where a folder belongs

    DocumentsDouble docs(QStringLiteral("C:\\users\\ann\\Documents"));
    InstallationState state(platform::nativeFileSystem(), docs);
    state.initialise();
    // The executable is on disk, but the application counts as present when it is registered, and
    // no discovery has run yet.
    QVERIFY(!state.applicationItem->present);
    // No value means "not asked yet"; a refresh that finds no registration stores an empty string
    // instead.
    QVERIFY(!state.applicationItem->uninstallString);
    QVERIFY(!state.vst3Item->present);
    QVERIFY(state.aaxItem->present);
    QVERIFY(!state.userData->folder(RoamingFolderKind::licenses)->present);
    QVERIFY(!state.userData->folder(RoamingFolderKind::product)->present);
    QVERIFY(state.userData->folder(RoamingFolderKind::database)->present);
    // One folder out of three is enough to set the flag.
    QVERIFY(state.userData->anyRoamingPresent);

    // Once the roaming folders are gone, the next rescan says so.
    QVERIFY(QDir(box.host(roaming + QStringLiteral("Db"))).removeRecursively());
    // Needed because the flag is stored: removing the folder alone does not change it.
    state.userData->rescan();
    QVERIFY(!state.userData->anyRoamingPresent);
}

void TestModel::failingDocumentsLookupChangesNothing()
{
    ProbeDouble probe;
    DocumentsDouble docs; // reports no folder
    InstallationState state(probe, docs);
    QString error;
    try {
        state.initialise();
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Unable to get application documents directory"));
    // The Documents folder is looked up before the first item is built, so a failure there leaves
    // the state as untouched as it was made.
    QVERIFY(!state.applicationItem && !state.vst3Item && !state.aaxItem && !state.userData);
    QVERIFY(probe.asked.isEmpty());
}

// Unlike a failed Documents lookup, a failed presence test leaves a state filled in part. Items
// are built in the order application, VST3, AAX, user data, and each is stored as soon as it is
// complete.
void TestModel::failingPresenceTestDuringInitialise()
{
    ProbeDouble probe;
    probe.directories = {kVst};
    probe.failing = {kAax};
    DocumentsDouble docs(QStringLiteral("C:\\Users\\ann\\Documents"));
    InstallationState state(probe, docs);
    QVERIFY_THROWS_EXCEPTION(FileSystemError, state.initialise());
    QVERIFY(state.applicationItem);
    QVERIFY(state.vst3Item && state.vst3Item->present);
    // The item whose test failed is not stored, and nothing after it is tried, so callers have to
    // expect null pointers after an exception.
    QVERIFY(!state.aaxItem);
    QVERIFY(!state.userData);

    // A failing roaming folder: the user data folders are never stored half-built.
    ProbeDouble probe2;
    // Db is the last of the three folders to be tested, so the other two have already succeeded
    // when this one fails.
    probe2.failing = {QStringLiteral("C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\Db")};
    InstallationState state2(probe2, docs);
    QVERIFY_THROWS_EXCEPTION(FileSystemError, state2.initialise());
    QVERIFY(state2.aaxItem);
    QVERIFY(!state2.userData);
}

void TestModel::failingPresenceTestDuringRescan()
{
    const QString base = QStringLiteral("C:\\Users\\ann\\AppData\\Roaming\\Quellmark\\");
    ProbeDouble probe;
    probe.directories = {base + QStringLiteral("Tolvan"), base + QStringLiteral("Db")};
    // The base is given with mixed separators while the double knows its folders with backslashes.
    // The constructor has to unify them, or nothing would be found.
    UserDataFolders folders(QStringLiteral("C:\\Users\\ann/AppData/Roaming"), probe);
    // The constructor does the first scan itself; no rescan() is needed before reading the flags.
    QVERIFY(folders.anyRoamingPresent);

    // All three answers differ from the first scan: Licenses has appeared, Db is gone and Tolvan
    // cannot be examined. Each flag below thus shows how far the rescan got.
    probe.directories = {base + QStringLiteral("Licenses")};
    probe.failing = {base + QStringLiteral("Tolvan")};
    // The folders are tested in the order licenses, product, database, so the exception comes at
    // the second one and the third is not reached.
    QVERIFY_THROWS_EXCEPTION(FileSystemError, folders.rescan());
    QVERIFY(folders.folder(RoamingFolderKind::licenses)->present);       // stored before the failure: the new one
    QVERIFY(folders.folder(RoamingFolderKind::product)->present); // the old one
    QVERIFY(folders.folder(RoamingFolderKind::database)->present);       // the old one
    QVERIFY(folders.anyRoamingPresent);             // the old flag

    probe.directories.clear();
    probe.failing.clear();
    // A failed rescan does no lasting harm: the next one that goes through sets every flag anew.
    folders.rescan();
    QVERIFY(!folders.anyRoamingPresent);
}

// Paths are appended to a list that the caller owns, and what is in it already stays in front. A
// component that is not present adds nothing and raises no error.
void TestModel::addPresentComponentPath()
{
    ProbeDouble probe;
    // The executable's path is made a directory on purpose, to show that not even this makes the
    // application count as present.
    probe.directories = {kVst, kExe};
    DocumentsDouble docs(QStringLiteral("C:\\Users\\ann\\Documents"));
    InstallationState state(probe, docs);

    QStringList paths{QStringLiteral("first"), QStringLiteral("second")};
    // Before initialise() the items are null, which has to be treated as "not present".
    state.addPresentComponentPath(paths, ComponentType::vst); // no items yet
    QCOMPARE(paths, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    state.initialise();
    probe.directories.clear(); // the flag is read, never tested again
    state.addPresentComponentPath(paths, ComponentType::vst);
    state.addPresentComponentPath(paths, ComponentType::aax);
    // AU has no item, so this does nothing, whereas defaultPathFor() throws for the same type.
    state.addPresentComponentPath(paths, ComponentType::au);
    QCOMPARE(paths, (QStringList{QStringLiteral("first"), QStringLiteral("second"), kVst}));
    // The application is there when it is registered, not when its folder is.
    state.addPresentComponentPath(paths, ComponentType::standalone);
    // The last entry is still the VST3 bundle, so the call above has added nothing.
    QCOMPARE(paths.last(), kVst);
    state.applicationItem->present = true; // as a refresh that finds it registered sets it
    state.addPresentComponentPath(paths, ComponentType::standalone);
    QCOMPARE(paths.last(), kExe);
}

void TestModel::wineDocumentsFolder()
{
    // Asks the native lookup without a sandbox, so the user's name in the path depends on who runs
    // the test; just its frame can be checked.
    const QString folder = platform::nativeDocuments().documentsFolder();
    QVERIFY(folder.startsWith(QStringLiteral("C:\\users\\")));
    QVERIFY(folder.endsWith(QStringLiteral("\\Documents")));
    QVERIFY(folder.size() > QStringLiteral("C:\\users\\\\Documents").size());
}

QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
