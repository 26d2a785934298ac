/*
 * Turns an installation state into one JSON document, section by section. Qt's JSON containers
 * store copies, so an object has to be complete before it goes into its parent. The optional parts
 * of the state decide which sections appear, and the last section comes from the plan that the
 * same state computes.
 */
#include "listing.h"


#include <QJsonArray>

namespace tolvan::cli {
namespace {

// Null stands for a value that is absent; a text that is there but empty stays a JSON string, so a
// reader can tell the two apart.
QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonObject describeItem(const InstalledItem& item)
{
    return QJsonObject{{QStringLiteral("path"), item.path}, {QStringLiteral("present"), item.present}};
}

} // namespace

QJsonObject describeInstallation(const InstallationState& state, bool installed)
{
    const std::optional<RegistryEntry>& registration = state.registration;
    QJsonObject document;
    document.insert(QStringLiteral("installed"), installed);

    // Starts as null and is inserted either way, so the "registration" key exists even when no
    // registration was found.
    QJsonValue registered(QJsonValue::Null);
    if (registration) {
        registered = QJsonObject{
            {QStringLiteral("name"), textOrNull(registration->name)},
            {QStringLiteral("publisher"),
             registration->publisher ? QJsonValue(*registration->publisher) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("uninstallString"), textOrNull(registration->uninstallString)},
            {QStringLiteral("quietUninstallString"), textOrNull(registration->quietUninstallString)},
            {QStringLiteral("installLocation"), textOrNull(registration->installLocation)},
            {QStringLiteral("registryKey"), textOrNull(registration->registryKey)},
            {QStringLiteral("identifyingNumber"), textOrNull(registration->identifyingNumber)}};
    }
    document.insert(QStringLiteral("registration"), registered);

    // Unlike the registration, a missing application item leaves its key out altogether.
    if (state.applicationItem) {
        QJsonObject application = describeItem(*state.applicationItem);
        application.insert(QStringLiteral("uninstallString"),
                           textOrNull(state.applicationItem->uninstallString));
        document.insert(QStringLiteral("application"), application);
    }

    QJsonArray bundles;
    // Pointers to the optionals avoid copying the items. In the loop, *item is the optional and
    // **item the value inside it. An item whose path is known but not present is still listed,
    // with "present" false; an empty optional is skipped.
    const std::pair<const char*, const std::optional<InstalledItem>*> components[] = {
        {"vst", &state.vst3Item}, {"aax", &state.aaxItem}};
    for (const auto& [component, item] : components) {
        if (!*item)
            continue;
        QJsonObject bundle = describeItem(**item);
        bundle.insert(QStringLiteral("component"), QLatin1String(component));
        bundles.append(bundle);
    }
    document.insert(QStringLiteral("bundles"), bundles);

    if (state.userData) {
        const UserDataFolders& data = *state.userData;
        QJsonArray folders;
        for (const RoamingFolder& folder : data.folders) {
            QJsonObject entry = describeItem(folder.item);
            entry.insert(QStringLiteral("folder"), roamingFolderName(folder.kind));
            // An empty profile means the folder is not tied to one, and the key is then left out
            // rather than written as an empty string.
            if (!folder.profile.isEmpty())
                entry.insert(QStringLiteral("profile"), folder.profile);
            folders.append(entry);
        }
        QJsonArray profiles;
        for (const ProfileRoaming& profile : data.profileBases)
            profiles.append(QJsonObject{{QStringLiteral("profile"), profile.profile}, {QStringLiteral("base"), profile.base}});
        document.insert(QStringLiteral("roaming"),
                        QJsonObject{{QStringLiteral("base"), data.roamingBase},
                                    {QStringLiteral("systemBase"), textOrNull(data.systemRoamingBase)},
                                    {QStringLiteral("profiles"), profiles},
                                    {QStringLiteral("anyPresent"), data.anyRoamingPresent},
                                    {QStringLiteral("folders"), folders}});
    }

    // The paths go into an array because that keeps the plan's order, whereas QJsonObject sorts
    // its keys.
    const Plan plan = state.plan();
    document.insert(QStringLiteral("plan"),
                    QJsonObject{{QStringLiteral("uninstaller"), textOrNull(plan.uninstallCommand)},
                                {QStringLiteral("delete"), QJsonArray::fromStringList(plan.paths)}});
    return document;
}

} // namespace tolvan::cli
