#include "model.h"

#include "platform/error.h"

namespace tolvan {

QString withBackslashes(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString defaultPathFor(ComponentType type)
{
    switch (type) {
    case ComponentType::standalone:
        return withBackslashes(QStringLiteral("C:/Program Files/Quellmark/Tolvan.exe"));
    case ComponentType::vst:
        return withBackslashes(QStringLiteral("C:/Program Files/Common Files/VST3/Tolvan.vst3"));
    case ComponentType::aax:
        return withBackslashes(
            QStringLiteral("C:/Program Files/Common Files/Avid/Audio/Plug-Ins/Tolvan.aaxplugin"));
    case ComponentType::au:
        break;
    }
    throw UnsupportedError(QStringLiteral("AU is not available on Windows!"));
}

QString parentFolder(const QString& path)
{
    auto isSeparator = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    qsizetype end = path.size();
    while (end > 0 && isSeparator(path.at(end - 1)))
        --end;
    qsizetype sep = end - 1;
    while (sep >= 0 && !isSeparator(path.at(sep)))
        --sep;
    if (sep < 0)
        return {};
    // Directly under a drive root ("D:\Docs"): the parent is the root with its separator.
    if (sep == 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return path.left(sep + 1);
    if (sep == 0)
        return path.left(1);
    return path.left(sep);
}

InstalledItem::InstalledItem(const QString& path_, const platform::FileSystemProbe& probe)
    : path(path_), m_probe(&probe)
{
    updatePresence();
}

InstalledItem::InstalledItem(ComponentType type, const platform::FileSystemProbe& probe)
    : InstalledItem(defaultPathFor(type), probe)
{
}

void InstalledItem::updatePresence()
{
    present = m_probe->directoryExists(path);
}

namespace {

// Windows compares paths without regard to case, separators or a trailing separator.
QString comparable(QString path)
{
    path = withBackslashes(path).toCaseFolded();
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

UserDataFolders::UserDataFolders(const QString& base, const platform::FileSystemProbe& probe,
                                 const std::optional<QString>& systemBase)
    : roamingBase(base), m_probe(&probe)
{
    if (systemBase && !systemBase->isEmpty() && comparable(*systemBase) != comparable(base))
        systemRoamingBase = systemBase;
    rescan();
}

void UserDataFolders::rescan()
{
    // Each item is built (and tested) before it replaces the old one: a failing test keeps the old.
    licensesFolder =
        InstalledItem(withBackslashes(roamingBase + QStringLiteral("/Quellmark/Licenses")), *m_probe);
    roamingProductFolder =
        InstalledItem(withBackslashes(roamingBase + QStringLiteral("/Quellmark/Tolvan")), *m_probe);
    databaseFolder = InstalledItem(withBackslashes(roamingBase + QStringLiteral("/Quellmark/Db")), *m_probe);
    anyRoamingPresent = licensesFolder->present || roamingProductFolder->present || databaseFolder->present;
    if (!systemRoamingBase)
        return;
    const QString base = *systemRoamingBase;
    systemLicensesFolder = InstalledItem(withBackslashes(base + QStringLiteral("/Quellmark/Licenses")), *m_probe);
    systemRoamingProductFolder =
        InstalledItem(withBackslashes(base + QStringLiteral("/Quellmark/Tolvan")), *m_probe);
    systemDatabaseFolder = InstalledItem(withBackslashes(base + QStringLiteral("/Quellmark/Db")), *m_probe);
    anyRoamingPresent = anyRoamingPresent || systemLicensesFolder->present ||
                        systemRoamingProductFolder->present || systemDatabaseFolder->present;
}

void UserDataFolders::addRoamingPaths(QStringList& paths) const
{
    if (!anyRoamingPresent)
        return;
    paths.append(databaseFolder->path);
    paths.append(licensesFolder->path);
    paths.append(roamingProductFolder->path);
    if (systemRoamingBase) {
        paths.append(systemDatabaseFolder->path);
        paths.append(systemLicensesFolder->path);
        paths.append(systemRoamingProductFolder->path);
    }
}

InstallationState::InstallationState(const platform::FileSystemProbe& probe,
                                     platform::DocumentsLookup& documents)
    : m_probe(&probe), m_documents(&documents)
{
}

QCoro::Task<void> InstallationState::initialise()
{
    const QString documents = co_await m_documents->documentsFolder();
    const std::optional<QString> systemRoaming = co_await m_documents->roamingFolder();
    applicationItem = InstalledItem(ComponentType::standalone, *m_probe);
    vst3Item = InstalledItem(ComponentType::vst, *m_probe);
    aaxItem = InstalledItem(ComponentType::aax, *m_probe);
    const QString roamingBase = parentFolder(documents) + QStringLiteral("/AppData/Roaming");
    userData = std::make_unique<UserDataFolders>(roamingBase, *m_probe, systemRoaming);
}

void InstallationState::updateFolderPresence()
{
    for (std::optional<InstalledItem>* item : {&vst3Item, &aaxItem}) {
        if (*item)
            (*item)->updatePresence();
    }
    if (userData)
        userData->rescan();
}

void InstallationState::addPresentComponentPath(QStringList& paths, ComponentType type) const
{
    const std::optional<InstalledItem>* item = nullptr;
    switch (type) {
    case ComponentType::standalone:
        item = &applicationItem;
        break;
    case ComponentType::vst:
        item = &vst3Item;
        break;
    case ComponentType::aax:
        item = &aaxItem;
        break;
    case ComponentType::au:
        break;
    }
    if (item && item->has_value() && (*item)->present)
        paths.append((*item)->path);
}

} // namespace tolvan
