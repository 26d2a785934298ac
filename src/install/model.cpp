#include "model.h"

#include "base/error.h"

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

namespace {

// Windows compares paths without regard to case, separators or a trailing separator.
QString comparable(QString path)
{
    path = withBackslashes(path).toCaseFolded();
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

InstalledItem folderItem(const QString& base, const char* rest)
{
    return InstalledItem{base + QLatin1String(rest), false, std::nullopt, std::nullopt};
}

} // namespace

QString roamingFolderName(RoamingFolderKind kind)
{
    switch (kind) {
    case RoamingFolderKind::licenses: return QStringLiteral("licenses");
    case RoamingFolderKind::product: return QStringLiteral("product");
    case RoamingFolderKind::database: return QStringLiteral("database");
    case RoamingFolderKind::systemLicenses: return QStringLiteral("systemLicenses");
    case RoamingFolderKind::systemProduct: return QStringLiteral("systemProduct");
    case RoamingFolderKind::systemDatabase: return QStringLiteral("systemDatabase");
    }
    return {};
}

UserDataFolders::UserDataFolders(const QString& base, const platform::FileSystemProbe& probe,
                                 const std::optional<QString>& systemBase, const QList<ProfileRoaming>& profiles)
    : roamingBase(withBackslashes(base)), m_probe(&probe)
{
    // Each folder under the roaming base, and its copy under the system's own roaming folder.
    struct Named {
        RoamingFolderKind kind;
        RoamingFolderKind systemKind;
        const char* rest;
    };
    static constexpr Named kNamed[] = {
        {RoamingFolderKind::licenses, RoamingFolderKind::systemLicenses, "\\Quellmark\\Licenses"},
        {RoamingFolderKind::product, RoamingFolderKind::systemProduct, "\\Quellmark\\Tolvan"},
        {RoamingFolderKind::database, RoamingFolderKind::systemDatabase, "\\Quellmark\\Db"}};
    for (const Named& named : kNamed)
        folders.append({named.kind, folderItem(roamingBase, named.rest), QString()});
    if (systemBase && !systemBase->isEmpty() && comparable(*systemBase) != comparable(base)) {
        systemRoamingBase = withBackslashes(*systemBase);
        for (const Named& named : kNamed)
            folders.append({named.systemKind, folderItem(*systemRoamingBase, named.rest), QString()});
    }
    QStringList seen{comparable(base)};
    if (systemRoamingBase)
        seen.append(comparable(*systemRoamingBase));
    for (const ProfileRoaming& profile : profiles) {
        if (profile.base.isEmpty() || seen.contains(comparable(profile.base)))
            continue;
        seen.append(comparable(profile.base));
        const ProfileRoaming stored{withBackslashes(profile.profile), withBackslashes(profile.base)};
        profileBases.append(stored);
        for (const Named& named : kNamed)
            folders.append({named.kind, folderItem(stored.base, named.rest), stored.profile});
    }
    rescan();
}

void UserDataFolders::rescan()
{
    // Each folder is stored as soon as it is tested: a failing test keeps the ones after it.
    bool any = false;
    for (RoamingFolder& f : folders) {
        f.item.present = m_probe->directoryExists(f.item.path);
        any = any || f.item.present;
    }
    anyRoamingPresent = any;
}

const InstalledItem* UserDataFolders::folder(RoamingFolderKind kind) const
{
    for (const RoamingFolder& f : folders)
        if (f.kind == kind && f.profile.isEmpty())
            return &f.item;
    return nullptr;
}

QStringList UserDataFolders::roamingPaths() const
{
    QStringList paths;
    if (!anyRoamingPresent)
        return paths;
    // Under each base: the database, the licences, the product folder.
    const RoamingFolderKind order[] = {RoamingFolderKind::database,       RoamingFolderKind::licenses,
                                       RoamingFolderKind::product,        RoamingFolderKind::systemDatabase,
                                       RoamingFolderKind::systemLicenses, RoamingFolderKind::systemProduct};
    for (RoamingFolderKind kind : order)
        if (const InstalledItem* item = folder(kind))
            paths.append(item->path);
    // Each other person's three, in the same order, base by base (licences, product, database).
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (folders[i].profile.isEmpty() || folders[i].kind != RoamingFolderKind::licenses || i + 2 >= folders.size())
            continue;
        paths << folders[i + 2].item.path << folders[i].item.path << folders[i + 1].item.path;
    }
    return paths;
}

