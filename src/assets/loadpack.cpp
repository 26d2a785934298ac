// The program's pack, read from the resource compiled into the program with the build's key.
#include "assetpack.h"

#include "base/error.h"
#include "platform/platform.h"
#include "tolvan/packkey.h"

#include <QResource>

namespace tolvan {

AssetPack loadPack()
{
    const QResource resource(QStringLiteral(":/assets_secure/packed.enc"));
    if (!resource.isValid())
        throw Error(QStringLiteral("The asset pack cannot be read: the resource is missing"));
    // The cipher text is read where the program carries it, without a copy; rcc leaves it as it is,
    // since it does not compress, and a compressed resource is unpacked first.
    QByteArray unpacked;
    QByteArrayView cipherText;
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        cipherText = QByteArrayView(resource.data(), resource.size());
    } else {
        unpacked = resource.uncompressedData();
        cipherText = unpacked;
    }
    const QByteArray key(reinterpret_cast<const char*>(buildkey::kKey), sizeof(buildkey::kKey));
    const QByteArray iv = QByteArray::fromBase64(QByteArray(buildkey::kIvBase64));
    AssetPack pack = AssetPack::fromEncrypted(cipherText, key, iv);
    // The cipher text is read once; its pages need not stay in the program's memory.
    if (unpacked.isNull())
        platform::releaseConstantPages(cipherText.data(), cipherText.size());
    return pack;
}

} // namespace tolvan
