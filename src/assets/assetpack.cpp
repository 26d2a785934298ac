#include "assetpack.h"

#include "crypto.h"
#include "base/error.h"

namespace tolvan {

void throwAssetNotFound(const QString& name)
{
    throw Error(QStringLiteral("Asset %1 not found in pack").arg(name));
}

AssetPack AssetPack::fromEncrypted(QByteArrayView cipherText, QByteArrayView key, QByteArrayView iv)
{
    if (cipherText.isEmpty() || cipherText.size() % crypto::kBlockSize != 0)
        throw Error(QStringLiteral("The asset pack's length (%1 bytes) is not a positive multiple of 16")
                        .arg(cipherText.size()));
    QByteArray plain = crypto::aes256Ctr(cipherText, key, iv);
    crypto::stripPkcs7(plain);
    return fromArchive(std::move(plain));
}

AssetPack AssetPack::fromArchive(QByteArray archive)
{
    AssetPack pack;
    pack.m_archive = std::move(archive);
    for (zip::Entry& entry : zip::readCentralDirectory(pack.m_archive)) {
        const auto found = pack.m_index.constFind(entry.name);
        if (found != pack.m_index.cend()) {
            // The later entry of a name takes the earlier one's place.
            pack.m_items[std::size_t(*found)] = Item{std::move(entry), std::nullopt};
        } else {
            pack.m_index.insert(entry.name, qsizetype(pack.m_items.size()));
            pack.m_items.push_back(Item{std::move(entry), std::nullopt});
        }
    }
    return pack;
}

QByteArray AssetPack::lookupAsset(const QString& name)
{
    const auto found = m_index.constFind(name);
    if (found == m_index.cend())
        throwAssetNotFound(name);
    Item& item = m_items[std::size_t(*found)];
    if (!item.content) {
        item.content = zip::extract(m_archive, item.entry);
        item.entry.method = zip::kStored;
        item.entry.compressedSize = item.entry.uncompressedSize;
    }
    // QByteArray shares its buffer until written, so a caller's write detaches its own copy
    // and never reaches the pack.
    return *item.content;
}

QStringList AssetPack::names() const
{
    QStringList out;
    out.reserve(qsizetype(m_items.size()));
    for (const Item& item : m_items)
        out.append(item.entry.name);
    return out;
}

} // namespace tolvan