InstallationState::InstallationState(const platform::FileSystemProbe& probe,
                                     platform::DocumentsLookup& documents)
    : m_probe(&probe), m_documents(&documents)
{
}

void InstallationState::initialise()
{
    const QString documents = withBackslashes(m_documents->documentsFolder());
    const std::optional<QString> systemRoaming = m_documents->roamingFolder();
    // The application is there when it is registered, which only the refresh finds out.
    applicationItem = InstalledItem{defaultPathFor(ComponentType::standalone), false, std::nullopt, std::nullopt};
    for (auto [item, type] : {std::pair{&vst3Item, ComponentType::vst}, std::pair{&aaxItem, ComponentType::aax}}) {
        const QString path = defaultPathFor(type);
        *item = InstalledItem{path, m_probe->directoryExists(path), std::nullopt, std::nullopt};
    }
    const QString roamingBase = parentFolder(documents) + QStringLiteral("\\AppData\\Roaming");
    // The machine's own account has no person's folders of its own: it looks after everyone's.
    QList<ProfileRoaming> others;
    if (m_documents->accountKind() == platform::AccountKind::machine) {
        const QList<platform::UserProfile> profiles = m_documents->userProfiles();
        for (const platform::UserProfile& profile : profiles) {
            others.append({profile.folder, profile.folder + QStringLiteral("\\AppData\\Roaming")});
            if (profile.roamingFolder)
                others.append({profile.folder, *profile.roamingFolder});
        }
    }
    userData = std::make_unique<UserDataFolders>(roamingBase, *m_probe, systemRoaming, others);
}

QCoro::Task<bool> InstallationState::refresh(ScriptRunner& runner)
{
    const DiscoveryResult found = co_await discover(runner);
    registration = found.entry;
    if (applicationItem) {
        applicationItem->present = found.status.installed;
        applicationItem->uninstallString =
            found.entry && found.entry->uninstallString ? *found.entry->uninstallString : QString();
        applicationItem->registryKey = found.entry ? found.entry->registryKey : std::nullopt;
    }
    updateFolderPresence();
    co_return anythingInstalled();
}

void InstallationState::updateFolderPresence()
{
    for (std::optional<InstalledItem>* item : {&vst3Item, &aaxItem}) {
        if (*item)
            (*item)->present = m_probe->directoryExists((*item)->path);
    }
    if (userData)
        userData->rescan();
}

bool InstallationState::anythingInstalled() const
{
    for (const std::optional<InstalledItem>* item : {&applicationItem, &vst3Item, &aaxItem}) {
        if (*item && (*item)->present)
            return true;
    }
    return userData && userData->anyRoamingPresent;
}

Plan InstallationState::plan() const
{
    Plan plan;
    if (applicationItem && applicationItem->uninstallString && !applicationItem->uninstallString->isEmpty()) {
        plan.uninstallCommand = applicationItem->uninstallString;
        if (applicationItem->registryKey && !applicationItem->registryKey->isEmpty())
            plan.registryKey = applicationItem->registryKey;
        if (registration && registration->quietUninstallString &&
            !registration->quietUninstallString->trimmed().isEmpty())
            plan.quietUninstallCommand = registration->quietUninstallString;
    }
    addPresentComponentPath(plan.paths, ComponentType::vst);
    addPresentComponentPath(plan.paths, ComponentType::aax);
    if (userData)
        plan.paths += userData->roamingPaths();
    return plan;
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
