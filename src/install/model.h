#pragma once

#include "platform/platform.h"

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

// One place on disk that belongs to the product, with its presence.
class InstalledItem {
public:
    // Tests the path at once; a failing test throws and no item is made.
    InstalledItem(const QString& path, const platform::FileSystemProbe& probe);
    InstalledItem(ComponentType type, const platform::FileSystemProbe& probe);

    // present = directoryExists(path).
    void updatePresence();

    QString path;
    bool present = false;
    std::optional<QString> uninstallString; // only ever set on the application's item
    std::optional<QString> registryKey;     // the registration's key, on the application's item

private:
    const platform::FileSystemProbe* m_probe;
};

// The product's three folders in the user's roaming application data, looked for next to the
// Documents folder. When the system keeps the roaming folder elsewhere (Documents redirected to
// OneDrive or another drive), the same three folders are looked for there as well.
class UserDataFolders {
public:
    // `systemRoamingBase`: the system's own roaming folder; ignored when it names the same folder
    // as `roamingBase`.
    UserDataFolders(const QString& roamingBase, const platform::FileSystemProbe& probe,
                    const std::optional<QString>& systemRoamingBase = std::nullopt);

    // Rebuilds the items from the bases, each stored as soon as it is tested, then the flag.
    void rescan();

    // When anyRoamingPresent: the database, licences and product folders, then the same three
    // under the system's roaming folder if it is another one. Nothing otherwise.
    void addRoamingPaths(QStringList& paths) const;

    QString roamingBase;
    std::optional<InstalledItem> licensesFolder;
    std::optional<InstalledItem> roamingProductFolder;
    std::optional<InstalledItem> databaseFolder;
    // The same three under the system's roaming folder; absent when it is the same folder.
    std::optional<QString> systemRoamingBase;
    std::optional<InstalledItem> systemLicensesFolder;
    std::optional<InstalledItem> systemRoamingProductFolder;
    std::optional<InstalledItem> systemDatabaseFolder;
    bool anyRoamingPresent = false;

private:
    const platform::FileSystemProbe* m_probe;
};

// What of the product is on this computer.
class InstallationState {
public:
    InstallationState(const platform::FileSystemProbe& probe, platform::DocumentsLookup& documents);

    // Finds the Documents folder, then builds the component items and the user data folders.
    // Nothing changes until the folder is known; userData is stored only once fully built.
    QCoro::Task<void> initialise();

    // Appends the path of the state's item for `type` when the item exists and is present. There
    // is no AU item on Windows: for au the list stays as it is.
    void addPresentComponentPath(QStringList& paths, ComponentType type) const;

    // Tests the bundles and the roaming folders on disk again (the application's presence comes
    // from its registration, which only the refresh reads).
    void updateFolderPresence();

    const platform::FileSystemProbe& probe() const { return *m_probe; }

    std::optional<InstalledItem> applicationItem;
    std::optional<InstalledItem> vst3Item;
    std::optional<InstalledItem> aaxItem;
    std::unique_ptr<UserDataFolders> userData;

private:
    const platform::FileSystemProbe* m_probe;
    platform::DocumentsLookup* m_documents;
};

} // namespace tolvan
