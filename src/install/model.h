#pragma once

#include "discovery.h"
#include "platform/platform.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tolvan {

enum class ComponentType { standalone, vst, aax, au };

// The fixed install path of a component, with backslashes. Throws tolvan::UnsupportedError
// "AU is not available on Windows!" for au.
QString defaultPathFor(ComponentType type);

// "/" turned into "\" throughout.
QString withBackslashes(QString path);

// The folder that holds `path`: the path without its last element and the separator before it
// ('\' and '/' both separate; trailing separators are ignored). An element directly under a drive
// root gives the drive root with its separator ("D:\Docs" -> "D:\").
QString parentFolder(const QString& path);

// One place on disk that belongs to the product, and whether it is there. For the application
// it is there when it is registered (the registration's uninstall command and key come with it);
// for every other item when its folder exists.
struct InstalledItem {
    QString path; // a Windows path, with backslashes
    bool present = false;
    std::optional<QString> uninstallString; // only ever set on the application's item
    std::optional<QString> registryKey;     // the registration's key, on the application's item
};

// The product's folders in the user's roaming application data.
enum class RoamingFolderKind { licenses, product, database, systemLicenses, systemProduct, systemDatabase };

// The kind's name in what --list prints ("licenses", "systemProduct", ...).
QString roamingFolderName(RoamingFolderKind kind);

struct RoamingFolder {
    RoamingFolderKind kind;
    InstalledItem item;
    QString profile; // another person's profile folder that it lies in; empty for the account's own
};

// Another person's roaming folder, which a run as the machine's own account looks after as well.
struct ProfileRoaming {
    QString profile; // the profile folder, C:\Users\ann
    QString base;    // its roaming folder: C:\Users\ann\AppData\Roaming, or where the user's settings put it
};

// The product's three folders in the user's roaming application data, looked for next to the
// Documents folder. When the system keeps the roaming folder elsewhere (Documents redirected to
// OneDrive or another drive), the same three folders are looked for there as well.
class UserDataFolders {
public:
    // `systemRoamingBase`: the system's own roaming folder; ignored when it names the same folder
    // as `roamingBase`. `profiles`: other people's roaming folders, each ignored when it names a
    // folder already looked at. All are taken with backslashes. Tests every folder at once.
    UserDataFolders(const QString& roamingBase, const platform::FileSystemProbe& probe,
                    const std::optional<QString>& systemRoamingBase = std::nullopt,
                    const QList<ProfileRoaming>& profiles = {});

    // Tests every folder again, in order, each stored as soon as it is tested; then the flag.
    void rescan();

    // When anyRoamingPresent: the database, licences and product folders, then the same three
    // under the system's roaming folder if it is another one, then under each other person's
    // roaming folder. Nothing otherwise.
    QStringList roamingPaths() const;

    // The account's own folder of that kind; null when there is none (a system folder without its
    // own base).
    const InstalledItem* folder(RoamingFolderKind kind) const;

    QString roamingBase;
    std::optional<QString> systemRoamingBase; // absent when it is the same folder
    QList<ProfileRoaming> profileBases;      // other people's, each a folder of its own
    // Licences, product and database, then the same three under the system's roaming folder, then
    // under each of profileBases.
    QList<RoamingFolder> folders;
    bool anyRoamingPresent = false;

private:
    const platform::FileSystemProbe* m_probe;
};

// What an uninstallation would do: the registered uninstall command (and the key of its
// registration, and its quiet command when it has one), then the paths to delete, in order.
struct Plan {
    std::optional<QString> uninstallCommand;
    std::optional<QString> quietUninstallCommand; // only with an uninstall command
    std::optional<QString> registryKey;
    QStringList paths;
};

// What of the product is on this computer.
class InstallationState {
public:
    InstallationState(const platform::FileSystemProbe& probe, platform::DocumentsLookup& documents);

    // Finds the Documents folder, then builds the component items and the user data folders.
    // Nothing changes until the folder is known; userData is stored only once fully built.
    void initialise();
    bool initialised() const { return userData != nullptr; }

    // Brings the state up to date (the application and its registration from the discovery script,
    // everything else from the disk) and answers whether anything of the product is installed. A
    // failed discovery throws and changes nothing.
    QCoro::Task<bool> refresh(ScriptRunner& runner);

    // Tests the bundles and the roaming folders on disk again (the application's presence comes
    // from its registration, which only the refresh reads).
    void updateFolderPresence();

    // Whether anything of the product is there: registered, a bundle or a roaming folder.
    bool anythingInstalled() const;

    // The registered uninstall command, when there is one and it is not empty; the present
    // bundles, then the roaming folders when any of them is present.
    Plan plan() const;

    // Appends the path of the state's item for `type` when the item exists and is present. There
    // is no AU item on Windows: for au the list stays as it is.
    void addPresentComponentPath(QStringList& paths, ComponentType type) const;

    const platform::FileSystemProbe& probe() const { return *m_probe; }

    std::optional<InstalledItem> applicationItem;
    std::optional<RegistryEntry> registration; // what the last refresh found registered
    std::optional<InstalledItem> vst3Item;
    std::optional<InstalledItem> aaxItem;
    std::unique_ptr<UserDataFolders> userData;

private:
    const platform::FileSystemProbe* m_probe;
    platform::DocumentsLookup* m_documents;
};

} // namespace tolvan
