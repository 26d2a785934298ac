// The process-wide pack, read from the resource compiled into the program with the build's key.
#include "assetpack.h"

#include "platform/error.h"
#include "tolvan/packkey.h"

#include <QFile>

#include <memory>

namespace tolvan {

std::unique_ptr<AssetPack>& packSlotStorage();

QCoro::Task<void> loadPack()
{
    QFile resource(QStringLiteral(":/assets_secure/packed.enc"));
    if (!resource.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The asset pack cannot be read: %1").arg(resource.errorString()));
    const QByteArray cipherText = resource.readAll();
    const QByteArray key(reinterpret_cast<const char*>(buildkey::kKey), sizeof(buildkey::kKey));
    const QByteArray iv = QByteArray::fromBase64(QByteArray(buildkey::kIvBase64));
    auto pack = std::make_unique<AssetPack>(AssetPack::fromEncrypted(cipherText, key, iv));
    packSlotStorage() = std::move(pack);
    co_return;
}

} // namespace tolvan
