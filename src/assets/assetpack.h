#pragma once

#include "zipreader.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tolvan {

// The program's logos, fonts and scripts: a ZIP archive, kept decrypted in memory, whose entries
// are looked up by bare file name. Entries are decompressed once, at their first lookup.
class AssetPack {
public:
    // An empty pack: every lookup fails as not found.
    AssetPack() = default;

    // Decrypts (AES-256-CTR, PKCS#7 padding) and indexes a pack. Throws tolvan::Error when the
    // length is not a positive multiple of 16, the padding is wrong or the archive is damaged.
    static AssetPack fromEncrypted(QByteArrayView cipherText, QByteArrayView key, QByteArrayView iv);

    // Indexes a plain archive. Throws tolvan::FormatError when it is damaged.
    static AssetPack fromArchive(QByteArray archive);

    // A new copy of the entry's uncompressed content. Throws "Asset <name> not found in pack"
    // when no entry has exactly that name, or the decompression error (the entry stays unread).
    QByteArray lookupAsset(const QString& name);

    // Entry names in index order.
    QStringList names() const;

private:
    struct Item {
        zip::Entry entry;
        std::optional<QByteArray> content; // set at the first successful lookup
    };

    QByteArray m_archive;
    std::vector<Item> m_items;
    QHash<QString, qsizetype> m_index;
};

// The error of a lookup that finds nothing.
[[noreturn]] void throwAssetNotFound(const QString& name);

// Reads ":/assets_secure/packed.enc", decrypts it with the build's key and IV and indexes it. It
// needs nothing of the toolkit, so it may run on any thread (start-up reads the pack on a thread of
// its own while the toolkit connects to the display).
AssetPack loadPack();

} // namespace tolvan
